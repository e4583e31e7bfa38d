// A game played move by move on two masks: one move with its turned discs
// in the order the rules list them, and the replay of a recorded game from
// the start, passes played where they fall. For the package's Board and its
// record readers; compiled at the baseline, outside the search's hot code.
#pragma once

#include <array>
#include <cstdint>

#include "engine/bitboard.hpp"
#include "engine/moves.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

// Both sides' discs and the side to move (BLACK or WHITE).
struct Position {
  Bits black;
  Bits white;
  std::int32_t player;

  Bits own() const { return player == BLACK ? black : white; }
  Bits opp() const { return player == BLACK ? white : black; }
};

// The position after the side to move puts a disc on `s`, turning `turned`.
inline Position position_after(const Position& p, int s, Bits turned) {
  const Bits placed = turned | square_bit(s);
  if (p.player == BLACK) return {p.black | placed, p.white ^ turned, WHITE};
  return {p.black ^ turned, p.white | placed, BLACK};
}

// The squares of `turned` (the discs a move on `s` turns) direction by
// direction, east first and clockwise, and outward along each line.
// Returns how many it wrote into `out`.
inline int turned_in_order(int s, Bits turned, std::array<std::int8_t, 64>& out) {
  int count = 0;
  for (int d = 0; d < 8; ++d) {
    for (int x = s % BOARD_SIZE + DX[d], y = s / BOARD_SIZE + DY[d];
         on_board(x, y) && (turned & square_bit(square_index(x, y))); x += DX[d], y += DY[d]) {
      out[count++] = static_cast<std::int8_t>(square_index(x, y));
    }
  }
  return count;
}

// A recorded game replayed from the start. `moves` holds the squares
// played, passes left out.
struct Replay {
  std::array<std::int8_t, 64> moves;
  int count = 0;
  bool sound = true;  // every code a square and a legal move, none after a 0
};

// Replays the move codes of a database record: 10 * row + column from 1
// (f5 is 56), 0 after the last move. A side without a move passes.
inline Replay replay_codes(const std::uint8_t* codes, int length) {
  Replay replay;
  Position p{square_bit(28) | square_bit(35), square_bit(27) | square_bit(36), BLACK};
  int ply = 0;
  for (; ply < length && codes[ply] != 0; ++ply) {
    const int row = codes[ply] / 10, column = codes[ply] % 10;
    if (row < 1 || row > 8 || column < 1 || column > 8) {
      replay.sound = false;
      return replay;
    }
    if (legal_moves(p.own(), p.opp()) == 0) p.player = opponent(p.player);
    const int s = square_index(column - 1, row - 1);
    const Bits turned = (p.black | p.white) & square_bit(s) ? 0 : flips(p.own(), p.opp(), s);
    if (turned == 0) {
      replay.sound = false;
      return replay;
    }
    p = position_after(p, s, turned);
    replay.moves[replay.count++] = static_cast<std::int8_t>(s);
  }
  for (; ply < length; ++ply) {
    if (codes[ply] != 0) replay.sound = false;
  }
  return replay;
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
