// The entry points of one copy of the learned evaluation (pattern_eval.hpp)
// for the module's edge, which calls them a position or an array at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestomi {

struct EvaluationCode {
  // learned_evaluation(own, opp): 1/EVAL_SCALE discs for the side to move.
  std::int32_t (*learned)(std::uint64_t own, std::uint64_t opp);
  // learned_features of each of `n` positions into `out`, FEATURE_COUNT each.
  void (*features)(const std::uint64_t* own, const std::uint64_t* opp, std::size_t n,
                   std::uint32_t* out);
  // The value of each of `n` positions in discs for the side to move: the
  // learned evaluation, or (`seed`) the seed's with `own` taken as black, as
  // the benchmark sets them side by side.
  void (*values)(const std::uint64_t* own, const std::uint64_t* opp, std::size_t n, bool seed,
                 double* out);
};

}  // namespace kestomi
