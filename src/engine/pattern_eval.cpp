// Shared by every target's copy of this file, compiled at the baseline.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/board.hpp"
#include "engine/pattern_code.hpp"
#include "engine/pattern_layout.hpp"
#include "engine/pattern_weights.hpp"
#include "engine/target.hpp"
#include "engine/targets.hpp"

// This target's copy from here on.
KESTOMI_TARGET_CODE

#include "engine/evaluate.hpp"
#include "engine/pattern_eval.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

namespace {

// Reads the weights through learned_weights(), so they must be loaded before the call.
std::int32_t learned(std::uint64_t own, std::uint64_t opp) { return learned_evaluation(own, opp); }

// Needs no weights loaded: the indices come from the layout's constant tables and the move counts
// alone.
void features(const std::uint64_t* own, const std::uint64_t* opp, std::size_t n,
              std::uint32_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    // A row is 46 pattern indices and then 3 counts, so position 2 starts at out[98] and `out`
    // must hold 49 * n entries.
    learned_features(own[i], opp[i], out + i * pattern_layout::FEATURE_COUNT);
  }
}

void values(const std::uint64_t* own, const std::uint64_t* opp, std::size_t n, bool seed,
            double* out) {
  if (seed) {
    for (std::size_t i = 0; i < n; ++i) out[i] = evaluate(own[i], opp[i], 0);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      // The cast keeps the fraction: a sum of 192 gives 1.5 discs, and the clamp at 8192 gives 64.
      out[i] = static_cast<double>(learned_evaluation(own[i], opp[i])) / EVAL_SCALE;
    }
  }
}

}  // namespace

const EvaluationCode& evaluation_code() {
  // Static, so the returned reference stays valid; the initialisers follow the field order of
  // EvaluationCode.
  static constexpr EvaluationCode code{&learned, &features, &values};
  return code;
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
