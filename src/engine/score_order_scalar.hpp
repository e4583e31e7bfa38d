// Score order without vector registers: an insertion sort, stable. Picked
// by score_order.hpp.
#pragma once

namespace kestomi {
inline namespace KESTOMI_TARGET {

template <bool Maximising>
inline void order_many_by_score(Scores& scores, int count, MoveOrder& order) {
  for (int i = 0; i < count; ++i) {
    int at = i;
    while (at > 0 &&
           (Maximising ? scores[i] > scores[order[at - 1]] : scores[i] < scores[order[at - 1]])) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = static_cast<std::uint8_t>(i);
  }
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
