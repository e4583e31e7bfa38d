// Depth-limited alpha-beta minimax that returns every equally best move.
#pragma once

#include <cstdint>

#include "engine/board.hpp"

namespace kestomi {

struct SearchResult {
  double value = 0.0;  // larger is better for black
  MoveList moves;      // the equally best moves, in the order examined
};

struct MoveCandidate {
  double score;        // evaluate() after the move, for ordering only
  std::int32_t x;
  std::int32_t y;
  std::uint64_t key;   // position key after the move, opponent to move
  MoveList flips;      // by direction in table order, each run outward
};

// Searches `board` (changed during the call, restored on return) with
// `player` to move. `depth` 0 is a leaf; a negative depth searches every line
// to its end. `key` is position_key(board, player). Probes and stores `tt`
// unless all position keys are zero.
//
// Stack: one frame of the recursive search per ply, and a line has at most
// as many plies as the root has empty squares (60 from the start). A frame
// is 240-290 bytes with g++ 16 -O3 and about 2 KiB in the sanitizer build,
// so a full-depth search needs under 20 KiB of the caller's stack (130 KiB
// sanitized) plus one move generation and sort at the deepest ply;
// tests/test_limits.py runs one on a 512 KiB thread.
SearchResult minimax(Board& board, std::int32_t player, std::int32_t depth, double alpha,
                     double beta, std::uint64_t key);

}  // namespace kestomi
