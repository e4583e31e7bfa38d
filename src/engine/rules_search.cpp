// Shared by every target's copy of this file, compiled at the baseline.
#include "engine/rules_search.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/board.hpp"
#include "engine/keys_table.hpp"
#include "engine/rules_keys.hpp"
#include "engine/rules_table.hpp"
#include "engine/search.hpp"
#include "engine/target.hpp"
#include "engine/targets.hpp"

// This target's copy from here on.
KESTOMI_TARGET_CODE

#include "engine/evaluate.hpp"
#include "engine/key_parts.hpp"
#include "engine/moves.hpp"
#include "engine/rules_evaluation.hpp"
#include "engine/score_order.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// The depth stored with an entry whose value rests only on lines that
// reached the end of the game: it holds at every depth.
constexpr std::int32_t SURE_DEPTH = std::numeric_limits<std::int32_t>::max();

// A depth for "every line to the end": more plies than a game has.
constexpr std::int32_t FULL_DEPTH = 1 << 20;

// The learned search orders the moves of a node whose children are
// searched at most this many plies deep by the cheap score of
// reply_score, and those of deeper nodes by the learned evaluation of the
// position after each move: on the depth-8 suite over the trained weights
// that took 0.57 M evaluations and 314 k nodes where ordering every node by
// evaluation took 1.35 M and 299 k, and less time than at 1 or 3 plies.
constexpr std::int32_t CHEAP_ORDER_PLIES = 2;

// A move's cheap score from the other side's legal moves after it: the
// fewer replies the better, a corner counting twice.
inline int reply_score(Bits replies) {
  return -(std::popcount(replies) + std::popcount(replies & CORNERS));
}

// A position to search, with what its parent found while scoring the move
// to it: the side to move's legal moves, what the evaluation carries, the
// key and its hash.
template <typename Eval>
struct RulesNode {
  Discs discs;  // own: the side to move
  bool black_to_move;
  Bits moves;
  typename Eval::Carry carry;
  std::uint64_t key;
  std::uint64_t hash;  // RulesTable::hash(key)

  // The same discs with the other side to move, once the side to move has
  // passed: `replies` are the other side's legal moves.
  RulesNode passed(Bits replies, std::uint64_t side_change) const {
    const std::uint64_t passed_key = key ^ side_change;
    return {{discs.opp, discs.own},      !black_to_move, replies, carry, passed_key,
            RulesTable::hash(passed_key)};
  }
};

// One legal move of a node, with what the child's search needs that
// scoring the move found.
template <typename Eval>
struct Candidate {
  std::uint64_t key;
  std::uint64_t hash;
  Bits flips;
  Bits child_moves;
  typename Eval::Carry child;
  std::int32_t square;
};

// Bound kinds seen from the side to move, as the table's (black's) are
// for a black node: for a white node a lower bound on black's value is an
// upper bound on white's.
inline std::uint8_t flag_from_black(std::uint8_t flag, bool black_to_move) {
  if (black_to_move) return flag;
  return flag == LOWER ? UPPER : flag == UPPER ? LOWER : flag;
}

template <bool UseTable, typename Eval>
class RulesSearcher {
 public:
  using Node = RulesNode<Eval>;

  RulesSearcher() : table_(rules_table()) {}

  static Node root(Bits black, Bits white, std::int32_t player, std::uint64_t key) {
    const bool black_to_move = player == BLACK;
    const Discs discs = black_to_move ? Discs{black, white} : Discs{white, black};
    return {
        discs, black_to_move,        legal_moves(discs.own, discs.opp), Eval::start(black, white),
        key,   RulesTable::hash(key)};
  }

  // Whether a node searched `depth` plies deep (not the root, which always
  // is) probes and stores the table. The learned search's frontier nodes
  // do not: their children are leaves, so an entry would save no more than
  // the few evaluations it takes to find the cutoff again, and reaching
  // the entry's memory costs more than that. On the depth-8 suite this
  // took 28 % of the probes, 6 % more evaluations and the same nodes, and
  // 5 to 16 % less processor time (bench/profile_rules.cpp, load 23-26).
  static constexpr bool kept_in_table(std::int32_t depth) {
    return UseTable && (!Eval::REFINED || depth > 1);
  }

