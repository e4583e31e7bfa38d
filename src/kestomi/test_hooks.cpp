/*
 * Exposes the engine's board functions, its Zobrist keys and its transposition table to Python.
 * The bindings share the process-wide `g_zob_*` keys and `tt`, so what one call sets the later
 * calls see. Replacing the keys leaves `tt` untouched: entries filed under the former keys stay
 * until table_clear. Containers cross the boundary as converted copies, so editing a returned list
 * in Python changes nothing in the engine.
 */
#include "kestomi/test_hooks.hpp"

#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "engine/board.hpp"
#include "engine/evaluate.hpp"
#include "engine/keys_table.hpp"

namespace py = pybind11;
using namespace kestomi;

namespace {

using KeyTable = std::array<std::uint64_t, SQUARE_COUNT>;
using EntryView = std::tuple<double, int, std::int32_t, std::vector<std::pair<int, int>>>;

std::vector<std::pair<int, int>> as_pairs(const MoveList& moves) {
  std::vector<std::pair<int, int>> out;
  for (const Square& s : moves) out.emplace_back(s.x, s.y);
  return out;
}

// Gives (x, y, flips) row by row. An empty square counts as a move only if collect_flips finds
// something to turn there, so an empty result means that `player` has no move.
std::vector<std::tuple<int, int, std::vector<std::pair<int, int>>>> legal_moves(
    const Board& board, std::int32_t player) {
  std::vector<std::tuple<int, int, std::vector<std::pair<int, int>>>> out;
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      if (board[y][x] != EMPTY) continue;
      MoveList flips;
      collect_flips(board, x, y, player, flips);
      if (!flips.empty()) out.emplace_back(x, y, as_pairs(flips));
    }
  }
  return out;
}

// Leaf positions `depth` plies ahead; a side without a move ends the line.
std::uint64_t perft(Board& board, std::int32_t player, int depth) {
  // The position itself is the one leaf at depth 0, so depth 1 gives the number of legal moves.
  if (depth == 0) return 1;
  std::uint64_t leaves = 0;
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      if (board[y][x] != EMPTY) continue;
      MoveList flips;
      collect_flips(board, x, y, player, flips);
      if (flips.empty()) continue;
      board[y][x] = player;
      for (const Square& s : flips) board[s.y][s.x] = player;
      leaves += perft(board, opponent(player), depth - 1);
      // The undo relies on every flipped disc having been the opponent's. The board must be back
      // as it was before the next square is tried, because the loop and the callers up the
      // recursion share it.
      board[y][x] = EMPTY;
      for (const Square& s : flips) board[s.y][s.x] = opponent(player);
    }
  }
  return leaves;
}

}  // namespace

void add_test_hooks(py::module_ m) {
  m.def("set_keys", [](const KeyTable& black, const KeyTable& white, std::uint64_t black_to_move,
                       std::uint64_t white_to_move) {
    g_zob_b = black;
    g_zob_w = white;
    g_zob_player_b = black_to_move;
    g_zob_player_w = white_to_move;
  });
  m.def("get_keys", [] { return std::make_tuple(g_zob_b, g_zob_w, g_zob_player_b, g_zob_player_w); });
  m.def("init_zobrist_random", &init_zobrist_random);
  m.def("position_key", &position_key);
  m.def("evaluate", &evaluate);
  m.def("legal_moves", &legal_moves);
  // Takes the board by value, as perft plays its moves in place.
  m.def("perft", [](Board board, std::int32_t player, int depth) { return perft(board, player, depth); });
  m.def("table_size", [] { return tt.size(); });
  m.def("table_clear", [] { tt.clear(); });
  m.def("table_keys", [] {
    std::vector<std::uint64_t> keys;
    for (const auto& item : tt) keys.push_back(item.first);
    return keys;
  });
  // Looks up with find, and an absent key comes back as None.
  m.def("table_entry", [](std::uint64_t key) -> std::optional<EntryView> {
    const auto found = tt.find(key);
    if (found == tt.end()) return std::nullopt;
    const TTEntry& e = found->second;
    return EntryView{e.value, e.flag, e.depth, as_pairs(e.moves)};
  });
  m.def("table_put", [](std::uint64_t key, double value, std::uint8_t flag, std::int32_t depth,
                        const std::vector<std::pair<int, int>>& moves) {
    TTEntry& e = tt[key];
    e.value = value;
    e.flag = flag;
    e.depth = depth;
    // An entry already under this key may hold moves, and the loop below only appends.
    e.moves.clear();
    for (const auto& [x, y] : moves) e.moves.push_back({x, y});
  });
}
