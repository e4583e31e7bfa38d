// Shared by every target's copy of this file, compiled at the baseline.
#include "engine/endgame.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/endgame_table.hpp"
#include "engine/pattern_weights.hpp"
#include "engine/target.hpp"
#include "engine/targets.hpp"

// This target's copy from here on.
KESTOMI_TARGET_CODE

#include "engine/moves.hpp"
#include "engine/pattern_eval.hpp"
#include "engine/stability.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

namespace {

// Values are final disc differences from the side to move: -64 to 64.
constexpr int SCORE_MAX = 64;

// Below these numbers of empty squares the solver changes its ways: from
// SHALLOW_MAX down it tries the empty squares in a fixed order, without
// generating or sorting moves and without the table; from TABLE_MIN up it
// probes and stores the table; from SPLIT_MIN up a node may share its moves
// with an idle thread, and from POLL_MIN up it checks whether a thread's
// result has made its own needless.
constexpr int SHALLOW_MAX = 5;
constexpr int TABLE_MIN = 8;
constexpr int SPLIT_MIN = 12;
constexpr int POLL_MIN = 9;
// A solve starts helper threads from this many empty squares up.
constexpr int THREADS_MIN = 14;
// The stable discs are counted only where the bound can cut: when the side
// to move must win by more than this.
constexpr int STABILITY_ALPHA = 4;
// Where the side to move needs few stable discs (at most this many) for the
// other side's stable-disc bound to cut at once, its moves are first checked
// for one that gives it them. Near a wipe-out this decides most nodes: the
// search asks whether the losing side keeps a disc at all, and the shallow
// search asks that too.
constexpr int STABLE_MOVE_DISCS = 16;
// From this many empty squares up, where the table has no best move, moves
// are ordered by a shallow search with the learned evaluation (when its
// weights are loaded), deeper the more squares are empty; below it, and
// without weights, by the replies they leave (the field's solvers order so).
// Where the side to move must wipe the other out (alpha at 62 or more) it
// needs one move that leaves the other side nothing, which the replies find
// sooner than the learned value, so it orders by them there.
constexpr int LEARNED_ORDER_MIN = 16;
// Where the side to move must keep a disc (beta at -62 or less), its moves
// are ordered by the learned value only from this many empty squares up, by
// the replies below: there the first move tried already keeps a disc in
// over 99 % of the nodes (FFO #59), and the replies cost no search.
constexpr int SURVIVAL_ORDER_MIN = 20;
constexpr int learned_order_depth(int empties) { return empties >= 22 ? 2 : empties >= 18 ? 1 : 0; }
// Each reply a move leaves the other side counts as this much of the
// learned value against it (in 1/EVAL_SCALE discs: two discs). Near a
// wipe-out the evaluation alone orders badly (FFO #59's first wiping move
// took 10 M nodes instead of 1,554); with the replies counted it does not.
constexpr int LEARNED_REPLY_WEIGHT = 2 * EVAL_SCALE;
// From this many empty squares up, a node whose window a move's position
// already answers from the table (its bound is enough for a cutoff) stops
// there, before any move is searched: a position met again through another
// order of moves, often from another root move.
constexpr int TABLE_CUTOFF_MIN = 12;
// Beyond any learned value, in 1/EVAL_SCALE discs.
constexpr int LEARNED_INFINITY = 1 << 20;
// The root's first move is searched in a window of this many discs either
// side of the value its learned search predicts (see first_move_value).
constexpr int ROOT_WINDOW = 5;

constexpr int NO_MOVE = EndgameBounds::NO_MOVE;
constexpr int MAX_MOVES = SQUARE_COUNT;  // at most one a square

inline int count(Bits b) { return std::popcount(b); }

// The final value of a finished game, from the side to move: the empty
// squares go to the winner.
inline int final_value(Bits own, Bits opp) {
  const int own_count = count(own);
  const int opp_count = count(opp);
  const int empties = SQUARE_COUNT - own_count - opp_count;
  const int difference = own_count - opp_count;
  if (difference > 0) return difference + empties;
  if (difference < 0) return difference - empties;
  return 0;
}

// NEIGHBOURS[s]: the squares next to s; a move on s turns a neighbour.
constexpr std::array<Bits, SQUARE_COUNT> make_neighbours() {
  std::array<Bits, SQUARE_COUNT> neighbours{};
  for (int s = 0; s < SQUARE_COUNT; ++s) {
    for (int d = 0; d < 8; ++d) {
      const int x = s % BOARD_SIZE + DX[d], y = s / BOARD_SIZE + DY[d];
      if (on_board(x, y)) neighbours[s] |= square_bit(square_index(x, y));
    }
  }
  return neighbours;
}
inline constexpr std::array<Bits, SQUARE_COUNT> NEIGHBOURS = make_neighbours();

// The four quadrants of the board. Near the end, a move into a quadrant
// with an odd number of empty squares tends to get the last move there.
inline constexpr std::array<Bits, 4> QUADRANTS = {0x000000000F0F0F0Full, 0x00000000F0F0F0F0ull,
                                                  0x0F0F0F0F00000000ull, 0xF0F0F0F000000000ull};

inline Bits odd_quadrants(Bits empty) {
  Bits odd = 0;
  for (const Bits q : QUADRANTS) {
    if (count(empty & q) & 1) odd |= q;
  }
  return odd;
}

// Squares by how good a move there tends to be: corners, then the edges and
// the centre, then the squares next to a corner.
inline constexpr Bits CORNERS = 0x8100000000000081ull;
inline constexpr Bits NEXT_TO_CORNERS = 0x42C300000000C342ull;
inline constexpr std::array<Bits, 3> SQUARE_CLASSES = {CORNERS, ~(CORNERS | NEXT_TO_CORNERS),
                                                       NEXT_TO_CORNERS};

// The value with one empty square `s` left, from the side to move, whose
// discs are `own`; every other square holds a disc of the other side.
inline int last_one(Bits own, Bits opp, int s) {
  const int own_count = count(own);
  if (const Bits turned = flips(own, opp, s)) {
    return 2 * (own_count + count(turned) + 1) - SQUARE_COUNT;
  }
  if (const Bits turned = flips(opp, own, s)) {
    return 2 * (own_count - count(turned)) - SQUARE_COUNT;
  }
  // Neither side can move: the square goes to the winner (63 discs: no draw).
  const int difference = 2 * own_count - (SQUARE_COUNT - 1);
  return difference > 0 ? difference + 1 : difference - 1;
}

// A split point: a node whose remaining moves threads share (see split).
struct SplitPoint;

// One thread's state in a solve.
struct Worker;

// What the threads of one solve share.
struct Shared {
  explicit Shared(int thread_count) : threads(thread_count), learned(learned_weights_loaded()) {}
  int threads;
  const bool learned;  // the learned evaluation's weights are loaded: it orders moves
  std::mutex lock;
  std::condition_variable changed;
  std::vector<SplitPoint*> open;  // split points with moves left to take
  std::atomic<int> idle{0};       // threads waiting for work
  bool finished = false;          // the solve is over: helpers stop
};

// One move of a node, with what ordering needs.
struct Move {
  Bits turned;
  int square;
  int score;
};

// The root's moves after the first, which threads share: each move's value
// if it is one of the best so far, else NOT_BEST.
struct RootMoves {
  static constexpr int NOT_BEST = -SCORE_MAX - 1;
  std::array<int, MAX_MOVES> values;
  std::atomic<int> best;  // the root's best so far, for searches that test for less
};

struct SplitPoint {
  Bits own, opp;
  int empties;
  const Move* moves;
  int move_count;
  SplitPoint* parent;  // the split point the creating thread worked under
  // Guarded by Shared::lock:
  int next;                      // the next move to take
  int alpha, beta;               // the node's window, alpha raised by results
  int best, best_move;           // the best result so far
  int helpers = 0;               // threads other than the creator working here
  std::atomic<bool> cut{false};  // a move reached beta: the rest are needless
  RootMoves* root = nullptr;     // set at the root, whose moves are searched for ties too
  // Set under the root for the searches of one move, each of which tests
  // whether the move reaches `test`: needless once the root's best is higher.
  const std::atomic<int>* root_best = nullptr;
  int test = 0;
};

struct Worker {
  Shared& shared;
  std::uint64_t nodes = 0;
  SplitPoint* split = nullptr;  // the innermost split point this thread works under

