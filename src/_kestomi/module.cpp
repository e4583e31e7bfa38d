// The Python module _kestomi: argument conversion and checks, the calls into
// the engine, and the Python-side errors and warnings.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bindings/ai_data_calls.hpp"
#include "engine/board.hpp"
#include "engine/keys_table.hpp"
#include "engine/search.hpp"

#ifdef KESTOMI_TEST_HOOKS
#include "_kestomi/test_hooks.hpp"
#endif

namespace py = pybind11;
using namespace kestomi;

namespace {

using PyBoard = std::vector<std::vector<std::int32_t>>;

// Copies the caller's rows 0-7, columns 0-7; anything beyond is ignored.
Board board_from_python(const PyBoard& rows) {
  // Checked before any row is indexed. Only too few rows are an error: a ninth row is never looked
  // at.
  if (rows.size() < BOARD_SIZE) {
    throw py::value_error("board must have 8 rows, got " + std::to_string(rows.size()));
  }
  Board board{};
  for (int r = 0; r < BOARD_SIZE; ++r) {
    if (rows[r].size() < BOARD_SIZE) {
      throw py::value_error("board row " + std::to_string(r) + " must have 8 cells, got " +
                            std::to_string(rows[r].size()));
    }
    for (int c = 0; c < BOARD_SIZE; ++c) {
      const std::int32_t cell = rows[r][c];
      // Rows are checked as they are reached, so the error names the first bad cell in row-major
      // order, and a short row 5 is reported only once rows 0 to 4 have passed.
      if (cell != EMPTY && cell != BLACK && cell != WHITE) {
        throw py::value_error("board cell at row " + std::to_string(r) + ", column " +
                              std::to_string(c) + " is " + std::to_string(cell) +
                              "; expected 0 (empty), 1 (black) or 2 (white)");
      }
      board[r][c] = cell;
    }
  }
  return board;
}

void check_player(std::int32_t player) {
  if (player != BLACK && player != WHITE) {
    throw py::value_error("player must be 1 (black) or 2 (white), got " + std::to_string(player));
  }
}

// The board is checked before the player, so when both are bad the error is about the board.
// Depth, alpha and beta go to the search unchecked. The GIL is not released here, so other Python
// threads wait while the search runs.
py::dict minimax_moves(const PyBoard& rows, std::int32_t player, std::int32_t depth, double alpha,
                       double beta) {
  const Board board = board_from_python(rows);
  check_player(player);
  // The key must come from the same board and player as the search.
  const SearchResult result =
      minimax(board, player, depth, alpha, beta, position_key(board, player));

  py::dict out;
  // The list is created at its full length with empty slots, so the loop has to fill each one
  // before Python sees it.
  py::list moves(result.moves.size());
  for (std::size_t i = 0; i < result.moves.size(); ++i) {
    // Column first, the reverse of the board's indexing: a move on board[2][4] comes back as (4,
    // 2).
    moves[i] = py::make_tuple(result.moves[i].x, result.moves[i].y);
  }
  out["moves"] = std::move(moves);
  out["val"] = py::float_(result.value);
  return out;
}

}  // namespace

// The table and the position keys are globals of the process, which subinterpreters would share.
PYBIND11_MODULE(_kestomi, m, py::multiple_interpreters::not_supported()) {
  m.def("init", &bindings::init, "Load AI data from file (or generate fresh if missing)");
  m.def("save", &bindings::save, "Save AI data to file");
  m.def("minimax_moves", &minimax_moves,
        R"(Run minimax. Returns {"moves": [(col, row), ...], "val": score})");
#ifdef KESTOMI_TEST_HOOKS
  add_test_hooks(m.def_submodule("_testing", "Engine internals, for the tests only"));
#endif
}
