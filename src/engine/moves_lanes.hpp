// What the AVX2 and the AVX-512 forms of the move rule share: four masks
// side by side in one 256-bit register, one direction to a 64-bit lane.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "engine/bitboard.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

using Bits4 = Bits __attribute__((vector_size(32)));
using Bits2 = Bits __attribute__((vector_size(16)));

// East, south-east, south and south-west, the directions that run to higher
// bits, as steps (one to a lane); the same steps to lower bits are west,
// north-west, north and north-east. RUN_SQUARES: where a run in the lane's
// direction can lie (see moves_in_direction).
inline constexpr Bits EDGES = COLUMN_0 | COLUMN_7;
inline constexpr Bits4 STEPS_4 = {1, 9, 8, 7};
inline constexpr Bits4 RUN_SQUARES_4 = {~EDGES, ~EDGES, ~Bits{0}, ~EDGES};

// A mask in every lane (one vpbroadcastq).
[[gnu::always_inline]] inline Bits4 broadcast_4(Bits b) {
  return (Bits4)_mm256_set1_epi64x(static_cast<long long>(b));
}
// The union of the lanes, halving in registers.
[[gnu::always_inline]] inline Bits lanes_union(Bits4 v) {
  const Bits2 half = __builtin_shufflevector(v, v, 0, 1) | __builtin_shufflevector(v, v, 2, 3);
  return half[0] | half[1];
}

template <bool Rising, typename V>
[[gnu::always_inline]] inline V step(V b, V steps) {
  if constexpr (Rising) {
    return b << steps;
  } else {
    return b >> steps;
  }
}

// moves_in_direction with a direction per lane: `inner` is the opponent's
// discs less the squares its lane's runs cannot hold.
template <bool Rising, typename V>
[[gnu::always_inline]] inline V moves_in_lanes(V own, V inner, V empty, V steps) {
  V reached = own | (inner & step<Rising>(own, steps));
  V through = inner & step<Rising>(inner, steps);
  reached |= through & step<Rising>(reached, steps + steps);
  through &= step<Rising>(through, steps + steps);
  reached |= through & step<Rising>(reached, 4 * steps);
  return empty & step<Rising>(reached & inner, steps);
}

[[gnu::always_inline]] inline Bits legal_moves(Bits own, Bits opp) {
  const Bits4 own_4 = broadcast_4(own);
  const Bits4 inner = broadcast_4(opp) & RUN_SQUARES_4;
  const Bits4 empty = broadcast_4(~(own | opp));
  return lanes_union(moves_in_lanes<true>(own_4, inner, empty, STEPS_4) |
                     moves_in_lanes<false>(own_4, inner, empty, STEPS_4));
}

// The rays from each square in directions `first` to `first` + 3, one to
// a lane.
constexpr std::array<Bits4, SQUARE_COUNT> rays_4(int first) {
  std::array<Bits4, SQUARE_COUNT> rays{};
  for (int s = 0; s < SQUARE_COUNT; ++s) {
    rays[s] = Bits4{RAYS[first][s], RAYS[first + 1][s], RAYS[first + 2][s], RAYS[first + 3][s]};
  }
  return rays;
}
// RISING_RAYS_4[s]: the rays from s in the four directions that run to
// higher bits, in STEPS_4 order.
inline constexpr std::array<Bits4, SQUARE_COUNT> RISING_RAYS_4 = rays_4(0);

// The discs a disc of `own` on square s turns in the four directions that
// run to higher bits, one to a lane, as rising_flips finds them: the first
// stop on each ray is its lowest bit.
[[gnu::always_inline]] inline Bits4 rising_flips_4(Bits4 own_4, Bits4 opp_4, int s) {
  const Bits4 ray = RISING_RAYS_4[s];
  const Bits4 stops = ray & ~opp_4;
  const Bits4 first = stops & (Bits4{} - stops);
  return ray & (first - 1) & (Bits4)((first & own_4) != Bits4{});
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