  // The value of `node` from its side to move, searched `depth` plies deep
  // in the window (alpha, beta). The root (`Root`) also receives its best
  // list in `root_moves`.
  template <bool Root>
  double search(const Node& node, std::int32_t depth, double alpha, double beta,
                [[maybe_unused]] MoveList* root_moves) {
    tally(g_search_stats.nodes);
    if (depth == 0) return leaf(node);
    if (node.moves == 0) return pass_or_end(node, depth, alpha, beta);

    // The stored bound is judged against the window this node was called
    // with, not the one the probe narrows.
    const double call_alpha = alpha;
    const double call_beta = beta;
    const std::uint64_t unsure_before = unsure_;
    std::uint8_t table_move = RulesEntry::NO_MOVE;
    const bool tabled = UseTable && (Root || kept_in_table(depth));

    if (tabled) {
      tally(g_search_stats.probes);
      // The root always searches, so that every move it names is confirmed
      // (search_game).
      // (The learned search's root still reads its entry's move, which it
      // tries first.)
      RulesEntry entry;
      bool found = false;
      if constexpr (!Root || Eval::REFINED) found = table_.find(node.key, node.hash, entry);
      if (found) table_move = entry.move;
      if (!Root && found && entry.depth >= depth) {
        const double value = from_black(entry.value, node.black_to_move);
        const std::uint8_t flag = flag_from_black(entry.flag, node.black_to_move);
        // An entry whose value rests on a leaf makes this node's value rest
        // on one too, once it answers or narrows.
        const bool unsure_entry = entry.depth != SURE_DEPTH;
        if (flag == EXACT) {
          unsure_ += unsure_entry;
          return value;
        }
        if (flag == LOWER && value > alpha) {
          alpha = value;
          unsure_ += unsure_entry;
        }
        if (flag == UPPER && value < beta) {
          beta = value;
          unsure_ += unsure_entry;
        }
        if (alpha >= beta) return value;
      }
    }

    const std::int32_t child_depth = depth - 1;
    Best best;
    if (child_depth == 0) {
      if constexpr (Eval::REFINED) {
        frontier_in_order(node, alpha, beta, table_move, best);
      } else {
        frontier(node, alpha, beta, best);
      }
    } else {
      interior(node, child_depth, alpha, beta, table_move, best);
    }

    if (tabled) {
      tally(g_search_stats.stores);
      // The bound as black's, with black's order of the two tests: a
      // closed window (which only the confirmation of an edited file's
      // infinite value makes) then stores what minimax from black stored.
      const double v = best.value;
      std::uint8_t flag;
      if (node.black_to_move) {
        flag = v <= call_alpha ? UPPER : v >= call_beta ? LOWER : EXACT;
      } else {
        flag = v >= call_beta ? UPPER : v <= call_alpha ? LOWER : EXACT;
      }
      const std::int32_t stored_depth = unsure_ == unsure_before ? SURE_DEPTH : depth;
      table_.store(node.key, node.hash, from_black(v, node.black_to_move), flag, stored_depth,
                   best.count > 0 ? best.squares[0] : RulesEntry::NO_MOVE);
    }
    if constexpr (Root) {
      root_moves->clear();
      for (std::size_t i = 0; i < best.count; ++i)
        root_moves->push_back(square_of(best.squares[i]));
    }
    return best.value;
  }

  // Whether every value found since the searcher was made rests only on
  // lines that reached the end of the game.
  bool sure() const { return unsure_ == 0; }
  // Makes sure() speak of the searches from here on alone.
  void forget_unsure() { unsure_ = 0; }

  // The position after the side to move plays `s`, one of its legal moves.
  Node child(const Node& node, int s) const {
    const Bits turned = flips(node.discs.own, node.discs.opp, s);
    const Discs discs = node.discs.after(s, turned);
    const std::uint64_t key =
        UseTable ? child_key(keys_, node.key, s, turned, node.black_to_move) : 0;
    return {discs,
            !node.black_to_move,
            legal_moves(discs.own, discs.opp),
            Eval::after(node.carry, node.black_to_move, s, turned),
            key,
            RulesTable::hash(key)};
  }