  // Whether a result of another thread has made this thread's current work
  // needless; its values are then to be thrown away.
  bool stopped() const {
    for (const SplitPoint* p = split; p != nullptr; p = p->parent) {
      if (p->cut.load(std::memory_order_relaxed)) return true;
      if (p->root_best != nullptr && p->root_best->load(std::memory_order_relaxed) > p->test) {
        return true;
      }
    }
    return false;
  }
};

int search(Worker& w, Bits own, Bits opp, int alpha, int beta, int empties);

// Two empty squares `a` and `b` left.
inline int last_two(Worker& w, Bits own, Bits opp, int alpha, int beta, int a, int b) {
  ++w.nodes;
  int best = -SCORE_MAX - 1;
  if (NEIGHBOURS[a] & opp) {
    if (const Bits turned = flips(own, opp, a)) {
      ++w.nodes;
      best = -last_one(opp ^ turned, own | turned | square_bit(a), b);
      if (best >= beta) return best;
    }
  }
  if (NEIGHBOURS[b] & opp) {
    if (const Bits turned = flips(own, opp, b)) {
      ++w.nodes;
      return std::max(best, -last_one(opp ^ turned, own | turned | square_bit(b), a));
    }
  }
  if (best > -SCORE_MAX - 1) return best;
  // The side to move passes, if the other side can move.
  if (NEIGHBOURS[a] & own) {
    if (const Bits turned = flips(opp, own, a)) {
      ++w.nodes;
      best = last_one(own ^ turned, opp | turned | square_bit(a), b);
      if (best <= alpha) return best;
    }
  }
  if (NEIGHBOURS[b] & own) {
    if (const Bits turned = flips(opp, own, b)) {
      ++w.nodes;
      const int value = last_one(own ^ turned, opp | turned | square_bit(b), a);
      return best > -SCORE_MAX - 1 ? std::min(best, value) : value;
    }
  }
  if (best > -SCORE_MAX - 1) return best;
  return final_value(own, opp);
}

// The few last empty squares, `squares[0..empties)`, tried in that order:
// those of odd quadrants first and the better squares first within them, as
// ordered where the shallow search began.
int search_shallow(Worker& w, Bits own, Bits opp, int alpha, int beta, const int* squares,
                   int empties) {
  if (empties == 2) return last_two(w, own, opp, alpha, beta, squares[0], squares[1]);
  ++w.nodes;
  int rest[SHALLOW_MAX];
  int best = -SCORE_MAX - 1;
  for (int i = 0; i < empties; ++i) {
    const int s = squares[i];
    if ((NEIGHBOURS[s] & opp) == 0) continue;
    const Bits turned = flips(own, opp, s);
    if (turned == 0) continue;
    // A side that needs one disc at the end has it in a stable disc.
    if (beta <= -SCORE_MAX + 2 && empties >= 3) {
      const Bits after = own | turned | square_bit(s);
      const int stable = count(stable_discs(after, after | opp));
      if (stable > 0) return 2 * stable - SCORE_MAX;
    }
    // The other empty squares in their order.
    for (int j = 0, k = 0; j < empties; ++j) {
      if (j != i) rest[k++] = squares[j];
    }
    const int value = -search_shallow(w, opp ^ turned, own | turned | square_bit(s), -beta,
                                      -std::max(alpha, best), rest, empties - 1);
    if (value > best) {
      best = value;
      if (best >= beta) return best;
    }
  }
  if (best > -SCORE_MAX - 1) return best;
  // No move: pass, or the game is over.
  if (legal_moves(opp, own) == 0) return final_value(own, opp);
  return -search_shallow(w, opp, own, -beta, -alpha, squares, empties);
}

// The shallow search from its first node: orders the empty squares.
int search_last(Worker& w, Bits own, Bits opp, int alpha, int beta, int empties) {
  const Bits empty = ~(own | opp);
  if (empties == 1) {
    ++w.nodes;
    return last_one(own, opp, std::countr_zero(empty));
  }
  int squares[SHALLOW_MAX];
  int n = 0;
  const Bits odd = odd_quadrants(empty);
  for (const Bits parity : {odd, ~odd}) {
    for (const Bits square_class : SQUARE_CLASSES) {
      for (Bits left = empty & parity & square_class; left != 0; left &= left - 1) {
        squares[n++] = std::countr_zero(left);
      }
    }
  }
  return search_shallow(w, own, opp, alpha, beta, squares, empties);
}

// A lower bound of at least `beta` on the value of a position whose moves
// are `moves`, if one of them leaves the side to move so many stable discs
// that the other side cannot reach -beta; else -SCORE_MAX. Stable discs
// stay to the end: each adds two discs to the least the side ends with.
inline int stable_move_bound(Bits own, Bits opp, Bits moves, int beta) {
  const int needed = (SCORE_MAX + beta + 1) / 2;
  for (Bits left = moves; left != 0; left &= left - 1) {
    const int s = std::countr_zero(left);
    const Bits after = own | flips(own, opp, s) | square_bit(s);
    const int stable = count(stable_discs(after, after | opp));
    if (stable >= needed) return 2 * stable - SCORE_MAX;
  }
  return -SCORE_MAX;
}

// The learned value of a position searched `depth` plies deep, from the side
// to move, in 1/EVAL_SCALE discs: alpha-beta, fail-soft; a finished game is
// valued by its discs.
int learned_value(Worker& w, Bits own, Bits opp, int depth, int alpha, int beta) {
  ++w.nodes;
  if (depth == 0) return learned_evaluation(own, opp);
  const Bits moves = legal_moves(own, opp);
  if (moves == 0) {
    if (legal_moves(opp, own) == 0) return final_value(own, opp) * EVAL_SCALE;
    return -learned_value(w, opp, own, depth, -beta, -alpha);
  }
  int best = -LEARNED_INFINITY;
  for (Bits left = moves; left != 0; left &= left - 1) {
    const int s = std::countr_zero(left);
    const Bits turned = flips(own, opp, s);
    const int value = -learned_value(w, opp ^ turned, own | turned | square_bit(s), depth - 1,
                                     -beta, -std::max(alpha, best));
    if (value > best) {
      best = value;
      if (best >= beta) break;
    }
  }
  return best;
}

// Rescores the moves of a node with `empties` empty squares by the learned
// value of the position each leaves, less the other side's replies.
void score_by_learned_value(Worker& w, Bits own, Bits opp, int empties, Move* list,
                            int move_count) {
  const int depth = learned_order_depth(empties);
  for (int i = 0; i < move_count; ++i) {
    Move& m = list[i];
    const Bits child_own = opp ^ m.turned, child_opp = own | m.turned | square_bit(m.square);
    m.score = -learned_value(w, child_own, child_opp, depth, -LEARNED_INFINITY, LEARNED_INFINITY) -
              LEARNED_REPLY_WEIGHT * count(legal_moves(child_own, child_opp));
  }
}

// The order of a node's moves: the table's best move first, then the moves
// that leave the other side the fewest replies (corners counting twice),
// then those into odd quadrants and onto better squares.
inline int move_score(Bits own, Bits opp, const Move& m, int table_move, Bits odd) {
  if (m.square == table_move) return 1 << 20;
  const Bits their_moves = legal_moves(opp ^ m.turned, own | m.turned | square_bit(m.square));
  int score = -(count(their_moves) + count(their_moves & CORNERS)) * 64;
  if (odd & square_bit(m.square)) score += 16;
  if (CORNERS & square_bit(m.square)) score += 8;
  if (NEXT_TO_CORNERS & square_bit(m.square)) score -= 8;
  return score;
}

// The legal moves `moves` with their discs turned and their scores, into
// `list`; returns how many. With `prefetch`, each move's position is fetched
// into the cache from the table, which the search of it probes first.
inline int list_moves(Bits own, Bits opp, Bits moves, int table_move, Move* list, bool prefetch) {
  int move_count = 0;
  const Bits odd = odd_quadrants(~(own | opp));
  for (Bits left = moves; left != 0; left &= left - 1) {
    Move& m = list[move_count++];
    m.square = std::countr_zero(left);
    m.turned = flips(own, opp, m.square);
    if (prefetch) {
      endgame_table().prefetch(opp ^ m.turned, own | m.turned | square_bit(m.square));
    }
    m.score = move_score(own, opp, m, table_move, odd);
  }
  return move_count;
}

// A move that the table already shows to reach beta: its square and the
// lower bound on the node's value that it gives.
struct TableCutoff {
  int move = NO_MOVE;
  int least = -SCORE_MAX - 1;
};

// The first of a node's moves whose position the table bounds so that the
// move reaches beta, if any. The positions' buckets were fetched as the
// moves were listed.
inline TableCutoff table_cutoff(Bits own, Bits opp, const Move* list, int move_count, int beta) {
  for (int i = 0; i < move_count; ++i) {
    const Move& m = list[i];
    EndgameBounds known;
    if (endgame_table().probe(opp ^ m.turned, own | m.turned | square_bit(m.square), known) &&
        -known.upper >= beta) {
      return {m.square, -known.upper};
    }
  }
  return {};
}

// Moves the best-scored of moves[i..count) to place i.
inline void bring_best_forward(Move* moves, int i, int count) {
  int best = i;
  for (int j = i + 1; j < count; ++j) {
    if (moves[j].score > moves[best].score) best = j;
  }
  std::swap(moves[i], moves[best]);
}

int split(Worker& w, SplitPoint& sp);

// The best value found so far at a split point.
inline int current_best(Worker& w, const SplitPoint& sp) {
  if (w.shared.threads == 1) return sp.best;
  std::lock_guard lock(w.shared.lock);
  return sp.best;
}

// Raises the best value so far at a split point to at least `value`; returns
// the best.
inline int raise_best(Worker& w, SplitPoint& sp, int value) {
  std::lock_guard lock(w.shared.lock);
  sp.best = std::max(sp.best, value);
  sp.root->best.store(sp.best, std::memory_order_relaxed);
  return sp.best;
}

// The value of a position from the side to move, fail-soft: exact if it lies
// strictly inside (alpha, beta), else a bound on the side of the window it
// fell on. A window wider than one is searched as principal variation
// search: the first move with the window, the others with a null window
// first.
int search(Worker& w, Bits own, Bits opp, int alpha, int beta, int empties) {
  if (empties <= SHALLOW_MAX) return search_last(w, own, opp, alpha, beta, empties);
  ++w.nodes;
  if (empties >= POLL_MIN && w.stopped()) return 0;

  const Bits moves = legal_moves(own, opp);
  if (moves == 0) {
    if (legal_moves(opp, own) == 0) return final_value(own, opp);
    return -search(w, opp, own, -beta, -alpha, empties);
  }

  // The other side's stable discs stay its own to the end.
  if (alpha >= STABILITY_ALPHA) {
    const int most = SQUARE_COUNT - 2 * count(stable_discs(opp, own | opp));
    if (most <= alpha) return most;
  }

  if (beta <= -SCORE_MAX + 2 * STABLE_MOVE_DISCS) {
    const int least = stable_move_bound(own, opp, moves, beta);
    if (least >= beta) return least;
  }

  const Bits key_own = own, key_opp = opp;
  int table_move = NO_MOVE;
  if (empties >= TABLE_MIN) {
    EndgameBounds known;
    if (endgame_table().probe(key_own, key_opp, known)) {
      if (known.lower >= beta) return known.lower;
      if (known.upper <= alpha) return known.upper;
      if (known.lower == known.upper) return known.lower;
      alpha = std::max(alpha, known.lower);
      beta = std::min(beta, known.upper);
      table_move = known.move;
    }
  }
  const int alpha_in = alpha;

  std::array<Move, MAX_MOVES> list;
  const int move_count =
      list_moves(own, opp, moves, table_move, list.data(), empties - 1 >= TABLE_MIN);
  if (empties >= TABLE_CUTOFF_MIN) {
    const TableCutoff cutoff = table_cutoff(own, opp, list.data(), move_count, beta);
    if (cutoff.move != NO_MOVE) {
      endgame_table().store(key_own, key_opp, empties, cutoff.least, SCORE_MAX, cutoff.move);
      return cutoff.least;
    }
  }
  const bool must_wipe_out = alpha >= SCORE_MAX - 2;
  const bool must_keep_disc = beta <= -SCORE_MAX + 2;
  const int learned_min = must_keep_disc ? SURVIVAL_ORDER_MIN : LEARNED_ORDER_MIN;
  if (empties >= learned_min && table_move == NO_MOVE && w.shared.learned && !must_wipe_out) {
    score_by_learned_value(w, own, opp, empties, list.data(), move_count);
  }

  int best = -SCORE_MAX - 1;
  int best_move = NO_MOVE;
  for (int i = 0; i < move_count; ++i) {
    bring_best_forward(list.data(), i, move_count);
    const Move& m = list[i];
    const Bits child_own = opp ^ m.turned;
    const Bits child_opp = own | m.turned | square_bit(m.square);
    int value;
    if (i == 0 || beta - alpha == 1) {
      value = -search(w, child_own, child_opp, -beta, -alpha, empties - 1);
    } else {
      value = -search(w, child_own, child_opp, -alpha - 1, -alpha, empties - 1);
      if (value > alpha && value < beta) {
        value = -search(w, child_own, child_opp, -beta, -value, empties - 1);
      }
    }
    if (empties >= POLL_MIN && w.stopped()) return 0;
    if (value > best) {
      best = value;
      best_move = m.square;
      if (best >= beta) break;
      alpha = std::max(alpha, best);
    }
    // Once two moves have failed to reach beta, the node likely needs all
    // of them and the rest may be shared, where they are searched with a
    // null window. Sharing the rest of a node with a wider window (the first
    // root move's line of best play) cost up to 1.6 times the nodes on the
    // endgame test positions (#47, #48); there the idle thread joins the
    // null-window nodes below instead. Sharing after one move cost 2 % more
    // nodes than after two on #40-#48.
    if (i == 1 && beta - alpha == 1 && empties >= SPLIT_MIN && move_count > 3 &&
        w.shared.idle.load(std::memory_order_relaxed) > 0) {
      SplitPoint sp{own, opp,   empties, list.data(), move_count, w.split,
                    2,   alpha, beta,    best,        best_move};
      // The rest of the list in order, as the loop would take it.
      for (int j = 2; j < move_count; ++j) bring_best_forward(list.data(), j, move_count);
      best = split(w, sp);
      if (w.stopped()) return 0;
      best_move = sp.best_move;
      break;
    }
  }

  if (empties >= TABLE_MIN) {
    if (best >= beta) {
      endgame_table().store(key_own, key_opp, empties, best, SCORE_MAX, best_move);
    } else if (best <= alpha_in) {
      endgame_table().store(key_own, key_opp, empties, -SCORE_MAX, best, NO_MOVE);
    } else {
      endgame_table().store(key_own, key_opp, empties, best, best, best_move);
    }
  }
  return best;
}

// The value of a root move other than the first if it reaches the best value
// so far, else RootMoves::NOT_BEST. The best so far is the value of a move or
// a bound below one's. Each move is tested first for reaching the best value,
// with a null window just below it, and only if it does, for beating it, and
// so on up. A value that reaches an old best is exact, and one below the best
// so far is below the final best too.
int root_move_value(Worker& w, SplitPoint& sp, const Move& m) {
  const Bits child_own = sp.opp ^ m.turned;
  const Bits child_opp = sp.own | m.turned | square_bit(m.square);
  const int empties = sp.empties - 1;
  // Whether the move's value is at least `test`, by a null window below it;
  // `value` is the search's fail-soft bound. Another thread may raise the
  // best past `test` meanwhile: that search then stops, needless, and the
  // move is tested anew against the new best.
  SplitPoint self{sp.own, sp.opp, sp.empties, nullptr, 0, &sp, 0, 0, 0, 0, NO_MOVE};
  self.root_best = &sp.root->best;
  SplitPoint* const outer = w.split;
  w.split = &self;
  int value = 0;
  enum Answer { NO, YES, STALE };
  const auto reaches = [&](int test) {
    self.test = test;
    value = -search(w, child_own, child_opp, -test, -test + 1, empties);
    if (w.stopped()) return STALE;
    return value >= test ? YES : NO;
  };
  int result = RootMoves::NOT_BEST;
  for (Answer answer = STALE; answer == STALE;) {
    const int best = current_best(w, sp);
    answer = reaches(best);
    if (answer != YES) continue;  // NO: not among the best
    // The value is climbed to one null window at a time, which on the
    // endgame test positions took fewer nodes than one search with the
    // window above the best. Each bound on it is made known at once: other threads test
    // their moves against it rather than against an older best, and search
    // none exactly that this one leaves behind.
    int lower = value;  // the move's value is at least this
    while (answer == YES) {
      const int floor = raise_best(w, sp, lower);
      if (floor > lower) {
        // Another move reaches higher: does this one reach it too?
        answer = reaches(floor);
        if (answer != YES) break;  // NO: not among the best
        lower = value;
      }
      if (lower == SCORE_MAX) {  // a wipe-out: no value is higher
        result = lower;
        break;
      }
      answer = reaches(lower + 1);
      if (answer == NO) result = lower;
      if (answer == YES) lower = value;
    }
  }
  w.split = outer;
  return result;
}

// Takes moves of `sp` one after another and searches them until none are
// left or one reaches beta.
void work_on(Worker& w, SplitPoint& sp) {
  SplitPoint* const outer = w.split;
  w.split = &sp;
  std::unique_lock lock(w.shared.lock);
  while (!sp.cut.load(std::memory_order_relaxed) && sp.next < sp.move_count) {
    const int index = sp.next++;
    const Move& m = sp.moves[index];
    if (sp.next == sp.move_count) {
      std::erase(w.shared.open, &sp);
    }
    if (sp.root != nullptr) {
      lock.unlock();
      const int value = root_move_value(w, sp, m);
      lock.lock();
      sp.root->values[index] = value;
      sp.best = std::max(sp.best, value);
      sp.root->best.store(sp.best, std::memory_order_relaxed);
      continue;
    }
    const int alpha = sp.alpha, beta = sp.beta;
    lock.unlock();
    const Bits child_own = sp.opp ^ m.turned;
    const Bits child_opp = sp.own | m.turned | square_bit(m.square);
    int value = -search(w, child_own, child_opp, -alpha - 1, -alpha, sp.empties - 1);
    if (value > alpha && value < beta && !w.stopped()) {
      value = -search(w, child_own, child_opp, -beta, -value, sp.empties - 1);
    }
    lock.lock();
    if (w.stopped()) break;
    if (value > sp.best) {
      sp.best = value;
      sp.best_move = m.square;
      if (value >= sp.beta) {
        sp.cut.store(true, std::memory_order_relaxed);
        std::erase(w.shared.open, &sp);
      } else {
        sp.alpha = std::max(sp.alpha, value);
      }
    }
  }
  w.split = outer;
}

// Whether `inner` lies in the work of `outer`.
bool within(const SplitPoint* inner, const SplitPoint* outer) {
  for (; inner != nullptr; inner = inner->parent) {
    if (inner == outer) return true;
  }
  return false;
}

// Searches the remaining moves of a node together with idle threads and
// returns its best value. The creator takes moves too; when none are left it
// waits for the helpers, meanwhile helping at split points they open below.
int split(Worker& w, SplitPoint& sp) {
  {
    std::lock_guard lock(w.shared.lock);
    w.shared.open.push_back(&sp);
  }
  w.shared.changed.notify_all();
  work_on(w, sp);
  std::unique_lock lock(w.shared.lock);
  std::erase(w.shared.open, &sp);
  while (sp.helpers > 0) {
    SplitPoint* below = nullptr;
    for (SplitPoint* p : w.shared.open) {
      if (p != &sp && within(p, &sp)) below = p;
    }
    if (below != nullptr) {
      ++below->helpers;
      lock.unlock();
      work_on(w, *below);
      lock.lock();
      --below->helpers;
      w.shared.changed.notify_all();
    } else {
      w.shared.idle.fetch_add(1, std::memory_order_relaxed);
      w.shared.changed.wait(lock);
      w.shared.idle.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  return sp.best;
}

// A helper thread: joins open split points until the solve is over.
void help(Shared& shared, std::uint64_t& nodes) {
  Worker w{shared};
  std::unique_lock lock(shared.lock);
  while (!shared.finished) {
    if (shared.open.empty()) {
      shared.idle.fetch_add(1, std::memory_order_relaxed);
      shared.changed.wait(lock);
      shared.idle.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    SplitPoint& sp = *shared.open.front();
    ++sp.helpers;
    lock.unlock();
    work_on(w, sp);
    lock.lock();
    --sp.helpers;
    shared.changed.notify_all();
  }
  nodes = w.nodes;
}

// The value of the root's first move, which leaves the position `own`,
// `opp` with `empties` empty squares. With the learned weights loaded it is
// searched in a window around the value the learned search predicts for
// it, and once more beyond the side the value fell on if it fell outside:
// the whole window from the start spends nodes on bounds far from the value
// (FFO #49: 1,121 M nodes with it, 564 M so). Without the weights there is
// no prediction: the whole window.
int first_move_value(Worker& w, Bits own, Bits opp, int empties) {
  if (!w.shared.learned) return -search(w, own, opp, -SCORE_MAX - 1, SCORE_MAX + 1, empties);
  const int predicted = -learned_value(w, own, opp, learned_order_depth(empties + 1),
                                       -LEARNED_INFINITY, LEARNED_INFINITY) /
                        EVAL_SCALE;
  // Exact values are even.
  const int guess = std::clamp(predicted & ~1, -SCORE_MAX + 2, SCORE_MAX - 2);
  const int alpha = std::max(guess - ROOT_WINDOW, -SCORE_MAX - 1);
  const int beta = std::min(guess + ROOT_WINDOW, SCORE_MAX + 1);
  const int value = -search(w, own, opp, -beta, -alpha, empties);
  // Fail-soft: a value outside the window is a bound, from which the search
  // goes on.
  if (value <= alpha) return -search(w, own, opp, -value - 1, SCORE_MAX + 1, empties);
  if (value >= beta) return -search(w, own, opp, -SCORE_MAX - 1, -value + 1, empties);
  return value;
}

// The root: the value, and every move that reaches it. The first move is
// searched in a window around its predicted value (first_move_value); each
// other move is tested first for reaching the best value so far, and only
// if it does, for beating it.
ExactSolve solve_root(Worker& w, Bits own, Bits opp) {
  ExactSolve result;
  const int empties = SQUARE_COUNT - count(own | opp);
  const Bits moves = legal_moves(own, opp);
  if (moves == 0) {
    ++w.nodes;
    result.discs = legal_moves(opp, own) == 0
                       ? final_value(own, opp)
                       : -search(w, opp, own, -SCORE_MAX - 1, SCORE_MAX + 1, empties);
    return result;
  }
  EndgameBounds known{-SCORE_MAX, SCORE_MAX, NO_MOVE};
  endgame_table().probe(own, opp, known);
  std::array<Move, MAX_MOVES> list;
  const int move_count = list_moves(own, opp, moves, known.move, list.data(), true);
  if (empties >= LEARNED_ORDER_MIN && known.move == NO_MOVE && w.shared.learned) {
    score_by_learned_value(w, own, opp, empties, list.data(), move_count);
  }
  std::stable_sort(list.begin(), list.begin() + move_count,
                   [](const Move& a, const Move& b) { return a.score > b.score; });

  ++w.nodes;
  const Move& first = list[0];
  const int best = first_move_value(w, opp ^ first.turned,
                                    own | first.turned | square_bit(first.square), empties - 1);
  // The other moves: shared with the other threads if there are any.
  RootMoves root;
  root.values.fill(RootMoves::NOT_BEST);
  root.values[0] = best;
  root.best.store(best, std::memory_order_relaxed);
  SplitPoint sp{own, opp,  empties,       list.data(), move_count,  nullptr,
                1,   best, SCORE_MAX + 1, best,        first.square};
  sp.root = &root;
  if (w.shared.threads > 1 && move_count > 2) {
    split(w, sp);
  } else {
    work_on(w, sp);
  }
  for (int i = 0; i < move_count; ++i) {
    if (root.values[i] == sp.best) result.moves.push_back(list[i].square);
  }
  endgame_table().store(own, opp, empties, sp.best, sp.best, result.moves.front());
  result.discs = sp.best;
  return result;
}

ExactSolve solve(Bits own, Bits opp, int threads) {
  // A solve of few empty squares is over in about the time it takes to
  // start a thread: it runs on the calling thread alone.
  if (SQUARE_COUNT - count(own | opp) < THREADS_MIN) threads = 1;
  Shared shared(std::max(threads, 1));
  std::vector<std::uint64_t> helper_nodes(shared.threads - 1, 0);
  std::vector<std::thread> helpers;
  for (int t = 1; t < shared.threads; ++t) {
    try {
      helpers.emplace_back(help, std::ref(shared), std::ref(helper_nodes[t - 1]));
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: the solve runs on those it has
    }
  }
  Worker w{shared};
  ExactSolve result = solve_root(w, own, opp);
  {
    std::lock_guard lock(shared.lock);
    shared.finished = true;
  }
  shared.changed.notify_all();
  for (std::thread& t : helpers) t.join();
  result.nodes = w.nodes;
  for (const std::uint64_t n : helper_nodes) result.nodes += n;
  return result;
}

}  // namespace

const EndgameCode& endgame_code() {
  static constexpr EndgameCode code{&solve, &stable_discs};
  return code;
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
