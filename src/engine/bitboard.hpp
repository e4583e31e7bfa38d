// Bitboards: a set of squares as one 64-bit mask, bit y * 8 + x for the
// square (x, y), so ascending bit order is row-major order. The search and
// the evaluation work on two masks (the discs of each side); the 8x8 Board is
// only the type at the module boundary.
//
// What every form of the move rule shares: the scalar fill of one direction,
// the rays and the flips of one direction. The move rule itself, one form per
// instruction set, is in moves.hpp.
//
// Hot code: compiled once per instruction-set target (target.hpp).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "engine/board.hpp"
#include "engine/target.hpp"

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

// Both sides' discs, those of the side to move first.
struct Discs {
  Bits own;  // the side to move
  Bits opp;

  // The discs once the side to move has put one on `s` and turned
  // `turned`: the other side is then to move.
  constexpr Discs after(int s, Bits turned) const {
    return {opp ^ turned, own | turned | square_bit(s)};
  }
};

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
