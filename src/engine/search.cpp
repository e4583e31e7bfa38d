// Shared by every target's copy of this file, compiled at the baseline.
#include "engine/search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "engine/board.hpp"
#include "engine/keys_table.hpp"
#include "engine/target.hpp"
#include "engine/targets.hpp"

// This target's copy from here on.
KESTOMI_TARGET_CODE

#include "engine/evaluate.hpp"
#include "engine/key_parts.hpp"
#include "engine/moves.hpp"
#include "engine/node.hpp"
#include "engine/score_order.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// The static value of `discs` with the side `black_to_move` names to move.
[[gnu::always_inline]] inline double evaluate_for(Discs discs, bool black_to_move, Material m,
                                                  std::int32_t side) {
  tally(g_search_stats.evaluations);
  return black_to_move ? evaluate(discs.own, discs.opp, m, side)
                       : evaluate(discs.opp, discs.own, m, side);
}

// The same, also giving the legal moves of the side to move.
[[gnu::always_inline]] inline double evaluate_for(Discs discs, bool black_to_move, Material m,
                                                  std::int32_t side, Bits& own_moves) {
  tally(g_search_stats.evaluations);
  const BothMoves moves =
      black_to_move ? both_moves(discs.own, discs.opp) : both_moves(discs.opp, discs.own);
  own_moves = black_to_move ? moves.black : moves.white;
  return evaluate(m, side, moves);
}

// Whether an entry's moves can stand as the answer of a root with these
// legal moves: a non-empty list of distinct legal moves. Every entry the
// search stores passes; a damaged or edited file's entry may not, and the
// root then searches instead of handing its squares to the caller.
bool answers_root(const TTMoves& moves, Bits legal) {
  if (moves.empty()) return false;
  Bits seen = 0;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const Square m = moves[i];
    if (!on_board(m.x, m.y)) return false;
    const Bits bit = square_bit(square_index(m.x, m.y));
    if ((legal & bit) == 0 || (seen & bit) != 0) return false;
    seen |= bit;
  }
  return true;
}

// A side without a legal move ends the line, and the evaluation's no-move
// form values it as a finished game (the rule of minimax, which its callers
// rely on). The search by the game's rules is rules_search.cpp's.
template <bool UseTable>
class Searcher {
 public:
  // The value of `node` searched `depth` plies deep in the window (alpha,
  // beta). The root (`Root`) also receives its best list in `root_moves`.
  template <bool Root>
  double search(const Node& node, std::int32_t depth, double alpha, double beta,
                [[maybe_unused]] MoveList* root_moves) {
    tally(g_search_stats.nodes);
    if (depth == 0) return leaf(node);

    // The stored bound is judged against the window this node was called
    // with, not the one the probe narrows.
    const double call_alpha = alpha;
    const double call_beta = beta;

    TranspositionTable::Writer writer;
    if constexpr (UseTable) {
      tally(g_search_stats.probes);
      const TranspositionTable::Probe probe = tt.probe(node.key, node.hash);
      writer = probe.writer;
      bool found = probe.found;
      const TTRecord& entry = probe.entry;
      // At the root an entry that fails the check counts as a miss; the
      // store below then overwrites it.
      if constexpr (Root) {
        if (found && !answers_root(tt.entry_of(entry).moves, node.moves)) found = false;
      }
      if (found && entry.depth >= depth) {
        if (entry.flag == EXACT) return answer<Root>(entry, root_moves);
        if (entry.flag == LOWER && entry.value > alpha) alpha = entry.value;
        if (entry.flag == UPPER && entry.value < beta) beta = entry.value;
        if (alpha >= beta) return answer<Root>(entry, root_moves);
      }
    }

    if (node.moves == 0) {
      tally(g_search_stats.evaluations);
      return no_move_value(node.material);
    }

    // The smallest depth stays put instead of wrapping round to a positive one.
    const std::int32_t child_depth =
        depth == std::numeric_limits<std::int32_t>::min() ? depth : depth - 1;

    Best best(node.black_to_move);
    if (child_depth == 0) {
      frontier(node, alpha, beta, best);
    } else {
      interior(node, child_depth, alpha, beta, best);
    }

    if constexpr (UseTable) {
      tally(g_search_stats.stores);
      const std::uint8_t flag = best.value <= call_alpha  ? UPPER
                                : best.value >= call_beta ? LOWER
                                                          : EXACT;
      writer.store(best.value, flag, depth, best.squares.data(), best.count);
    }
    if constexpr (Root) {
      root_moves->clear();
      for (std::size_t i = 0; i < best.count; ++i)
        root_moves->push_back(square_of(best.squares[i]));
    }
    return best.value;
  }

 private:
  // The best value found so far and the moves that reach it, in the order
  // they were examined.
  struct Best {
    explicit Best(bool maximising) : maximising(maximising), value(maximising ? -INF : INF) {}

    void offer(double v, int s) {
      if (maximising ? v > value : v < value) {
        value = v;
        count = 0;
        squares[count++] = static_cast<std::uint8_t>(s);
      } else if (v == value) {
        squares[count++] = static_cast<std::uint8_t>(s);
      }
    }

    bool maximising;
    double value;
    std::size_t count = 0;
    std::array<std::uint8_t, MAX_MOVES> squares;
  };

  // A node at depth 0.
  double leaf(const Node& node) {
    return evaluate_for(node.discs, node.black_to_move, node.material, node.player());
  }

  // A child's value at depth 0 as the node scores it, with the child's
  // legal moves.
  [[gnu::always_inline]] static double child_leaf(Discs child, bool black_to_move, Material m,
                                                  Bits& own_moves) {
    return evaluate_for(child, black_to_move, m, black_to_move ? BLACK : WHITE, own_moves);
  }