 private:
  // The best value found so far from the side to move, and the moves that
  // reach it, in the order they were examined.
  struct Best {
    void offer(double v, int s) {
      if (v > value) {
        value = v;
        count = 0;
        squares[count++] = static_cast<std::uint8_t>(s);
      } else if (v == value) {
        squares[count++] = static_cast<std::uint8_t>(s);
      }
    }

    double value = -INF;
    std::size_t count = 0;
    std::array<std::uint8_t, MAX_MOVES> squares;
  };

  // A node at depth 0.
  double leaf(const Node& node) {
    tally(g_search_stats.evaluations);
    Bits own_moves;
    bool over;
    const double v = Eval::leaf(node.discs, node.black_to_move, node.carry, own_moves, over);
    unsure_ += !over;
    return v;
  }

  // A child's value at depth 0 from the side that moves to it, with the
  // child's legal moves; `over` says whether the game ends there.
  [[gnu::always_inline]] static double child_leaf(Discs child, bool child_black_to_move,
                                                  const typename Eval::Carry& carry,
                                                  Bits& own_moves, bool& over) {
    tally(g_search_stats.evaluations);
    return -Eval::leaf(child, child_black_to_move, carry, own_moves, over);
  }

  // A node whose side to move has no legal move: the end of the game, or a
  // pass, which leaves the depth as it is.
  double pass_or_end(const Node& node, std::int32_t depth, double alpha, double beta) {
    const Bits replies = legal_moves(node.discs.opp, node.discs.own);
    if (replies == 0) {
      tally(g_search_stats.evaluations);
      return Eval::final_value(node.discs, node.black_to_move, node.carry);
    }
    return -search<false>(node.passed(replies, keys_.side_change), depth, -beta, -alpha, nullptr);
  }

  Node after(const Node& node, const Candidate<Eval>& move) const {
    return {node.discs.after(move.square, move.flips),
            !node.black_to_move,
            move.child_moves,
            move.child,
            move.key,
            move.hash};
  }

  // A node whose children are searched: the candidates by score, best
  // first, those of equal score in row-major order (a stable sort), then
  // searched in that order until a cutoff. Each child's bucket is asked
  // for as soon as its key is known, so that the child's probe rarely
  // waits on memory.
  void interior(const Node& node, std::int32_t child_depth, double alpha, double beta,
                [[maybe_unused]] std::uint8_t table_move, Best& best) {
    const bool black_to_move = node.black_to_move;
    std::array<Candidate<Eval>, MAX_MOVES> candidates;
    Scores scores;    // the candidates' scores, in row-major order
    MoveOrder order;  // candidates by score, best first
    int count = 0;
    for (Bits rest = node.moves; rest != 0; rest &= rest - 1) {
      const int s = std::countr_zero(rest);
      Candidate<Eval>& move = candidates[count++];
      move.square = s;
      move.flips = flips(node.discs.own, node.discs.opp, s);
      move.key = 0;
      move.hash = 0;
      if (kept_in_table(child_depth)) {
        move.key = child_key(keys_, node.key, s, move.flips, black_to_move);
        move.hash = RulesTable::hash(move.key);
        table_.prefetch(move.hash);
      }
    }
    const bool only_move = count == 1;
    for (int i = 0; i < count; ++i) {
      Candidate<Eval>& move = candidates[i];
      const int s = move.square;
      move.child = Eval::after(node.carry, black_to_move, s, move.flips);
      const Discs child = node.discs.after(s, move.flips);
      if (only_move) {
        // Nothing to order, so no score: only the opponent's moves after it
        // (none on a full board).
        scores[i] = 0.0;
        move.child_moves =
            (child.own | child.opp) == ~Bits{0} ? 0 : legal_moves(child.own, child.opp);
      } else if (Eval::REFINED && child_depth <= CHEAP_ORDER_PLIES) {
        move.child_moves = legal_moves(child.own, child.opp);
        scores[i] = reply_score(move.child_moves);
      } else {
        bool over;
        scores[i] = child_leaf(child, !black_to_move, move.child, move.child_moves, over);
      }
    }
    if constexpr (Eval::REFINED) {
      // The table's move first: the best of an earlier search.
      for (int i = 0; i < count; ++i) {
        if (candidates[i].square == table_move) scores[i] = INF;
      }
    }
    order_by_score<true>(scores, count, order);

    for (int i = 0; i < count; ++i) {
      const Candidate<Eval>& move = candidates[order[i]];
      const Node next = after(node, move);
      double v;
      if (!Eval::REFINED || i == 0) {
        v = -search<false>(next, child_depth, -beta, -alpha, nullptr);
      } else {
        // Principal variation search: a later move is first only tested
        // for beating the best so far, in the narrowest window above it,
        // and searched in the window only when it does.
        v = -search<false>(next, child_depth, -std::nextafter(alpha, INF), -alpha, nullptr);
        if (v > alpha && v < beta) v = -search<false>(next, child_depth, -beta, -v, nullptr);
      }
      best.offer(v, move.square);
      if (v > alpha) alpha = v;
      if (alpha >= beta) break;
    }
  }

