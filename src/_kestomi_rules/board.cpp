// The Board's move rule as module functions: positions cross as black's and
// white's masks and the side to move, squares come back as the package's
// (x, y) tuples, made once, so that a ply costs a call or two and no
// conversion in Python. These calls are short and hold the interpreter lock;
// they touch no table.
#include "_kestomi_rules/board.hpp"

#include <pybind11/pybind11.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "_kestomi_rules/arguments.hpp"
#include "engine/replay.hpp"

namespace py = pybind11;
using namespace kestomi;
using kestomi::rules_module::Black;
using kestomi::rules_module::Player;
using kestomi::rules_module::White;

namespace {

// The 64 squares as (x, y) tuples, index y * 8 + x; made when the module
// loads and kept for the life of the process.
std::array<PyObject*, SQUARE_COUNT> square_objects;

void make_square_objects() {
  for (int s = 0; s < SQUARE_COUNT; ++s) {
    square_objects[s] = py::make_tuple(s % BOARD_SIZE, s / BOARD_SIZE).release().ptr();
  }
}

// A list or tuple of the squares with the given indexes.
template <typename Sequence>
Sequence squares_of(const std::int8_t* indexes, int count) {
  Sequence squares(count);
  for (int i = 0; i < count; ++i) {
    PyObject* item = square_objects[indexes[i]];
    Py_INCREF(item);
    if constexpr (std::is_same_v<Sequence, py::tuple>) {
      PyTuple_SET_ITEM(squares.ptr(), i, item);
    } else {
      PyList_SET_ITEM(squares.ptr(), i, item);
    }
  }
  return squares;
}

// The squares of a mask in row-major order.
py::list squares_of(Bits mask) {
  std::array<std::int8_t, SQUARE_COUNT> indexes{};
  int count = 0;
  for (; mask != 0; mask &= mask - 1)
    indexes[count++] = static_cast<std::int8_t>(std::countr_zero(mask));
  return squares_of<py::list>(indexes.data(), count);
}

// The index of a square given as a tuple or list of two ints (not bools)
// from 0 to 7; -1 for anything else, which the package then reads itself.
int index_of(py::handle move) {
  PyObject* o = move.ptr();
  const bool tuple = PyTuple_Check(o);
  if (!tuple && !PyList_Check(o)) return -1;
  if ((tuple ? PyTuple_GET_SIZE(o) : PyList_GET_SIZE(o)) != 2) return -1;
  std::array<long, 2> xy{};
  for (int i = 0; i < 2; ++i) {
    PyObject* item = tuple ? PyTuple_GET_ITEM(o, i) : PyList_GET_ITEM(o, i);
    if (!PyLong_Check(item) || PyBool_Check(item)) return -1;
    int overflow = 0;
    xy[i] = PyLong_AsLongAndOverflow(item, &overflow);
    if (overflow != 0 || xy[i] < 0 || xy[i] >= BOARD_SIZE) return -1;
  }
  return square_index(static_cast<int>(xy[0]), static_cast<int>(xy[1]));
}

Position position(Bits black, Bits white, std::int32_t player) {
  rules_module::check_position(black, white, player);
  return {black, white, player};
}

Bits turned_by(const Position& p, int s) {
  if (s < 0 || ((p.black | p.white) & square_bit(s))) return 0;
  return flips(p.own(), p.opp(), s);
}

py::list legal_squares(Black black, White white, Player player) {
  const Position p = position(black, white, player);
  return squares_of(legal_moves(p.own(), p.opp()));
}

bool is_legal(Black black, White white, Player player, py::handle move) {
  return turned_by(position(black, white, player), index_of(move)) != 0;
}

// (black, white, square index, turned mask, turned squares in the rules'
// order) after the move, or None when `move` is no square or no legal move.
py::object play(Black black, White white, Player player, py::handle move) {
  const Position p = position(black, white, player);
  const int s = index_of(move);
  const Bits turned = turned_by(p, s);
  if (turned == 0) return py::none();
  const Position next = position_after(p, s, turned);
  std::array<std::int8_t, 64> order{};
  const int count = turned_in_order(s, turned, order);
  return py::make_tuple(next.black, next.white, s, turned,
                        squares_of<py::list>(order.data(), count));
}

bool must_pass(Black black, White white, Player player) {
  const Position p = position(black, white, player);
  return legal_moves(p.own(), p.opp()) == 0 && legal_moves(p.opp(), p.own()) != 0;
}

bool is_game_over(Black black, White white) {
  rules_module::check_position(black, white);
  const BothMoves moves = both_moves(black, white);
  return (moves.black | moves.white) == 0;
}

// The moves of a database record's codes as squares, or None when one is
// no square, no legal move or follows the end of the moves.
py::object replay_record(const py::bytes& codes) {
  const std::string_view data = codes;
  const Replay replay = replay_codes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                     static_cast<int>(data.size()));
  if (!replay.sound) return py::none();
  return squares_of<py::tuple>(replay.moves.data(), replay.count);
}

}  // namespace

namespace kestomi::rules_module {

void add_board(py::module_& m) {
  make_square_objects();
  m.def("legal_squares", &legal_squares, py::arg("black"), py::arg("white"), py::arg("player"),
        py::pos_only(), "The squares (x, y) where `player` can move, in row-major order.");
  m.def("is_legal", &is_legal, py::arg("black"), py::arg("white"), py::arg("player"),
        py::arg("move"), py::pos_only(),
        "Whether `move`, a square (x, y), is a legal move for `player`.");
  m.def("play", &play, py::arg("black"), py::arg("white"), py::arg("player"), py::arg("move"),
        py::pos_only(),
        "The position after `player` plays `move`, a square (x, y): (black, white, the\n"
        "square's index y * 8 + x, the turned discs' mask, the turned squares direction\n"
        "by direction from east, clockwise, outward along each line); None when `move`\n"
        "is not a square (a tuple or list of two ints) or not a legal move.");
  m.def("must_pass", &must_pass, py::arg("black"), py::arg("white"), py::arg("player"),
        py::pos_only(), "Whether `player` has no legal move while the other side has one.");
  m.def("is_game_over", &is_game_over, py::arg("black"), py::arg("white"), py::pos_only(),
        "Whether neither side can move.");
  m.def("replay_record", &replay_record, py::arg("codes"), py::pos_only(),
        "The moves of a database record from the start, as squares (x, y), passes\n"
        "left out: `codes` are 10 * row + column from 1 (f5 is 56), 0 after the last\n"
        "move. None when a code is no square, a move is not legal, or a move\n"
        "follows a 0.");
}

}  // namespace kestomi::rules_module