  // Moves the running window to v; true when it has closed (a cutoff).
  static bool narrow(bool black_to_move, double v, double& alpha, double& beta) {
    if (black_to_move) {
      if (v > alpha) alpha = v;
    } else {
      if (v < beta) beta = v;
    }
    return alpha >= beta;
  }

  // A node whose children are searched: the candidates by score, best
  // first, those of equal score in row-major order (a stable sort), then
  // searched in that order until a cutoff.
  // Each child's index slot is asked for as soon as its key is known, so
  // that the child's probe rarely waits on memory. (Asking for the record
  // too would mean reading the slot before it has come: that wait cost
  // more than the record's.)
  void interior(const Node& node, std::int32_t child_depth, double alpha, double beta, Best& best) {
    const bool black_to_move = node.black_to_move;
    std::array<MoveCandidate, MAX_MOVES> candidates;
    Scores scores;    // the candidates' scores, in row-major order
    MoveOrder order;  // candidates by score, best first
    int count = 0;
    // First every move's flips and key, asking for each child's index slot,
    // so that the slots come in while the moves are scored.
    for (Bits rest = node.moves; rest != 0; rest &= rest - 1) {
      const int s = std::countr_zero(rest);
      MoveCandidate& move = candidates[count++];
      move.square = s;
      move.flips = flips(node.discs.own, node.discs.opp, s);
      move.key = 0;
      move.hash = 0;
      if constexpr (UseTable) {
        move.key = child_key(keys_, node.key, s, move.flips, black_to_move);
        move.hash = TranspositionTable::hash(move.key);
        tt.prefetch_slot(move.hash);
      }
    }
    const bool only_move = count == 1;
    for (int i = 0; i < count; ++i) {
      MoveCandidate& move = candidates[i];
      const int s = move.square;
      move.child = after_move(node.material, black_to_move, s, move.flips);
      const Discs child = node.discs.after(s, move.flips);
      if (only_move) {
        // Nothing to order, so no score: only the opponent's moves after it
        // (none on a full board).
        scores[i] = 0.0;
        move.child_moves =
            (child.own | child.opp) == ~Bits{0} ? 0 : legal_moves(child.own, child.opp);
      } else {
        scores[i] = child_leaf(child, !black_to_move, move.child, move.child_moves);
      }
    }
    if (black_to_move) {
      order_by_score<true>(scores, count, order);
    } else {
      order_by_score<false>(scores, count, order);
    }

    for (int i = 0; i < count; ++i) {
      const MoveCandidate& move = candidates[order[i]];
      const double v = search<false>(node.after(move), child_depth, alpha, beta, nullptr);
      best.offer(v, move.square);
      if (narrow(black_to_move, v, alpha, beta)) break;
    }
  }

  // A node whose children are at depth 0. Such a child would evaluate the
  // very position its candidate's score was taken from, for the same side,
  // so its value is that score, and the search over the sorted candidates
  // comes down to this: the first of the best-scoring candidates (in
  // row-major order) moves the window; if that closes it, the node stops
  // there; if not, every other candidate of the same score follows, and
  // nothing after them moves the window again. So one pass in row-major
  // order finds the best score, without sorting, and a second one the
  // moves that reach it; neither branches on a score.
  void frontier(const Node& node, double alpha, double beta, Best& best) {
    if (node.black_to_move) {
      frontier_for<true>(node, alpha, beta, best);
    } else {
      frontier_for<false>(node, alpha, beta, best);
    }
  }

  template <bool BlackToMove>
  void frontier_for(const Node& node, double alpha, double beta, Best& best) {
    std::array<double, MAX_MOVES> scores;
    double top = BlackToMove ? -INF : INF;
    int count = 0;
    for (Bits rest = node.moves; rest != 0; rest &= rest - 1) {
      const int s = std::countr_zero(rest);
      const Bits turned = flips(node.discs.own, node.discs.opp, s);
      Bits child_moves;
      const double v = child_leaf(node.discs.after(s, turned), !BlackToMove,
                                  after_move(node.material, BlackToMove, s, turned), child_moves);
      scores[count++] = v;
      top = BlackToMove ? (v > top ? v : top) : (v < top ? v : top);
    }
    best.value = top;
    best.count = 0;
    int i = 0;
    for (Bits rest = node.moves; rest != 0; rest &= rest - 1) {
      best.squares[best.count] = static_cast<std::uint8_t>(std::countr_zero(rest));
      best.count += scores[i++] == top;
    }
    if (narrow(BlackToMove, top, alpha, beta)) best.count = 1;
  }

  // A table hit: its value, and at the root a copy of its moves.
  template <bool Root>
  double answer(const TTRecord& found, [[maybe_unused]] MoveList* root_moves) const {
    if constexpr (Root) *root_moves = tt.moves_of(found);
    return found.value;
  }

  KeyParts keys_;
};

SearchResult search_root(const Board& board, std::int32_t player, std::int32_t depth, double alpha,
                         double beta, std::uint64_t key) {
  const Node root = Node::of_board(board, player, key);
  SearchResult result;
  if (keys_are_zero()) {
    result.value = Searcher<false>().search<true>(root, depth, alpha, beta, &result.moves);
  } else {
    result.value = Searcher<true>().search<true>(root, depth, alpha, beta, &result.moves);
  }
  return result;
}

Bits legal_moves_of(Bits own, Bits opp) { return legal_moves(own, opp); }
Bits flips_of(Bits own, Bits opp, int s) { return flips(own, opp, s); }
double evaluate_board(const Board& board, std::int32_t side) { return evaluate(board, side); }

}  // namespace

const TargetCode& target_code() {
  static constexpr TargetCode code{&search_root, &evaluate_board, &legal_moves_of, &flips_of};
  return code;
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
