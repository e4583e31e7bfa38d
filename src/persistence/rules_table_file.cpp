/*
 * Carries records between the AI data file and the rules table through callbacks, narrowing a
 * record's move list to the one square index an entry holds and widening it back on save.
 */
#include "persistence/rules_table_file.hpp"

#include <span>

#include "engine/bitboard.hpp"
#include "engine/keys_table.hpp"

namespace kestomi {

bool init_rules_table(const std::string& path, RulesTable& table, LoadFailure* failure) {
  table.make();
  const bool loaded = load_records(
      path,
      [&table](const FileRecord& r) {
        // An empty list or an off-board first move becomes NO_MOVE; later moves are not tried.
        const bool has_move = !r.moves.empty() && on_board(r.moves[0].x, r.moves[0].y);
        const std::uint8_t move =
            has_move ? static_cast<std::uint8_t>(square_index(r.moves[0].x, r.moves[0].y))
                     : RulesEntry::NO_MOVE;
        table.store(r.key, RulesTable::hash(r.key), r.value, r.flag, r.depth, move,
                    RulesTable::Fill::keep_most_work);
      },
      failure);
  if (loaded) return true;
  // Entries are found by hashes of these keys, so new keys and an emptied table go together;
  // entries from before the call go too.
  init_zobrist_random();
  table.clear();
  return false;
}

bool save_rules_table(const std::string& path, const RulesTable& table, SaveFailure* failure) {
  return save_records(
      path, table.size(),
      [&table](const RecordSink& put) {
        table.each([&put](const RulesEntry& e) {
          const Square move = square_of(e.move);
          // For NO_MOVE the length 0 keeps the meaningless `move` out of the record.
          const std::size_t n = e.move == RulesEntry::NO_MOVE ? 0 : 1;
          put({e.key, e.value, e.flag, e.depth, std::span<const Square>(&move, n)});
        });
      },
      failure);
}

}  // namespace kestomi
