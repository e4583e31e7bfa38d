// The move rule without vector instructions beyond the baseline's 128-bit
// ones: the fills of moves_of, and the flips two rays at a time where the
// compiler has vector types (one ray at a time with KESTOMI_SCALAR or
// without them). Picked by moves.hpp.
#pragma once

#include <array>
#include <cstdint>

#include "engine/bitboard.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

constexpr Bits legal_moves(Bits own, Bits opp) { return moves_of(own, opp); }

// The legal moves of both sides. Where the compiler has vector types, the
// two fills run side by side in the two halves of one 128-bit register.
inline BothMoves both_moves(Bits black, Bits white) {
#if defined(__GNUC__) && !defined(KESTOMI_SCALAR)
  using Pair = Bits __attribute__((vector_size(16)));
  const Pair moves = moves_of(Pair{black, white}, Pair{white, black});
  return {moves[0], moves[1]};
#else
  return {legal_moves(black, white), legal_moves(white, black)};
#endif
}

#if defined(__GNUC__) && !defined(KESTOMI_SCALAR)
// Two masks side by side in one 128-bit register.
using BitsPair = Bits __attribute__((vector_size(16)));

// RISING_RAYS[s]: the rays from s east, south-east, south and south-west,
// the four directions that run to higher bits, two to a register.
struct alignas(32) RisingRays {
  BitsPair east_south_east;
  BitsPair south_south_west;
};
constexpr std::array<RisingRays, SQUARE_COUNT> make_rising_rays() {
  std::array<RisingRays, SQUARE_COUNT> rays{};
  for (int s = 0; s < SQUARE_COUNT; ++s) {
    rays[s] = {BitsPair{RAYS[0][s], RAYS[1][s]}, BitsPair{RAYS[2][s], RAYS[3][s]}};
  }
  return rays;
}
inline constexpr std::array<RisingRays, SQUARE_COUNT> RISING_RAYS = make_rising_rays();

// rising_flips for two rays at once.
inline BitsPair rising_flips(BitsPair own, BitsPair opp, BitsPair ray) {
  const BitsPair stops = ray & ~opp;
  const BitsPair first = stops & (BitsPair{} - stops);
  const BitsPair open = (BitsPair)((first & own) == BitsPair{});
  return ray & (first - 1) & ~open;
}

// All discs turned by placing a disc of `own` on square s; empty when s is
// no move (for an empty square s). The six directions that run to higher
// bits on the board or on its mirror go two at a time; the mirror's east
// lane repeats the board's east, which does no harm.
inline Bits flips(Bits own, Bits opp, int s) {
  const BitsPair own_2{own, own};
  const BitsPair opp_2{opp, opp};
  const BitsPair own_m{mirror(own), mirror(own)};
  const BitsPair opp_m{mirror(opp), mirror(opp)};
  const RisingRays& here = RISING_RAYS[s];
  const RisingRays& there = RISING_RAYS[s ^ 56];
  const BitsPair down = rising_flips(own_2, opp_2, here.east_south_east) |
                        rising_flips(own_2, opp_2, here.south_south_west);
  const BitsPair up = rising_flips(own_m, opp_m, there.east_south_east) |
                      rising_flips(own_m, opp_m, there.south_south_west);
  return down[0] | down[1] | mirror(up[0] | up[1]) | west_flips(own, opp, s);
}
#else
// All discs turned by placing a disc of `own` on square s; empty when s is
// no move (for an empty square s).
constexpr Bits flips(Bits own, Bits opp, int s) {
  const Bits own_m = mirror(own);
  const Bits opp_m = mirror(opp);
  const int s_m = s ^ 56;
  const Bits upward = rising_flips<mirrored(5)>(own_m, opp_m, s_m) |
                      rising_flips<mirrored(6)>(own_m, opp_m, s_m) |
                      rising_flips<mirrored(7)>(own_m, opp_m, s_m);
  return rising_flips<0>(own, opp, s) | rising_flips<1>(own, opp, s) |
         rising_flips<2>(own, opp, s) | rising_flips<3>(own, opp, s) | west_flips(own, opp, s) |
         mirror(upward);
}
#endif

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
