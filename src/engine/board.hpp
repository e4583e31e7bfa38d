// The game model at the module boundary: board, cell and side codes, squares.
// The move rule itself works on bitboards (bitboard.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kestomi {

inline constexpr std::int32_t EMPTY = 0;
inline constexpr std::int32_t BLACK = 1;  // maximises every value
inline constexpr std::int32_t WHITE = 2;  // minimises

inline constexpr int BOARD_SIZE = 8;
inline constexpr int SQUARE_COUNT = BOARD_SIZE * BOARD_SIZE;

// 8 rows of 8 cells, indexed [row][col]; the 64 cells lie row after row.
using Board = std::array<std::array<std::int32_t, BOARD_SIZE>, BOARD_SIZE>;

// A square as (x, y) = (column, row), x first.
struct Square {
  std::int32_t x;
  std::int32_t y;
  friend bool operator==(const Square&, const Square&) = default;
};

using MoveList = std::vector<Square>;

// Eight directions, clockwise from east; every walk tries them in this order.
inline constexpr std::array<std::int32_t, 8> DX = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr std::array<std::int32_t, 8> DY = {0, 1, 1, 1, 0, -1, -1, -1};

constexpr int square_index(int x, int y) { return y * BOARD_SIZE + x; }

constexpr bool on_board(int x, int y) {
  return x >= 0 && x < BOARD_SIZE && y >= 0 && y < BOARD_SIZE;
}

// Side 1 plays against 2; every other side plays against 1.
constexpr std::int32_t opponent(std::int32_t player) { return player == BLACK ? WHITE : BLACK; }

}  // namespace kestomi
