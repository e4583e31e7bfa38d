// Bitboards: a set of squares as one 64-bit mask, bit y * 8 + x for the
// square (x, y), so ascending bit order is row-major order. The search and
// the evaluation work on two masks (the discs of each side); the 8x8 Board is
// only the type at the module boundary.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "engine/board.hpp"

namespace kestomi {

using Bits = std::uint64_t;

inline constexpr Bits COLUMN_0 = 0x0101010101010101ull;
inline constexpr Bits COLUMN_7 = 0x8080808080808080ull;

constexpr Bits square_bit(int s) { return Bits{1} << s; }

// Moves every square by `Amount` bits: a step in a direction of DX/DY is
// DY * 8 + DX. A sideways step off the first or last column wraps round to
// the other side of the next row; the fills below only shift masks for which
// that cannot matter.
template <int Amount, typename B>
constexpr B shift(B b) {
  if constexpr (Amount > 0) {
    return b << Amount;
  } else {
    return b >> -Amount;
  }
}

// Every empty square where `own` outflanks at least one run of `opp` in
// direction D: the squares of `opp` reachable from `own` through `opp` alone
// (a fill of up to 7 steps in three doubling rounds), one step on, if empty.
// `B` is Bits, or a vector of Bits that handles several positions at once
// (see both_moves).
//
// A run that moves sideways never holds a disc of the first or the last
// column, so `inner` leaves those out: a shift that wraps a square round the
// edge then lands outside `inner`, and a shift of the run itself never wraps.
template <int D, typename B>
constexpr B moves_in_direction(B own, B opp, B empty) {
  constexpr int k = DY[D] * BOARD_SIZE + DX[D];
  const B inner = DX[D] == 0 ? opp : opp & ~(COLUMN_0 | COLUMN_7);
  B reached = own | (inner & shift<k>(own));
  B through = inner & shift<k>(inner);
  reached |= through & shift<2 * k>(reached);
  through &= shift<2 * k>(through);
  reached |= through & shift<4 * k>(reached);
  return empty & shift<k>(reached & inner);
}

template <typename B>
constexpr B moves_of(B own, B opp) {
  const B empty = ~(own | opp);
  return moves_in_direction<0>(own, opp, empty) | moves_in_direction<1>(own, opp, empty) |
         moves_in_direction<2>(own, opp, empty) | moves_in_direction<3>(own, opp, empty) |
         moves_in_direction<4>(own, opp, empty) | moves_in_direction<5>(own, opp, empty) |
         moves_in_direction<6>(own, opp, empty) | moves_in_direction<7>(own, opp, empty);
}

constexpr Bits legal_moves(Bits own, Bits opp) { return moves_of(own, opp); }

struct BothMoves {
  Bits black;
  Bits white;
};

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

// RAYS[d][s]: the squares from s in direction d up to the edge, s itself
// left out.
constexpr std::array<std::array<Bits, SQUARE_COUNT>, 8> make_rays() {
  std::array<std::array<Bits, SQUARE_COUNT>, 8> rays{};
  for (int d = 0; d < 8; ++d) {
    for (int s = 0; s < SQUARE_COUNT; ++s) {
      for (int x = s % BOARD_SIZE + DX[d], y = s / BOARD_SIZE + DY[d]; on_board(x, y);
           x += DX[d], y += DY[d]) {
        rays[d][s] |= Bits{1} << square_index(x, y);
      }
    }
  }
  return rays;
}
inline constexpr std::array<std::array<Bits, SQUARE_COUNT>, 8> RAYS = make_rays();

// The board mirrored top to bottom: row y becomes row 7 - y, so square s
// becomes s ^ 56. It turns the directions that run to lower bits (north-west,
// north, north-east) into ones that run to higher bits (south-west, south,
// south-east).
constexpr Bits mirror(Bits b) {
#if defined(__GNUC__)
  return __builtin_bswap64(b);
#else
  Bits out = 0;
  for (int row = 0; row < BOARD_SIZE; ++row) out |= ((b >> (8 * row)) & 0xFF) << (8 * (7 - row));
  return out;
#endif
}

// The direction that direction D becomes on the mirrored board.
constexpr int mirrored(int d) { return (BOARD_SIZE - d) % BOARD_SIZE; }

// The discs that a disc of `own` placed on square s turns in direction D,
// for a direction that runs to higher bits: the discs of `opp` before the
// first square of the ray that holds none (its lowest set bit), if that
// square holds a disc of `own`. Branch-free.
template <int D>
constexpr Bits rising_flips(Bits own, Bits opp, int s) {
  static_assert(DY[D] * BOARD_SIZE + DX[D] > 0);
  const Bits ray = RAYS[D][s];
  const Bits stops = ray & ~opp;
  const Bits first = stops & (Bits{0} - stops);
  const Bits closed = Bits{0} - static_cast<Bits>((first & own) != 0);
  return ray & (first - 1) & closed;
}

// The same for west, the one direction within a row that runs to lower
// bits: there the first stop is the highest set bit.
constexpr Bits west_flips(Bits own, Bits opp, int s) {
  const Bits ray = RAYS[4][s];
  const Bits stops = ray & ~opp;
  // Without stops this picks square 0, which then lies off the ray or holds
  // a disc of `opp`: either way it closes nothing.
  const Bits first = Bits{1} << (63 - std::countl_zero(stops | 1));
  const Bits closed = Bits{0} - static_cast<Bits>((first & own & ray) != 0);
  return ray & ~((first << 1) - 1) & closed;
}

// The turned discs of direction D alone.
template <int D>
constexpr Bits flips_in_direction(Bits own, Bits opp, int s) {
  if constexpr (D == 4) {
    return west_flips(own, opp, s);
  } else if constexpr (DY[D] < 0) {
    return mirror(rising_flips<mirrored(D)>(mirror(own), mirror(opp), s ^ 56));
  } else {
    return rising_flips<D>(own, opp, s);
  }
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

// The turned discs of each direction separately, in DX/DY order.
constexpr std::array<Bits, 8> flips_by_direction(Bits own, Bits opp, int s) {
  return {flips_in_direction<0>(own, opp, s), flips_in_direction<1>(own, opp, s),
          flips_in_direction<2>(own, opp, s), flips_in_direction<3>(own, opp, s),
          flips_in_direction<4>(own, opp, s), flips_in_direction<5>(own, opp, s),
          flips_in_direction<6>(own, opp, s), flips_in_direction<7>(own, opp, s)};
}

// The discs of `code` on a board (cells of any other value are left out).
inline Bits discs_of(const Board& board, std::int32_t code) {
  Bits bits = 0;
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      if (board[y][x] == code) bits |= square_bit(square_index(x, y));
    }
  }
  return bits;
}

constexpr Square square_of(int s) { return {s % BOARD_SIZE, s / BOARD_SIZE}; }

}  // namespace kestomi
