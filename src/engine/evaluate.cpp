// Shared by every target's copy of this file, compiled at the baseline.
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/board.hpp"
#include "engine/target.hpp"

// This target's copy from here on.
KESTOMI_TARGET_CODE

#include "engine/evaluate.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

double evaluate(const Board& board, std::int32_t side) {
  return evaluate(discs_of(board, BLACK), discs_of(board, WHITE), side);
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
