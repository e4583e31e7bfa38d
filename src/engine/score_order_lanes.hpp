// Score order with vector registers, shared by the 256-bit and the 512-bit
// forms, which define SCORE_LANES and compare_scores before they include it: each candidate's place
// is the number of those that score better, and of the earlier ones that
// score the same, counted a vector at a time without a branch on a score.
#pragma once

#include <algorithm>
#include <bit>
#include <limits>

namespace kestomi {
inline namespace KESTOMI_TARGET {

template <bool Maximising>
inline void order_many_by_score(Scores& scores, int count, MoveOrder& order) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Padding scores no better and never equal.
  std::fill_n(&scores[count], SCORE_LANES, Maximising ? -inf : inf);
  for (int i = 0; i < count; ++i) {
    int place = 0;
    for (int block = 0; block < count; block += SCORE_LANES) {
      const ScoreMasks masks = compare_scores<Maximising>(&scores[block], scores[i]);
      const unsigned earlier = (1u << std::clamp(i - block, 0, SCORE_LANES)) - 1;
      place += std::popcount(masks.better | (masks.same & earlier));
    }
    order[place] = static_cast<std::uint8_t>(i);
  }
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
