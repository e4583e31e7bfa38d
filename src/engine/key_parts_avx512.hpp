// The turned discs' key parts with 512-bit registers (x86-64-v4): eight
// squares at a time, each row of the board masking its eight parts in, so
// no branch on how many there are. Picked by key_parts.hpp.
#pragma once

#include <immintrin.h>

namespace kestomi {
inline namespace KESTOMI_TARGET {

inline std::uint64_t turned_parts(const KeyParts& parts, Bits turned) {
  __m512i sum = _mm512_maskz_load_epi64(static_cast<__mmask8>(turned), parts.turned.data());
  for (int row = 1; row < BOARD_SIZE; ++row) {
    sum = _mm512_mask_xor_epi64(sum, static_cast<__mmask8>(turned >> (8 * row)), sum,
                                _mm512_load_epi64(parts.turned.data() + 8 * row));
  }
  const __m256i half =
      _mm256_xor_si256(_mm512_castsi512_si256(sum), _mm512_extracti64x4_epi64(sum, 1));
  const __m128i quarter =
      _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(quarter)) ^
         static_cast<std::uint64_t>(_mm_extract_epi64(quarter, 1));
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
