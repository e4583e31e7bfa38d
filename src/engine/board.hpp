// The game model: board, cell and side codes, squares and the move rule.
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

// Walks the ray from (x, y) in direction d for `player`: returns the length
// of the run of other discs that a disc of `player` closes, or 0 if the ray
// closes nothing (it meets an empty square or the edge first).
inline int closed_run(const Board& board, int x, int y, int d, std::int32_t player) {
  int run = 0;
  int cx = x + DX[d];
  int cy = y + DY[d];
  while (on_board(cx, cy)) {
    const std::int32_t cell = board[cy][cx];
    if (cell == EMPTY) return 0;
    if (cell == player) return run;
    ++run;
    cx += DX[d];
    cy += DY[d];
  }
  return 0;
}

// True when the empty square (x, y) outflanks at least one run for `player`.
inline bool is_legal_move(const Board& board, int x, int y, std::int32_t player) {
  if (board[y][x] != EMPTY) return false;
  for (int d = 0; d < 8; ++d) {
    if (closed_run(board, x, y, d, player) > 0) return true;
  }
  return false;
}

// Appends the discs that placing `player` on (x, y) turns: by direction in
// table order, each run from the placed square outward.
void collect_flips(const Board& board, int x, int y, std::int32_t player, MoveList& flips);

// Number of squares that are legal moves for `player`.
int count_legal_moves(const Board& board, std::int32_t player);

}  // namespace kestomi
