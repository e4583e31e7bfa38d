// The order in which a node searches its moves: by score, best first, those
// of equal score in row-major order (the order a stable sort gives), in the
// form for the instruction set this copy of the hot code is compiled for
// (target.hpp). Each form is in a file of its own; this is the one place
// that picks among them, as moves.hpp does for the move rule.
#pragma once

#include <array>
#include <cstdint>

#include "engine/board.hpp"
#include "engine/target.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

// A position has at most one legal move per empty square.
inline constexpr int MAX_MOVES = SQUARE_COUNT;

// The scores of a node's candidates, with room for a vector's worth of
// padding behind the last one.
using Scores = std::array<double, MAX_MOVES + 8>;
using MoveOrder = std::array<std::uint8_t, MAX_MOVES>;

// A vector's worth of scores against one, as the vector forms compare
// them: bit j of `better` says that score j is better, bit j of `same` that
// it is equal.
struct ScoreMasks {
  unsigned better;
  unsigned same;
};

}  // namespace KESTOMI_TARGET
}  // namespace kestomi

#if defined(__AVX512F__) && defined(__AVX512CD__) && defined(__AVX512VL__)
#include "engine/score_order_avx512.hpp"
#elif defined(__AVX2__)
#include "engine/score_order_avx2.hpp"
#else
#include "engine/score_order_scalar.hpp"
#endif

namespace kestomi {
inline namespace KESTOMI_TARGET {

// `order` becomes the candidates' numbers by score, best first (highest
// for black, `Maximising`), candidates of equal score in row-major order.
// `scores` past `count` may be overwritten.
template <bool Maximising>
inline void order_by_score(Scores& scores, int count, MoveOrder& order) {
  if (count <= 2) {  // most nodes near the end of the game
    const bool swap = count == 2 && (Maximising ? scores[1] > scores[0] : scores[1] < scores[0]);
    order[0] = swap;
    order[1] = !swap;
    return;
  }
  order_many_by_score<Maximising>(scores, count, order);
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
