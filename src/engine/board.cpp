/*
 * Answers move questions on the cell board by plain walks over directions and squares.
 */
#include "engine/board.hpp"

namespace kestomi {

// Appends to `flips` without clearing it, nearest disc first within each direction.
void collect_flips(const Board& board, int x, int y, std::int32_t player, MoveList& flips) {
  for (int d = 0; d < 8; ++d) {
    const int run = closed_run(board, x, y, d, player);
    // Starting at 1 leaves out (x, y) itself; a run of 0 adds nothing.
    for (int j = 1; j <= run; ++j) flips.push_back({x + j * DX[d], y + j * DY[d]});
  }
}

// Tests all 64 squares; 0 means `player` has no move.
int count_legal_moves(const Board& board, std::int32_t player) {
  int count = 0;
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      if (is_legal_move(board, x, y, player)) ++count;
    }
  }
  return count;
}

}  // namespace kestomi