  // A node whose children are at depth 0. Such a child would evaluate the
  // very position its candidate's score was taken from, so its value is
  // that score, and the search over the sorted candidates comes down to
  // this: the first of the best-scoring candidates (in row-major order)
  // moves the window; if that closes it, the node stops there; if not,
  // every other candidate of the same score follows, and nothing after
  // them moves the window again. So one pass in row-major order finds the
  // best score, without sorting, and a second one the moves that reach it;
  // neither branches on a score.
  void frontier(const Node& node, double alpha, double beta, Best& best) {
    std::array<double, MAX_MOVES> scores;
    double top = -INF;
    int count = 0;
    // Every child that is no finished game counts, more than the ones the
    // window stops at, which errs on the sure side.
    bool all_over = true;
    for (Bits rest = node.moves; rest != 0; rest &= rest - 1) {
      const int s = std::countr_zero(rest);
      const Bits turned = flips(node.discs.own, node.discs.opp, s);
      Bits child_moves;
      bool over;
      const double v =
          child_leaf(node.discs.after(s, turned), !node.black_to_move,
                     Eval::after(node.carry, node.black_to_move, s, turned), child_moves, over);
      all_over &= over;
      scores[count++] = v;
      top = v > top ? v : top;
    }
    unsure_ += !all_over;
    best.value = top;
    best.count = 0;
    int i = 0;
    for (Bits rest = node.moves; rest != 0; rest &= rest - 1) {
      best.squares[best.count] = static_cast<std::uint8_t>(std::countr_zero(rest));
      best.count += scores[i++] == top;
    }
    if (top > alpha) alpha = top;
    if (alpha >= beta) best.count = 1;
  }

  // The learned search's node whose children are at depth 0: an
  // evaluation costs far more than the seed's, so the children are tried
  // in the order of a cheap score (the table's move first, then the moves
  // that leave the other side the fewest replies, a corner reply counting
  // twice) and evaluated one at a time until one reaches beta.
  void frontier_in_order(const Node& node, double alpha, double beta, std::uint8_t table_move,
                         Best& best) {
    std::array<Discs, MAX_MOVES> children;
    // Each child's score above its number, so that the greatest rank is the
    // best score's first child in row-major order.
    std::array<std::int32_t, MAX_MOVES> ranks;
    std::array<std::uint8_t, MAX_MOVES> squares;
    int count = 0;
    for (Bits rest = node.moves; rest != 0; rest &= rest - 1) {
      const int s = std::countr_zero(rest);
      const Discs discs = node.discs.after(s, flips(node.discs.own, node.discs.opp, s));
      const int score = s == table_move ? 1 << 20 : reply_score(legal_moves(discs.own, discs.opp));
      children[count] = discs;
      squares[count] = static_cast<std::uint8_t>(s);
      ranks[count] = score * MAX_MOVES + (MAX_MOVES - 1 - count);
      ++count;
    }
    bool all_over = true;
    for (int tried = 0; tried < count; ++tried) {
      // Most nodes stop after a child or two, so the next is picked, not
      // the whole list sorted.
      int pick = 0;
      for (int i = 1; i < count; ++i) pick = ranks[i] > ranks[pick] ? i : pick;
      ranks[pick] = std::numeric_limits<std::int32_t>::min();
      Bits child_moves;
      bool over;
      const double v = child_leaf(children[pick], !node.black_to_move, {}, child_moves, over);
      all_over &= over;
      best.offer(v, squares[pick]);
      if (v > alpha) alpha = v;
      if (alpha >= beta) break;
    }
    unsure_ += !all_over;
  }

