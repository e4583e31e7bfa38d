#include "engine/evaluate.hpp"

namespace kestomi {

double evaluate(const Board& board, std::int32_t side) {
  std::int32_t black = 0, white = 0, black_weight = 0, white_weight = 0;
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      if (board[y][x] == BLACK) {
        ++black;
        black_weight += SCORES[y][x];
      } else if (board[y][x] == WHITE) {
        ++white;
        white_weight += SCORES[y][x];
      }
    }
  }
  const std::int32_t black_mobility = count_legal_moves(board, BLACK);
  const std::int32_t white_mobility = count_legal_moves(board, WHITE);

  if (side != 0) {
    const std::int32_t mobility = side == BLACK ? black_mobility : white_mobility;
    if (mobility == 0) {
      if (black > white) return static_cast<double>(black - white) + 100000.0;
      if (black < white) return static_cast<double>(black - white) - 100000.0;
      return 0.0;
    }
  }

  // One rounded operation at a time, in this order: the last bit depends on it.
  const std::int32_t diff = black - white;
  const std::int32_t discs = black + white;
  double t = static_cast<double>(diff) * static_cast<double>(discs);
  t = t * static_cast<double>(discs);
  t = t / 1000.0;
  t = t + static_cast<double>(black_weight - white_weight);
  t = t + static_cast<double>(black_mobility - white_mobility);
  return t;
}

}  // namespace kestomi
