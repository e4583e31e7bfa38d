// Stable discs: discs that no sequence of moves can ever turn. They bound
// the final count from what the board already shows, which lets the exact
// solver stop early. Hot code: compiled once per instruction-set target
// (target.hpp).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "engine/bitboard.hpp"

namespace kestomi {

// The stable discs of an edge, from the edge alone. A disc on an edge can be
// turned only along the edge (every other line through it ends there), so
// which of them can ever turn follows from the edge's eight squares: those
// that keep their colour whatever discs of either colour are placed on the
// edge's empty squares, in any order, each turning what it outflanks along
// the edge (a move there may be legal through another line, so every
// placement counts).
namespace edge_stability {

// Eight squares, each empty, a disc of the first colour or of the second:
// the ternary number with digit 1 or 2 at each disc, first colour 1.
inline constexpr int LINE_STATES = 6561;

// TERNARY[b]: the ternary number whose digit k is bit k of b.
constexpr std::array<std::uint16_t, 256> make_ternary() {
  std::array<std::uint16_t, 256> ternary{};
  for (int b = 0; b < 256; ++b) {
    int value = 0;
    for (int k = 7; k >= 0; --k) value = value * 3 + (b >> k & 1);
    ternary[b] = static_cast<std::uint16_t>(value);
  }
  return ternary;
}
inline constexpr std::array<std::uint16_t, 256> TERNARY = make_ternary();

// The discs that a disc placed on square s of an edge, over `own` and
// `opp` (eight bits each), turns along the edge: the run of `opp` on each
// side of s that a disc of `own` closes.
constexpr int edge_flips(int own, int opp, int s) {
  int turned = 0;
  const int up = std::countr_one(static_cast<unsigned>(opp >> (s + 1)));
  if (up > 0 && (own >> (s + 1 + up) & 1)) turned |= ((1 << up) - 1) << (s + 1);
  const int down = std::countl_one(static_cast<std::uint8_t>(opp << (8 - s)));
  if (down > 0 && s - 1 - down >= 0 && (own >> (s - 1 - down) & 1)) {
    turned |= ((1 << down) - 1) << (s - down);
  }
  return turned;
}

using Stable = std::array<std::uint8_t, LINE_STATES>;

// `stable` with the edges of `discs` discs filled in, from those of more
// discs that it holds. An edge keeps the discs that every placement on an
// empty square leaves unturned and that the edge after it keeps.
constexpr Stable with_edges_of(Stable stable, int discs) {
  for (int occupied = 0; occupied < 256; ++occupied) {
    if (std::popcount(static_cast<unsigned>(occupied)) != discs) continue;
    // Every split of the occupied squares into the two colours.
    for (int first = occupied;; first = (first - 1) & occupied) {
      const int second = occupied & ~first;
      int kept = occupied;
      for (int s = 0; s < 8 && kept != 0; ++s) {
        if (occupied >> s & 1) continue;
        const int by_first = edge_flips(first, second, s);
        const int by_second = edge_flips(second, first, s);
        kept &= ~by_first &
                stable[TERNARY[(first ^ by_first) | 1 << s] + 2 * TERNARY[second ^ by_first]];
        kept &= ~by_second &
                stable[TERNARY[first ^ by_second] + 2 * TERNARY[(second ^ by_second) | 1 << s]];
      }
      stable[TERNARY[first] + 2 * TERNARY[second]] = static_cast<std::uint8_t>(kept);
      if (first == 0) break;
    }
  }
  return stable;
}

// STABLE_FROM<n>: the squares of each edge of n discs or more whose disc
// never changes colour, of either colour; a full edge keeps every disc.
// Each count of discs is a constant evaluation of its own, so that none
// passes the compilers' bound on one.
template <int Discs>
inline constexpr Stable STABLE_FROM = with_edges_of(STABLE_FROM<Discs + 1>, Discs);
template <>
inline constexpr Stable STABLE_FROM<9> = {};
inline constexpr Stable STABLE = STABLE_FROM<0>;

// The stable discs among `discs` of an edge whose other colour's discs are
// `others` (both eight bits along the edge).
constexpr std::uint8_t stable_of(std::uint8_t discs, std::uint8_t others) {
  return STABLE[TERNARY[discs] + 2 * TERNARY[others]] & discs;
}

// COLUMN_SQUARES[b]: the squares of the first column whose rows are b's bits.
constexpr std::array<std::uint64_t, 256> make_column_squares() {
  std::array<std::uint64_t, 256> squares{};
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < 8; ++k) {
      if (b >> k & 1) squares[b] |= std::uint64_t{1} << (8 * k);
    }
  }
  return squares;
}
inline constexpr std::array<std::uint64_t, 256> COLUMN_SQUARES = make_column_squares();

}  // namespace edge_stability