  RulesTable& table_;
  KeyParts keys_;
  // How many values the search has taken from a leaf that is no finished
  // game, or from an entry that rests on one.
  std::uint64_t unsure_ = 0;
};

template <bool UseTable, typename Eval>
GameSearchResult search_with(Bits black, Bits white, std::int32_t player, std::int32_t depth,
                             bool every_best_move) {
  using Searcher = RulesSearcher<UseTable, Eval>;
  const std::uint64_t key =
      UseTable ? position_key(black, white, player) ^ rules_key_salt(Eval::KIND) : 0;
  const typename Searcher::Node root = Searcher::root(black, white, player, key);
  Searcher searcher;
  const std::int32_t d = depth < 0 ? FULL_DEPTH : depth;
  GameSearchResult result;
  if constexpr (UseTable && Eval::REFINED) {
    // The learned search deepens by two plies at a time to the depth, so
    // that each step orders the next by the table's moves: the depth-8
    // suite over the trained weights so took 27 % fewer nodes from an empty
    // table, and 1.6 % more when the depths before it were searched
    // already, as the engine deepens. The value is the last step's, and so
    // is its exactness.
    if (d < FULL_DEPTH) {
      MoveList ignored;
      for (std::int32_t step = 2 - d % 2; step < d; step += 2) {
        searcher.template search<true>(root, step, -INF, INF, &ignored);
      }
      searcher.forget_unsure();
    }
  }
  const double v = searcher.template search<true>(root, d, -INF, INF, &result.moves);
  result.value = from_black(v, root.black_to_move);
  // The learned search values from the side to move, so an even position
  // with white to move would read -0.0 from black's side: 0.0 it is. (The
  // seed's values come from black's side and keep their sign bit as
  // minimax from black has it.)
  if constexpr (Eval::KIND == Evaluation::learned) result.value += 0.0;
  result.exact = searcher.sure();
  if (!every_best_move || result.moves.size() < 2) return result;

  // The first move that reached the value was searched in a window that
  // held it, so its value is exact. A later one only failed to do better:
  // each is searched again in the narrowest window below the value, and
  // stays only if it reaches it.
  const double alpha = std::nextafter(v, -INF);
  MoveList confirmed{result.moves.front()};
  for (std::size_t i = 1; i < result.moves.size(); ++i) {
    const Square m = result.moves[i];
    const typename Searcher::Node child = searcher.child(root, square_index(m.x, m.y));
    const double w = -searcher.template search<false>(child, d - 1, -v, -alpha, nullptr);
    if (w >= v) confirmed.push_back(m);
  }
  result.moves = std::move(confirmed);
  return result;
}

template <typename Eval>
GameSearchResult search_by(Bits black, Bits white, std::int32_t player, std::int32_t depth,
                           bool every_best_move) {
  if (keys_are_zero())
    return search_with<false, Eval>(black, white, player, depth, every_best_move);
  rules_table().make();
  return search_with<true, Eval>(black, white, player, depth, every_best_move);
}

GameSearchResult search_game_root(Bits black, Bits white, std::int32_t player, std::int32_t depth,
                                  bool every_best_move, Evaluation evaluation) {
  if (evaluation == Evaluation::learned) {
    return search_by<LearnedPatterns>(black, white, player, depth, every_best_move);
  }
  return search_by<SeedEvaluation>(black, white, player, depth, every_best_move);
}

}  // namespace

const RulesCode& rules_code() {
  static constexpr RulesCode code{&search_game_root};
  return code;
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
