// Score order with 512-bit registers (x86-64-v4), eight scores at a time.
// Picked by score_order.hpp.
#pragma once

#include <immintrin.h>

namespace kestomi {
inline namespace KESTOMI_TARGET {

inline constexpr int SCORE_LANES = 8;

template <bool Maximising>
inline ScoreMasks compare_scores(const double* others, double score) {
  const __m512d many = _mm512_loadu_pd(others);
  const __m512d one = _mm512_set1_pd(score);
  return {_mm512_cmp_pd_mask(many, one, Maximising ? _CMP_GT_OQ : _CMP_LT_OQ),
          _mm512_cmp_pd_mask(many, one, _CMP_EQ_OQ)};
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi

#include "engine/score_order_lanes.hpp"
