// Shared by every target's copy of this file, compiled at the baseline.
#include "engine/search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/board.hpp"
#include "engine/keys_table.hpp"
#include "engine/target.hpp"
#include "engine/targets.hpp"

// This target's copy from here on.
KESTOMI_TARGET_CODE

#include "engine/evaluate.hpp"
#include "engine/moves.hpp"
#include "engine/node.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

#ifdef KESTOMI_SEARCH_STATS
constexpr bool KEEP_STATS = true;
#else
constexpr bool KEEP_STATS = false;
#endif

inline void tally(std::uint64_t& counter) {
  if constexpr (KEEP_STATS) ++counter;
}

// A position has at most one legal move per empty square.
constexpr int MAX_MOVES = SQUARE_COUNT;

// The key parts one move XORs in, gathered once per call of minimax.
struct KeyParts {
  const std::uint64_t* placed[2];                              // [0] a black disc, [1] a white disc
  alignas(64) std::array<std::uint64_t, SQUARE_COUNT> turned;  // a disc that changes colour
  std::uint64_t side_change;

  KeyParts()
      : placed{g_zob_b.data(), g_zob_w.data()},
        turned{},
        side_change(g_zob_player_b ^ g_zob_player_w) {
    for (int s = 0; s < SQUARE_COUNT; ++s) turned[s] = g_zob_b[s] ^ g_zob_w[s];
  }
};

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

template <bool UseTable>
class Searcher {
 public:
  // The value of `node` searched `depth` plies deep in the window (alpha,
  // beta). `root_moves`, given at the root only, receives the best list of
  // this node.
  double search(const Node& node, std::int32_t depth, double alpha, double beta,
                MoveList* root_moves) {
    tally(g_search_stats.nodes);
    if (depth == 0) {
      return evaluate_for(node.discs, node.black_to_move, node.material, node.player());
    }

    // The stored bound is judged against the window this node was called
    // with, not the one the probe narrows.
    const double call_alpha = alpha;
    const double call_beta = beta;

    TranspositionTable::Writer writer;
    if constexpr (UseTable) {
      tally(g_search_stats.probes);
      TranspositionTable::Probe probe = tt.probe(node.key, node.hash);
      writer = probe.writer;
      const TTRecord* found = probe.found;
      // At the root an entry that fails the check counts as a miss; the
      // store below then overwrites it.
      if (found != nullptr && root_moves != nullptr &&
          !answers_root(tt.entry_of(*found).moves, node.moves)) {
        found = nullptr;
      }
      if (found != nullptr && found->depth >= depth) {
        if (found->flag == EXACT) return answer(*found, root_moves);
        if (found->flag == LOWER && found->value > alpha) alpha = found->value;
        if (found->flag == UPPER && found->value < beta) beta = found->value;
        if (alpha >= beta) return answer(*found, root_moves);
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
    if (root_moves != nullptr) {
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
    const std::int32_t other = black_to_move ? WHITE : BLACK;
    std::array<MoveCandidate, MAX_MOVES> candidates;
    Scores scores;                              // the candidates' scores, in row-major order
    std::array<std::uint8_t, MAX_MOVES> order;  // candidates by score, best first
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
        move.key = child_key(node.key, s, move.flips, black_to_move);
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
        scores[i] = evaluate_for(child, !black_to_move, move.child, other, move.child_moves);
      }
    }
    if (black_to_move) {
      order_by_score<true>(scores, count, order);
    } else {
      order_by_score<false>(scores, count, order);
    }

    for (int i = 0; i < count; ++i) {
      const MoveCandidate& move = candidates[order[i]];
      const double v = search(node.after(move), child_depth, alpha, beta, nullptr);
      best.offer(v, move.square);
      if (narrow(black_to_move, v, alpha, beta)) break;
    }
  }

  // The scores of a node's candidates, with room for a vector's worth
  // of padding behind the last one.
  using Scores = std::array<double, MAX_MOVES + 8>;

#if defined(__AVX512F__) || defined(__AVX2__)
  // A vector's worth of scores from `others` against `score`: bit j of
  // `better` says that score j is better, bit j of `same` that it is equal.
  struct ScoreMasks {
    unsigned better;
    unsigned same;
  };
#if defined(__AVX512F__)
  static constexpr int SCORE_LANES = 8;
  template <bool Maximising>
  static ScoreMasks compare_scores(const double* others, double score) {
    const __m512d many = _mm512_loadu_pd(others);
    const __m512d one = _mm512_set1_pd(score);
    return {_mm512_cmp_pd_mask(many, one, Maximising ? _CMP_GT_OQ : _CMP_LT_OQ),
            _mm512_cmp_pd_mask(many, one, _CMP_EQ_OQ)};
  }
#else
  static constexpr int SCORE_LANES = 4;
  template <bool Maximising>
  static ScoreMasks compare_scores(const double* others, double score) {
    const __m256d many = _mm256_loadu_pd(others);
    const __m256d one = _mm256_set1_pd(score);
    return {static_cast<unsigned>(
                _mm256_movemask_pd(_mm256_cmp_pd(many, one, Maximising ? _CMP_GT_OQ : _CMP_LT_OQ))),
            static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(many, one, _CMP_EQ_OQ)))};
  }
