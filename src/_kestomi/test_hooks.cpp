#include "_kestomi/test_hooks.hpp"

#include <pybind11/stl.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/bitboard.hpp"
#include "engine/board.hpp"
#include "engine/endgame_table.hpp"
#include "engine/evaluate.hpp"
#include "engine/keys_table.hpp"
#include "engine/search.hpp"
#include "engine/targets.hpp"

namespace py = pybind11;
using namespace kestomi;

namespace {

using KeyTable = std::array<std::uint64_t, SQUARE_COUNT>;

// The engine takes valid boards only; say so rather than answer for another.
const Board& checked(const Board& board) {
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      if (board[y][x] != EMPTY && board[y][x] != BLACK && board[y][x] != WHITE) {
        throw py::value_error("cell (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                              std::to_string(board[y][x]));
      }
    }
  }
  return board;
}

// Every legal move of `player` in row-major order with its flips, by
// direction in DX/DY order and each run from the placed square outward, as
// the copy of the hot code in use finds them. A flipped square on none of
// the eight rays (a fault) comes last.
std::vector<std::tuple<int, int, HookSquares>> legal_moves_of(const Board& board,
                                                              std::int32_t player) {
  const TargetCode& code = current_target().code();
  const Bits own = discs_of(checked(board), player);
  const Bits opp = discs_of(board, opponent(player));
  std::vector<std::tuple<int, int, HookSquares>> out;
  for (Bits rest = code.legal_moves(own, opp); rest != 0; rest &= rest - 1) {
    const int s = std::countr_zero(rest);
    const Bits turned = code.flips(own, opp, s);
    HookSquares flips;
    Bits on_rays = 0;
    const auto add = [&flips](Bits run, bool ascending) {
      while (run != 0) {
        const int t = ascending ? std::countr_zero(run) : 63 - std::countl_zero(run);
        flips.emplace_back(square_of(t).x, square_of(t).y);
        run &= ~square_bit(t);
      }
    };
    for (int d = 0; d < 8; ++d) {
      // Directions that step to a higher bit run outward in ascending order.
      add(turned & RAYS[d][s], DY[d] * BOARD_SIZE + DX[d] > 0);
      on_rays |= RAYS[d][s];
    }
    add(turned & ~on_rays, true);
    out.emplace_back(square_of(s).x, square_of(s).y, std::move(flips));
  }
  return out;
}

// Leaf positions `depth` plies ahead; a side without a move ends the line.
std::uint64_t perft(const TargetCode& code, Discs discs, int depth) {
  if (depth == 0) return 1;
  std::uint64_t leaves = 0;
  for (Bits rest = code.legal_moves(discs.own, discs.opp); rest != 0; rest &= rest - 1) {
    const int s = std::countr_zero(rest);
    leaves += perft(code, discs.after(s, code.flips(discs.own, discs.opp, s)), depth - 1);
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
  m.def("get_keys",
        [] { return std::make_tuple(g_zob_b, g_zob_w, g_zob_player_b, g_zob_player_w); });
  m.def("init_zobrist_random", &init_zobrist_random);
  m.def("position_key", static_cast<std::uint64_t (*)(const Board&, std::int32_t)>(&position_key));
  m.def("evaluate", [](const Board& board, std::int32_t side) {
    return current_target().code().evaluate(checked(board), side);
  });
  m.def("legal_moves", &legal_moves_of);
  m.def("perft", [](const Board& board, std::int32_t player, int depth) {
    return perft(current_target().code(),
                 Discs{discs_of(checked(board), player), discs_of(board, opponent(player))}, depth);
  });
  // The copies of the hot code: every one built in, the ones this processor
  // runs, the one in use, and a switch to another (evaluate, legal_moves,
  // perft and every search then use it).
  m.def("built_targets", [] {
    std::vector<std::string> names;
    for (const Target& t : built_targets()) names.emplace_back(t.name);
    return names;
  });
  m.def("supported_targets", [] {
    std::vector<std::string> names;
    for (const Target& t : built_targets()) {
      if (t.supported()) names.emplace_back(t.name);
    }
    return names;
  });
  m.def("current_target", [] { return std::string(current_target().name); });
  m.def("use_target", [](const std::string& name) {
    if (use_target(name)) return;
    std::string known;
    for (const Target& t : built_targets()) {
      known += (known.empty() ? "" : ", ") + std::string(t.name) +
               (t.supported() ? "" : " (not on this processor)");
    }
    throw py::value_error("no target '" + name + "' to use; this build has " + known);
  });
  // The exact solver's table, which every solve of the process shares; not
  // to be called while a solve runs on another thread.
  m.def("endgame_table_clear", [] { endgame_table().clear(); });
  m.def("stable_discs", [](std::uint64_t discs, std::uint64_t occupied) {
    return current_target().endgame().stable_discs(discs, occupied);
  });
  // The module's own table of search results.
  add_table_hooks(m);
  m.def("search_stats", [] {
    const SearchStats& s = g_search_stats;
    return py::dict(py::arg("nodes") = s.nodes, py::arg("evaluations") = s.evaluations,
                    py::arg("probes") = s.probes, py::arg("stores") = s.stores);
  });
  m.def("reset_search_stats", [] { g_search_stats = {}; });
}
