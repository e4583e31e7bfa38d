// The test hooks on _kestomi's table (keys_table.hpp).
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "_kestomi/test_hooks.hpp"
#include "engine/keys_table.hpp"

namespace py = pybind11;
using namespace kestomi;

namespace {

HookSquares as_pairs(const TTMoves& moves) {
  HookSquares out;
  for (std::size_t i = 0; i < moves.size(); ++i) out.emplace_back(moves[i].x, moves[i].y);
  return out;
}

}  // namespace

// These hooks work on the same global table as the module's searches, so what a test stores or
// clears here changes what a later search finds.
void add_table_hooks(py::module_ m) {
  m.def("table_size", [] { return tt.size(); });
  m.def("table_clear", [] { tt.clear(); });
  m.def("table_bytes", [] { return tt.bytes_used(); });
  m.def("table_shrink", [] { tt.shrink_to_fit(); });
  m.def("table_keys", [] {
    std::vector<std::uint64_t> keys;
    for (const auto& [key, entry] : tt) keys.push_back(key);
    return keys;
  });
  // A missing key gives None, which a test can tell from an entry stored with an empty move list.
  m.def("table_entry", [](std::uint64_t key) -> std::optional<HookEntry> {
    const std::optional<TTEntry> e = tt.find(key);
    if (!e) return std::nullopt;
    return HookEntry{e->value, e->flag, e->depth, as_pairs(e->moves)};
  });
  // Squares are passed on as given, with no check that they are on the board, unlike the writer's
  // store below.
  m.def("table_put", [](std::uint64_t key, double value, std::uint8_t flag, std::int32_t depth,
                        const HookSquares& moves) {
    MoveList list;
    for (const auto& [x, y] : moves) list.push_back({x, y});
    tt.store(key, value, flag, depth, list);
  });
  // The search's probe: the entry found (or None) and the writer that
  // stores the key's entry where the probe looked.
  py::class_<TranspositionTable::Writer>(m, "TableWriter", py::module_local())
      .def("store", [](TranspositionTable::Writer& writer, double value, std::uint8_t flag,
                       std::int32_t depth, const HookSquares& moves) {
        std::vector<std::uint8_t> squares;
        for (const auto& [x, y] : moves) {
          // Checked before the conversion to a one-byte index, where a wrong pair could pass for
          // another square: (8, 0) would become 8, the index of (0, 1). The error leaves before
          // the writer is called, so one bad square means nothing is stored.
          if (!on_board(x, y)) {
            throw py::value_error("a writer stores squares on the board, not (" +
                                  std::to_string(x) + ", " + std::to_string(y) + ")");
          }
          squares.push_back(static_cast<std::uint8_t>(square_index(x, y)));
        }
        writer.store(value, flag, depth, squares.data(), squares.size());
      });
  m.def("table_probe", [](std::uint64_t key) {
    const TranspositionTable::Probe probe = tt.probe(key);
    std::optional<HookEntry> found;
    // The record is read only on a hit. Its moves are looked up through the table, so they are
    // copied out here into plain pairs.
    if (probe.found) {
      const TTRecord& e = probe.entry;
      HookSquares moves;
      for (const Square m : tt.moves_of(e)) moves.emplace_back(m.x, m.y);
      found = HookEntry{e.value, e.flag, e.depth, std::move(moves)};
    }
    // The writer is returned on a miss too, paired with None, so a test can then store the key it
    // did not find.
    return std::make_pair(found, probe.writer);
  });
}
