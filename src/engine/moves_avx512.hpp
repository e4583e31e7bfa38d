// The move rule with 512-bit registers (x86-64-v4): both sides' moves in one
// register of eight lanes, and the flips towards lower bits by counting
// leading zeros in vectors. Picked by moves.hpp.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "engine/bitboard.hpp"
#include "engine/moves_lanes.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

using Bits8 = Bits __attribute__((vector_size(64)));

// STEPS_4 and RUN_SQUARES_4 twice over, one copy for each side.
inline constexpr Bits8 STEPS_8 = {1, 9, 8, 7, 1, 9, 8, 7};
inline constexpr Bits8 RUN_SQUARES_8 = {~EDGES, ~EDGES, ~Bits{0}, ~EDGES,
                                        ~EDGES, ~EDGES, ~Bits{0}, ~EDGES};

// Two halves as one vector.
[[gnu::always_inline]] inline Bits8 join(Bits4 low, Bits4 high) {
  return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Black's four directions in lanes 0-3 and white's in lanes 4-7 of one
// register.
[[gnu::always_inline]] inline BothMoves both_moves(Bits black, Bits white) {
  const Bits4 black_4 = broadcast_4(black);
  const Bits4 white_4 = broadcast_4(white);
  const Bits4 empty_4 = broadcast_4(~(black | white));
  const Bits8 own = join(black_4, white_4);
  const Bits8 inner = join(white_4, black_4) & RUN_SQUARES_8;
  const Bits8 empty = join(empty_4, empty_4);
  const Bits8 moves = moves_in_lanes<true>(own, inner, empty, STEPS_8) |
                      moves_in_lanes<false>(own, inner, empty, STEPS_8);
  // Each side's four lanes folded into its first: neighbours, then pairs.
  const Bits8 pairs = moves | __builtin_shufflevector(moves, moves, 1, 0, 3, 2, 5, 4, 7, 6);
  const Bits8 sides = pairs | __builtin_shufflevector(pairs, pairs, 2, 3, 0, 1, 6, 7, 4, 5);
  return {sides[0], sides[4]};
}

// FALLING_RAYS_4[s]: the rays from s west, north-west, north and north-east.
inline constexpr std::array<Bits4, SQUARE_COUNT> FALLING_RAYS_4 = rays_4(4);

// All discs turned by placing a disc of `own` on square s; empty when s is
// no move (for an empty square s). The four directions to higher bits go as
// rising_flips does, the first stop being the lowest bit; the four to lower
// bits take the highest bit, as west_flips does.
[[gnu::always_inline]] inline Bits flips(Bits own, Bits opp, int s) {
  const Bits4 own_4 = broadcast_4(own);
  const Bits4 opp_4 = broadcast_4(opp);
  const Bits4 rising = rising_flips_4(own_4, opp_4, s);

  const Bits4 down = FALLING_RAYS_4[s];
  const Bits4 down_stops = down & ~opp_4;
  // No stop: 64 leading zeros, and the shift by 64 gives no square.
  const Bits4 last = (Bits4)_mm256_srlv_epi64(_mm256_set1_epi64x(INT64_MIN),
                                              _mm256_lzcnt_epi64((__m256i)down_stops));
  const Bits4 falling = down & (Bits4{} - (last + last)) & (Bits4)((last & own_4) != Bits4{});

  return lanes_union(rising | falling);
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
