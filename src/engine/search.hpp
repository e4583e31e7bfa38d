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

// What the search by the game's rules found.
struct GameSearchResult {
  double value = 0.0;  // larger is better for black
  MoveList moves;      // the best moves, in the order examined
  bool exact = false;  // every line the value rests on reached the end of the game
};

// The search by the game's rules from the position of `black`'s and
// `white`'s discs (bit y*8+x; disjoint) with `player` (1 or 2) to move:
// a side without a legal move passes and the line goes on, and a pass does
// not count against the depth; a game that neither side can go on with is
// valued by final_count_value (the empty squares go to the winner, a
// margin beyond 100000 for the winner, 0 for a draw). `depth` >= 1 searches
// so many moves deep and ends a line in the seed's evaluation, bit for bit
// as minimax has it; a leaf whose side to move must pass is evaluated for
// the side that can move. A negative `depth` searches every line to its
// end. The window is always the whole line of values.
//
// `moves` holds every move that reaches the value, each one confirmed by a
// search of its own, when `every_best_move`; otherwise only the first.
// Empty when the side to move must pass or the game is over.
//
// Stack: as minimax's, and one frame of the search more for each pass. A
// pass is followed by a move or ends the game, so a line holds at most one
// pass more than it holds moves: under twice minimax's need.
//
// Its entries in `tt` are keyed by game_position_key, apart from
// minimax's; an entry whose value rests only on finished games is stored
// with the greatest depth, since it holds at every depth, and only such
// entries make a value exact. Cells are the masks' bits only, so any pair
// of disjoint masks is a position; the caller checks that they are.
GameSearchResult search_game(std::uint64_t black, std::uint64_t white, std::int32_t player,
                             std::int32_t depth, bool every_best_move);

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

}  // namespace kestomi