#endif
#endif

  // `order` becomes the candidates' numbers by score, best first (highest
  // for black), candidates of equal score in row-major order: the order in
  // which a stable sort puts them. Each candidate's place is the number of
  // those that score better, and of the earlier ones that score the same;
  // with 256-bit or 512-bit registers that takes no branch on a score.
  template <bool Maximising>
  static void order_by_score(Scores& scores, int count,
                             std::array<std::uint8_t, MAX_MOVES>& order) {
    if (count <= 2) {  // most nodes near the end of the game
      const bool swap = count == 2 && (Maximising ? scores[1] > scores[0] : scores[1] < scores[0]);
      order[0] = swap;
      order[1] = !swap;
      return;
    }
#if defined(__AVX512F__) || defined(__AVX2__)
    // Padding scores no better and never equal.
    std::fill_n(&scores[count], SCORE_LANES, Maximising ? -INF : INF);
    for (int i = 0; i < count; ++i) {
      int place = 0;
      for (int block = 0; block < count; block += SCORE_LANES) {
        const ScoreMasks masks = compare_scores<Maximising>(&scores[block], scores[i]);
        const unsigned earlier = (1u << std::clamp(i - block, 0, SCORE_LANES)) - 1;
        place += std::popcount(masks.better | (masks.same & earlier));
      }
      order[place] = static_cast<std::uint8_t>(i);
    }
#else
    for (int i = 0; i < count; ++i) {
      int at = i;
      while (at > 0 &&
             (Maximising ? scores[i] > scores[order[at - 1]] : scores[i] < scores[order[at - 1]])) {
        order[at] = order[at - 1];
        --at;
      }
      order[at] = static_cast<std::uint8_t>(i);
    }
#endif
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
    constexpr std::int32_t other = BlackToMove ? WHITE : BLACK;
    std::array<double, MAX_MOVES> scores;
    double top = BlackToMove ? -INF : INF;
    int count = 0;
    for (Bits rest = node.moves; rest != 0; rest &= rest - 1) {
      const int s = std::countr_zero(rest);
      const Bits turned = flips(node.discs.own, node.discs.opp, s);
      const double v = evaluate_for(node.discs.after(s, turned), !BlackToMove,
                                    after_move(node.material, BlackToMove, s, turned), other);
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

  std::uint64_t child_key(std::uint64_t key, int s, Bits turned, bool black_to_move) const {
    key ^= keys_.placed[black_to_move ? 0 : 1][s] ^ keys_.side_change;
#if defined(__AVX512F__)
    // The turned discs' parts eight squares at a time, each row of the
    // board masking its eight parts in: no branch on how many there are.
    __m512i parts = _mm512_maskz_load_epi64(static_cast<__mmask8>(turned), keys_.turned.data());
    for (int row = 1; row < BOARD_SIZE; ++row) {
      parts = _mm512_mask_xor_epi64(parts, static_cast<__mmask8>(turned >> (8 * row)), parts,
                                    _mm512_load_epi64(keys_.turned.data() + 8 * row));
    }
    const __m256i half =
        _mm256_xor_si256(_mm512_castsi512_si256(parts), _mm512_extracti64x4_epi64(parts, 1));
    const __m128i quarter =
        _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    return key ^ static_cast<std::uint64_t>(_mm_cvtsi128_si64(quarter)) ^
           static_cast<std::uint64_t>(_mm_extract_epi64(quarter, 1));
#else
    for (; turned != 0; turned &= turned - 1) key ^= keys_.turned[std::countr_zero(turned)];
    return key;
#endif
  }

  // A table hit: its value, and at the root a copy of its moves.
  double answer(const TTRecord& found, MoveList* root_moves) const {
    if (root_moves != nullptr) *root_moves = tt.entry_of(found).moves.to_list();
    return found.value;
  }

  KeyParts keys_;
};

SearchResult search_root(const Board& board, std::int32_t player, std::int32_t depth, double alpha,
                         double beta, std::uint64_t key) {
  const Node root = Node::of_board(board, player, key);
  SearchResult result;
  if (keys_are_zero()) {
    result.value = Searcher<false>().search(root, depth, alpha, beta, &result.moves);
  } else {
    result.value = Searcher<true>().search(root, depth, alpha, beta, &result.moves);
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
