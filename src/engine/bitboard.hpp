// Bitboards: a set of squares as one 64-bit mask, bit y * 8 + x for the
// square (x, y), so ascending bit order is row-major order. The search and
// the evaluation work on two masks (the discs of each side); the 8x8 Board is
// only the type at the module boundary.
//
// Hot code: compiled once per instruction-set target (target.hpp). Where the
// target has 256-bit registers, the moves and the flips take four or eight
// directions at a time, one to a 64-bit lane.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "engine/board.hpp"
#include "engine/target.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kestomi {
inline namespace KESTOMI_TARGET {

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

struct BothMoves {
  Bits black;
  Bits white;
};

#if defined(__AVX2__)
// Four masks side by side in one 256-bit register; eight in two of them, or
// in one 512-bit register where the target has those.
using Bits4 = Bits __attribute__((vector_size(32)));
using Bits8 = Bits __attribute__((vector_size(64)));

// East, south-east, south and south-west, the directions that run to higher
// bits, as steps (one to a lane); the same steps to lower bits are west,
// north-west, north and north-east. RUN_SQUARES: where a run in the lane's
// direction can lie (see moves_in_direction).
inline constexpr Bits EDGES = COLUMN_0 | COLUMN_7;
inline constexpr Bits4 STEPS_4 = {1, 9, 8, 7};
inline constexpr Bits4 RUN_SQUARES_4 = {~EDGES, ~EDGES, ~Bits{0}, ~EDGES};
#if defined(__AVX512F__)
inline constexpr Bits8 STEPS_8 = {1, 9, 8, 7, 1, 9, 8, 7};
inline constexpr Bits8 RUN_SQUARES_8 = {~EDGES, ~EDGES, ~Bits{0}, ~EDGES,
                                        ~EDGES, ~EDGES, ~Bits{0}, ~EDGES};
#endif

using Bits2 = Bits __attribute__((vector_size(16)));

// A mask in every lane (one vpbroadcastq), and two halves as one vector.
[[gnu::always_inline]] inline Bits4 broadcast_4(Bits b) {
  return (Bits4)_mm256_set1_epi64x(static_cast<long long>(b));
}
#if defined(__AVX512F__)
[[gnu::always_inline]] inline Bits8 join(Bits4 low, Bits4 high) {
  return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}
#endif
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

// With 512-bit registers, black's four directions in lanes 0-3 and white's
// in lanes 4-7 of one; else one 256-bit register for each side. (Vectors
// wider than the registers go through memory, so Bits8 is for AVX-512.)
[[gnu::always_inline]] inline BothMoves both_moves(Bits black, Bits white) {
  const Bits4 black_4 = broadcast_4(black);
  const Bits4 white_4 = broadcast_4(white);
  const Bits4 empty_4 = broadcast_4(~(black | white));
#if defined(__AVX512F__)
  const Bits8 own = join(black_4, white_4);
  const Bits8 inner = join(white_4, black_4) & RUN_SQUARES_8;
  const Bits8 empty = join(empty_4, empty_4);
  const Bits8 moves = moves_in_lanes<true>(own, inner, empty, STEPS_8) |
                      moves_in_lanes<false>(own, inner, empty, STEPS_8);
  // Each side's four lanes folded into its first: neighbours, then pairs.
  const Bits8 pairs = moves | __builtin_shufflevector(moves, moves, 1, 0, 3, 2, 5, 4, 7, 6);
  const Bits8 sides = pairs | __builtin_shufflevector(pairs, pairs, 2, 3, 0, 1, 6, 7, 4, 5);
  return {sides[0], sides[4]};
#else
  const Bits4 white_inner = white_4 & RUN_SQUARES_4;
  const Bits4 black_inner = black_4 & RUN_SQUARES_4;
  return {lanes_union(moves_in_lanes<true>(black_4, white_inner, empty_4, STEPS_4) |
                      moves_in_lanes<false>(black_4, white_inner, empty_4, STEPS_4)),
          lanes_union(moves_in_lanes<true>(white_4, black_inner, empty_4, STEPS_4) |
                      moves_in_lanes<false>(white_4, black_inner, empty_4, STEPS_4))};
#endif
}
#else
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
#endif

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

#if defined(__AVX2__)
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

#if defined(__AVX512CD__) && defined(__AVX512VL__)
// FALLING_RAYS_4[s]: the rays from s west, north-west, north and north-east.
inline constexpr std::array<Bits4, SQUARE_COUNT> FALLING_RAYS_4 = rays_4(4);
#endif

// All discs turned by placing a disc of `own` on square s; empty when s is
// no move (for an empty square s). The four directions to higher bits go as
// rising_flips does, the first stop being the lowest bit. The four to lower
// bits take the highest bit as west_flips does where the target counts
// leading zeros in vectors (AVX-512); elsewhere they fill from s through
// `opp` as moves_in_lanes does and keep the run if a disc of `own` closes it.
[[gnu::always_inline]] inline Bits flips(Bits own, Bits opp, int s) {
  const Bits4 own_4 = broadcast_4(own);
  const Bits4 opp_4 = broadcast_4(opp);
  const Bits4 ray = RISING_RAYS_4[s];
  const Bits4 stops = ray & ~opp_4;
  const Bits4 first = stops & (Bits4{} - stops);
  const Bits4 rising = ray & (first - 1) & (Bits4)((first & own_4) != Bits4{});

#if defined(__AVX512CD__) && defined(__AVX512VL__)
  const Bits4 down = FALLING_RAYS_4[s];
  const Bits4 down_stops = down & ~opp_4;
  // No stop: 64 leading zeros, and the shift by 64 gives no square.
  const Bits4 last = (Bits4)_mm256_srlv_epi64(_mm256_set1_epi64x(INT64_MIN),
                                              _mm256_lzcnt_epi64((__m256i)down_stops));
  const Bits4 falling = down & (Bits4{} - (last + last)) & (Bits4)((last & own_4) != Bits4{});
#else
  const Bits4 placed = broadcast_4(square_bit(s));
  const Bits4 inner = opp_4 & RUN_SQUARES_4;
  Bits4 reached = placed | (inner & (placed >> STEPS_4));
  Bits4 through = inner & (inner >> STEPS_4);
  reached |= through & (reached >> (STEPS_4 + STEPS_4));
  through &= through >> (STEPS_4 + STEPS_4);
  reached |= through & (reached >> (4 * STEPS_4));
  const Bits4 falling = (reached ^ placed) & (Bits4)(((reached >> STEPS_4) & own_4) != Bits4{});
#endif

  return lanes_union(rising | falling);
}
#elif defined(__GNUC__) && !defined(KESTOMI_SCALAR)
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

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
