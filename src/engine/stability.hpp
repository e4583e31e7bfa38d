// Stable discs: discs that no sequence of moves can ever turn. They bound
// the final count from what the board already shows, which lets the exact
// solver stop early. Hot code: compiled once per instruction-set target
// (target.hpp).
#pragma once

#include <array>
#include <bit>

#include "engine/bitboard.hpp"

namespace kestomi {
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

// The discs of `discs` that can never turn, on a board whose occupied
// squares are `occupied`. A disc is taken when along each of the four lines
// through it the line is full, the disc lies on the border at that line's
// end, or its neighbour on the line is a disc of its own already taken. The
// set grows from nothing to its least fixed point, so each disc's reason
// rests on discs taken before it and the chain of neighbours along a line
// ends at a full line or the border: a disc can be turned along a line only
// together with the whole run of its colour on it, which would hold a disc
// that cannot turn.
inline Bits stable_discs(Bits discs, Bits occupied) {
  const FullLines full = full_lines(occupied);
  const Bits row_base = full.row | COLUMN_0 | COLUMN_7;
  const Bits column_base = full.column | ROW_0 | ROW_7;
  const Bits diagonal_base = full.diagonal | BORDER;
  const Bits anti_base = full.anti_diagonal | BORDER;
  Bits stable = 0;
  for (;;) {
    const Bits rows = row_base | ((stable << 1) & ~COLUMN_0) | ((stable >> 1) & ~COLUMN_7);
    const Bits columns = column_base | (stable << 8) | (stable >> 8);
    const Bits diagonals =
        diagonal_base | ((stable << 9) & ~COLUMN_0) | ((stable >> 9) & ~COLUMN_7);
    const Bits antis = anti_base | ((stable << 7) & ~COLUMN_7) | ((stable >> 7) & ~COLUMN_0);
    const Bits grown = discs & rows & columns & diagonals & antis;
    if (grown == stable) return stable;
    stable = grown;
  }
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
