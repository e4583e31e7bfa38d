// The move rule with 256-bit registers (x86-64-v3): each side's eight
// directions in two registers of four lanes. Picked by moves.hpp.
#pragma once

#include <immintrin.h>

#include "engine/bitboard.hpp"
#include "engine/moves_lanes.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

// One 256-bit register for each side.
[[gnu::always_inline]] inline BothMoves both_moves(Bits black, Bits white) {
  const Bits4 black_4 = broadcast_4(black);
  const Bits4 white_4 = broadcast_4(white);
  const Bits4 empty_4 = broadcast_4(~(black | white));
  const Bits4 white_inner = white_4 & RUN_SQUARES_4;
  const Bits4 black_inner = black_4 & RUN_SQUARES_4;
  return {lanes_union(moves_in_lanes<true>(black_4, white_inner, empty_4, STEPS_4) |
                      moves_in_lanes<false>(black_4, white_inner, empty_4, STEPS_4)),
          lanes_union(moves_in_lanes<true>(white_4, black_inner, empty_4, STEPS_4) |
                      moves_in_lanes<false>(white_4, black_inner, empty_4, STEPS_4))};
}

// All discs turned by placing a disc of `own` on square s; empty when s is
// no move (for an empty square s). The four directions to higher bits go as
// rising_flips does; the four to lower bits fill from s through `opp` as
// moves_in_lanes does and keep the run if a disc of `own` closes it.
[[gnu::always_inline]] inline Bits flips(Bits own, Bits opp, int s) {
  const Bits4 own_4 = broadcast_4(own);
  const Bits4 opp_4 = broadcast_4(opp);
  const Bits4 rising = rising_flips_4(own_4, opp_4, s);

  const Bits4 placed = broadcast_4(square_bit(s));
  const Bits4 inner = opp_4 & RUN_SQUARES_4;
  Bits4 reached = placed | (inner & (placed >> STEPS_4));
  Bits4 through = inner & (inner >> STEPS_4);
  reached |= through & (reached >> (STEPS_4 + STEPS_4));
  through &= through >> (STEPS_4 + STEPS_4);
  reached |= through & (reached >> (4 * STEPS_4));
  const Bits4 falling = (reached ^ placed) & (Bits4)(((reached >> STEPS_4) & own_4) != Bits4{});

  return lanes_union(rising | falling);
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
