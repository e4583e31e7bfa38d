// The Python module _kestomi: argument conversion and checks, the calls into
// the engine, and the Python-side errors and warnings.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/board.hpp"
#include "engine/keys_table.hpp"
#include "engine/search.hpp"
#include "persistence/ai_file.hpp"

#ifdef KESTOMI_TEST_HOOKS
#include "_kestomi/test_hooks.hpp"
#endif

namespace py = pybind11;
using namespace kestomi;

namespace {

using PyBoard = std::vector<std::vector<std::int32_t>>;

// Copies the caller's rows 0-7, columns 0-7; anything beyond is ignored.
Board board_from_python(const PyBoard& rows) {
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

py::dict minimax_moves(const PyBoard& rows, std::int32_t player, std::int32_t depth, double alpha,
                       double beta) {
  const Board board = board_from_python(rows);
  check_player(player);
  const SearchResult result =
      minimax(board, player, depth, alpha, beta, position_key(board, player));

  py::dict out;
  py::list moves(result.moves.size());
  for (std::size_t i = 0; i < result.moves.size(); ++i) {
    moves[i] = py::make_tuple(result.moves[i].x, result.moves[i].y);
  }
  out["moves"] = std::move(moves);
  out["val"] = py::float_(result.value);
  return out;
}

// The operating system would silently stop a name at its first NUL.
void check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
}

py::object path_object(const std::string& path) {
  return py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

void init(const std::string& path) {
  check_path(path);
  LoadFailure failure;
  if (init_ai_data(path, &failure) || failure.file_missing) return;
  // Fresh keys and an empty table are already in place, whatever the
  // warnings filter makes of this.
  const py::object name = path_object(path);
  if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                       "could not load AI data from %R: %s; starting with fresh keys and an "
                       "empty table",
                       name.ptr(), failure.reason.c_str()) != 0) {
    throw py::error_already_set();
  }
}

void save(const std::string& path) {
  check_path(path);
  SaveFailure failure;
  if (save_bin(path, &failure)) return;
  if (failure.kind == SaveFailure::Kind::too_many_entries) {
    PyErr_SetString(PyExc_OverflowError,
                    "the table holds more than 4294967295 entries, more than the AI data file "
                    "can count; nothing was written");
    throw py::error_already_set();
  }
  errno = failure.error_number;
  const py::object name = path_object(path);
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
  throw py::error_already_set();
}

}  // namespace

PYBIND11_MODULE(_kestomi, m, py::multiple_interpreters::not_supported()) {
  m.def("init", &init, "Load AI data from file (or generate fresh if missing)");
  m.def("save", &save, "Save AI data to file");
  m.def("minimax_moves", &minimax_moves,
        R"(Run minimax. Returns {"moves": [(col, row), ...], "val": score})");
#ifdef KESTOMI_TEST_HOOKS
  add_test_hooks(m.def_submodule("_testing", "Engine internals, for the tests only"));
#endif
}
