// The search by the game's rules: depth-limited negamax from the side to
// move, with passes, the end of the game counted for the winner, and a
// choice of the static evaluation at its leaves.
#pragma once

#include <cstdint>

#include "engine/board.hpp"

namespace kestomi {

// The static evaluation that a rules search ends its lines in.
enum class Evaluation : std::uint8_t {
  seed,     // the seed's (evaluate.hpp), bit for bit as _kestomi's minimax has it
  learned,  // the learned pattern evaluation, in discs
};

// What the search by the game's rules found. Values are from black's side.
struct GameSearchResult {
  double value = 0.0;  // larger is better for black
  MoveList moves;      // the best moves, in the order examined
  bool exact = false;  // every line the value rests on reached the end of the game
};

// The search by the game's rules from the position of `black`'s and
// `white`'s discs (bit y*8+x; disjoint) with `player` (1 or 2) to move:
// a side without a legal move passes and the line goes on, and a pass does
// not count against the depth; a game that neither side can go on with is
// valued by its final count (the empty squares go to the winner, a margin
// beyond 100000 for the winner, 0 for a draw). `depth` >= 1 searches so
// many moves deep and ends a line in `evaluation`: the seed's bit for bit
// as _kestomi's minimax has it, or the learned one in discs. A leaf whose
// side to move must pass is evaluated for the side that can move. A
// negative `depth` searches every line to its end. The window is always
// the whole line of values.
//
// `moves` holds every move that reaches the value, each one confirmed by a
// search of its own, when `every_best_move`; otherwise only the first.
// Empty when the side to move must pass or the game is over.
//
// The search runs as negamax from the side to move; values cross to
// black's side only here and at the table, whose entries are black's, as
// the AI data file has them. Every value is black's value or its negation,
// so the answers are bit for bit those of a minimax from black's side, -0.0
// and NaNs of edited files included.
//
// Stack: each ply is one frame of the search and one of the node loop that
// holds the candidate array, about 5 KiB together (by -fstack-usage, g++
// -O3), and one frame of the search more for each pass; a pass is followed
// by a move or ends the game, so a line to the end from the start needs
// about 330 KiB of the caller's stack.
//
// Its entries live in rules_table(), keyed as rules_keys.hpp says; an
// entry whose value rests only on finished games is stored with the
// greatest depth, since it holds at every depth, and only such entries
// make a value exact. Without keys (all zero) the table is left alone.
// Cells are the masks' bits only, so any pair of disjoint masks is a
// position; the caller checks that they are, and for the learned
// evaluation that its weights are loaded.
GameSearchResult search_game(std::uint64_t black, std::uint64_t white, std::int32_t player,
                             std::int32_t depth, bool every_best_move, Evaluation evaluation);

}  // namespace kestomi
