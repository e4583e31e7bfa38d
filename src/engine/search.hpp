// Depth-limited alpha-beta minimax that returns every equally best move.
#pragma once

#include <cstdint>

#include "engine/board.hpp"

namespace kestomi {

struct SearchResult {
  double value = 0.0;  // larger is better for black
  MoveList moves;      // the equally best moves, in the order examined
};

// Searches `board` with `player` (1 or 2) to move. `depth` 0 is a leaf; a
// negative depth searches every line to its end. `key` is
// position_key(board, player). Probes and stores `tt` unless all position
// keys are zero. Cells other than BLACK and WHITE count as empty (the module
// lets none through).
//
// Stack: each ply is one frame of the search and one of the node loop that
// holds the candidate array, about 2.8 KiB together with g++ 16 -O3 (by
// -fstack-usage); a line has at most as many plies as the root has empty
// squares (60 from the start), so a search to the end of the game needs
// under 200 KiB of the caller's stack. tests/test_limits.py runs one on a
// thread with a 512 KiB stack.
//
// The search runs in the best copy of the hot code that the processor has
// (targets.hpp).
SearchResult minimax(const Board& board, std::int32_t player, std::int32_t depth, double alpha,
                     double beta, std::uint64_t key);

// Counts of the work searches have done, kept only in builds with
// KESTOMI_SEARCH_STATS (the test builds); all zero otherwise.
struct SearchStats {
  std::uint64_t nodes = 0;        // positions searched (a node at depth 1 scores its
                                  // children without searching them)
  std::uint64_t evaluations = 0;  // static evaluations
  std::uint64_t probes = 0;       // table look-ups
  std::uint64_t stores = 0;       // table stores
};
extern SearchStats g_search_stats;

// Counts one more in `counter`, in the builds that keep the counts.
inline void tally([[maybe_unused]] std::uint64_t& counter) {
#ifdef KESTOMI_SEARCH_STATS
  ++counter;
#endif
}

}  // namespace kestomi
