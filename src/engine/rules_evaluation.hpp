// The evaluations a rules search can end its lines in, as policies that
// the search is compiled for (rules_search.cpp): what a position carries
// from a node to its children for its evaluation, and the value of a leaf
// and of a finished game, from the side to move. Hot code: compiled once
// per instruction-set target (target.hpp).
#pragma once

#include <bit>
#include <cstdint>

#include "engine/bitboard.hpp"
#include "engine/evaluate.hpp"
#include "engine/moves.hpp"
#include "engine/pattern_eval.hpp"
#include "engine/rules_search.hpp"
#include "engine/target.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

// A value from black's side seen from the side to move, and back: the
// same change of sign, exact for every double.
[[gnu::always_inline]] inline double from_black(double value, bool black_to_move) {
  return black_to_move ? value : -value;
}

// The final count from the side to move, as final_count_value has it from
// black's: the empty squares go to the winner, whose margin lies beyond
// 100000; 0 for a draw.
inline double final_count_for(Bits own, Bits opp) {
  const int own_count = std::popcount(own);
  const int opp_count = std::popcount(opp);
  if (own_count > opp_count) return static_cast<double>(SQUARE_COUNT - 2 * opp_count) + 100000.0;
  if (own_count < opp_count) return -static_cast<double>(SQUARE_COUNT - 2 * own_count) - 100000.0;
  return 0.0;
}

// The seed's evaluation, worked out from black's side as _kestomi's minimax
// does and seen from the side to move by a change of sign: every value of
// the search is then black's or its negation, bit for bit.
struct SeedEvaluation {
  static constexpr Evaluation KIND = Evaluation::seed;
  // Move ordering and null windows of the learned search's kind would
  // change the order in which moves are examined, which this search's
  // answers keep as they always were.
  static constexpr bool REFINED = false;

  using Carry = Material;  // the counts and weights, updated move by move
  static Carry start(Bits black, Bits white) { return material(black, white); }
  [[gnu::always_inline]] static Carry after(const Carry& m, bool black_moves, int s, Bits turned) {
    return after_move(m, black_moves, s, turned);
  }

  // The value of a position searched no deeper, from its side to move
  // (`discs.own`, black when `black_to_move`); also that side's legal moves,
  // and whether the game is over there (the value is then its final count).
  [[gnu::always_inline]] static double leaf(Discs discs, bool black_to_move, const Carry& m,
                                            Bits& own_moves, bool& over) {
    const BothMoves moves =
        black_to_move ? both_moves(discs.own, discs.opp) : both_moves(discs.opp, discs.own);
    own_moves = black_to_move ? moves.black : moves.white;
    over = (moves.black | moves.white) == 0;
    // Side 0 never takes the no-move form: for a side that can move it is
    // the same value, bit for bit.
    return from_black(over ? final_count_value(m) : evaluate(m, 0, moves), black_to_move);
  }

  static double final_value(Discs, bool black_to_move, const Carry& m) {
    return from_black(final_count_value(m), black_to_move);
  }
};

// A learned evaluation in discs from the side to move:
// `Estimate::value(own, opp, own_moves, opp_moves)` in 1/Estimate::SCALE
// discs. Its search orders moves and searches with null windows
// (rules_search.cpp).
template <typename Estimate>
struct LearnedEvaluation {
  static constexpr Evaluation KIND = Evaluation::learned;
  static constexpr bool REFINED = true;

  struct Carry {};  // the estimate reads the discs alone
  static Carry start(Bits, Bits) { return {}; }
  [[gnu::always_inline]] static Carry after(const Carry&, bool, int, Bits) { return {}; }

  [[gnu::always_inline]] static double estimate(Bits own, Bits opp, Bits own_moves,
                                                Bits opp_moves) {
    return static_cast<double>(Estimate::value(own, opp, own_moves, opp_moves)) / Estimate::SCALE;
  }

  // Both sides' moves at once, which the evaluation counts too.
  [[gnu::always_inline]] static double leaf(Discs discs, bool, const Carry&, Bits& own_moves,
                                            bool& over) {
    const BothMoves moves = both_moves(discs.own, discs.opp);  // .black: own's
    own_moves = moves.black;
    over = false;
    if (moves.black != 0) return estimate(discs.own, discs.opp, moves.black, moves.white);
    // The side to move must pass: the position as the other side sees it.
    if (moves.white != 0) return -estimate(discs.opp, discs.own, moves.white, moves.black);
    over = true;
    return final_count_for(discs.own, discs.opp);
  }

  static double final_value(Discs discs, bool, const Carry&) {
    return final_count_for(discs.own, discs.opp);
  }
};

// The learned pattern evaluation (pattern_eval.hpp), its weights loaded.
struct PatternEstimate {
  static constexpr std::int32_t SCALE = EVAL_SCALE;
  [[gnu::always_inline]] static std::int32_t value(Bits own, Bits opp, Bits own_moves,
                                                   Bits opp_moves) {
    return learned_evaluation(own, opp, own_moves, opp_moves);
  }
};

using LearnedPatterns = LearnedEvaluation<PatternEstimate>;

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
