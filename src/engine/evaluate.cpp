#include "engine/evaluate.hpp"

#include <bit>

namespace kestomi {

Material material(Bits black, Bits white) {
  return {std::popcount(black), std::popcount(white), weight_of(black) - weight_of(white)};
}

double evaluate(Bits black, Bits white, Material m, std::int32_t side) {
  const BothMoves moves = both_moves(black, white);
  const std::int32_t black_mobility = std::popcount(moves.black);
  const std::int32_t white_mobility = std::popcount(moves.white);

  if (side != 0) {
    const std::int32_t mobility = side == BLACK ? black_mobility : white_mobility;
    if (mobility == 0) {
      if (m.black_count > m.white_count) {
        return static_cast<double>(m.black_count - m.white_count) + 100000.0;
      }
      if (m.black_count < m.white_count) {
        return static_cast<double>(m.black_count - m.white_count) - 100000.0;
      }
      return 0.0;
    }
  }

  // One rounded operation at a time, in this order: the last bit depends on it.
  const std::int32_t diff = m.black_count - m.white_count;
  const std::int32_t discs = m.black_count + m.white_count;
  double t = static_cast<double>(diff) * static_cast<double>(discs);
  t = t * static_cast<double>(discs);
  t = t / 1000.0;
  t = t + static_cast<double>(m.weight_difference);
  t = t + static_cast<double>(black_mobility - white_mobility);
  return t;
}
double evaluate(const Board& board, std::int32_t side) {
  return evaluate(discs_of(board, BLACK), discs_of(board, WHITE), side);
}

}  // namespace kestomi
