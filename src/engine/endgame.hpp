// The exact endgame solver: the value of a position under perfect play to
// the end of the game, by the game's rules (a side without a legal move
// passes; the game ends when neither side can move, and its value is the
// final disc difference with the empty squares counted for the winner), and
// every move that reaches it.
#pragma once

#include <cstdint>
#include <vector>

namespace kestomi {

struct ExactSolve {
  std::vector<int> moves;   // every best move (square y * 8 + x), in search order;
                            // empty when the side to move must pass or the game is over
  int discs = 0;            // the final disc difference from black's side
  std::uint64_t nodes = 0;  // positions searched, by all threads together
};

// Solves the position with black's discs `black`, white's `white` and
// `player` (1 black, 2 white) to move, on `threads` threads (1 or more; the
// calling thread is one of them). The discs must not overlap. Runs in the
// best copy of the hot code that the processor has (targets.hpp).
ExactSolve solve_exact(std::uint64_t black, std::uint64_t white, std::int32_t player, int threads);

// The entry point of one copy of the solver, with the side to move's discs
// first; the value is seen from the side to move.
struct EndgameCode {
  ExactSolve (*solve)(std::uint64_t own, std::uint64_t opp, int threads);
  // The discs of `discs` that no move can ever turn, on a board whose
  // occupied squares are `occupied` (stability.hpp), for the tests.
  std::uint64_t (*stable_discs)(std::uint64_t discs, std::uint64_t occupied);
};

}  // namespace kestomi