inline namespace KESTOMI_TARGET {

inline constexpr Bits ROW_0 = 0x00000000000000FFull;
inline constexpr Bits ROW_7 = 0xFF00000000000000ull;
inline constexpr Bits BORDER = ROW_0 | ROW_7 | COLUMN_0 | COLUMN_7;

// The diagonals of each orientation as masks: those along which x - y is
// constant (south-east), then those along which x + y is (south-west).
constexpr std::array<Bits, 30> make_diagonals() {
  std::array<Bits, 30> lines{};
  for (int s = 0; s < SQUARE_COUNT; ++s) {
    const int x = s % BOARD_SIZE, y = s / BOARD_SIZE;
    lines[x - y + 7] |= square_bit(s);
    lines[15 + x + y] |= square_bit(s);
  }
  return lines;
}
inline constexpr std::array<Bits, 30> DIAGONALS = make_diagonals();

// The squares whose line in one orientation is full: no move can ever be
// made on it, so no disc on it turns along it.
struct FullLines {
  Bits row, column, diagonal, anti_diagonal;
};

inline FullLines full_lines(Bits occupied) {
  FullLines full{};
  // Bit 8r survives the three folds only if all eight squares of row r are
  // occupied; bit c of row 0 likewise for column c.
  Bits rows = occupied & (occupied >> 4);
  rows &= rows >> 2;
  rows &= rows >> 1;
  full.row = (rows & COLUMN_0) * 0xFF;
  Bits columns = occupied & (occupied >> 32);
  columns &= columns >> 16;
  columns &= columns >> 8;
  full.column = (columns & ROW_0) * COLUMN_0;
  for (int i = 0; i < 15; ++i) {
    if ((occupied & DIAGONALS[i]) == DIAGONALS[i]) full.diagonal |= DIAGONALS[i];
    if ((occupied & DIAGONALS[15 + i]) == DIAGONALS[15 + i])
      full.anti_diagonal |= DIAGONALS[15 + i];
  }
  return full;
}

// The rows of the first column of `b` as eight bits, row k as bit k.
inline std::uint8_t first_column(Bits b) {
  return static_cast<std::uint8_t>(((b & COLUMN_0) * 0x0102040810204080ull) >> 56);
}

// The discs of `discs` on the four edges that can never turn, by the edge
// table, the other colour's discs being the rest of `occupied`.
inline Bits edge_stable_discs(Bits discs, Bits occupied) {
  using edge_stability::COLUMN_SQUARES;
  using edge_stability::stable_of;
  const Bits others = occupied & ~discs;
  const auto row = [](Bits b, int shift) { return static_cast<std::uint8_t>(b >> shift); };
  return Bits{stable_of(row(discs, 0), row(others, 0))} |
         Bits{stable_of(row(discs, 56), row(others, 56))} << 56 |
         COLUMN_SQUARES[stable_of(first_column(discs), first_column(others))] |
         COLUMN_SQUARES[stable_of(first_column(discs >> 7), first_column(others >> 7))] << 7;
}

// The discs of `discs` that can never turn, on a board whose occupied
// squares are `occupied`. The discs of the edges that the edge table keeps
// are taken first; then a disc is taken when along each of the four lines
// through it the line is full, the disc lies on the border at that line's
// end, or its neighbour on the line is a disc of its own already taken. The
// set grows to its least fixed point, so each disc's reason rests on discs
// taken before it and the chain of neighbours along a line ends at a full
// line, the border or an edge's stable disc: a disc can be turned along a
// line only together with the whole run of its colour on it, which would
// hold a disc that cannot turn.
inline Bits stable_discs(Bits discs, Bits occupied) {
  const FullLines full = full_lines(occupied);
  const Bits row_base = full.row | COLUMN_0 | COLUMN_7;
  const Bits column_base = full.column | ROW_0 | ROW_7;
  const Bits diagonal_base = full.diagonal | BORDER;
  const Bits anti_base = full.anti_diagonal | BORDER;
  const Bits edges = edge_stable_discs(discs, occupied);
  Bits stable = edges;
  for (;;) {
    const Bits rows = row_base | ((stable << 1) & ~COLUMN_0) | ((stable >> 1) & ~COLUMN_7);
    const Bits columns = column_base | (stable << 8) | (stable >> 8);
    const Bits diagonals =
        diagonal_base | ((stable << 9) & ~COLUMN_0) | ((stable >> 9) & ~COLUMN_7);
    const Bits antis = anti_base | ((stable << 7) & ~COLUMN_7) | ((stable >> 7) & ~COLUMN_0);
    const Bits grown = edges | (discs & rows & columns & diagonals & antis);
    if (grown == stable) return stable;
    stable = grown;
  }
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
