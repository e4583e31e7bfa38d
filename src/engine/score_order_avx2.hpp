// Score order with 256-bit registers (x86-64-v3), four scores at a time.
// Picked by score_order.hpp.
#pragma once

#include <immintrin.h>

namespace kestomi {
inline namespace KESTOMI_TARGET {

inline constexpr int SCORE_LANES = 4;

template <bool Maximising>
inline ScoreMasks compare_scores(const double* others, double score) {
  const __m256d many = _mm256_loadu_pd(others);
  const __m256d one = _mm256_set1_pd(score);
  return {static_cast<unsigned>(
              _mm256_movemask_pd(_mm256_cmp_pd(many, one, Maximising ? _CMP_GT_OQ : _CMP_LT_OQ))),
          static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(many, one, _CMP_EQ_OQ)))};
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi

#include "engine/score_order_lanes.hpp"
