#include "engine/search.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/evaluate.hpp"
#include "engine/keys_table.hpp"

namespace kestomi {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

void place(Board& board, const MoveCandidate& move, std::int32_t player) {
  board[move.y][move.x] = player;
  for (const Square& s : move.flips) board[s.y][s.x] = player;
}

void take_back(Board& board, const MoveCandidate& move, std::int32_t opponent_code) {
  board[move.y][move.x] = EMPTY;
  for (const Square& s : move.flips) board[s.y][s.x] = opponent_code;
}

std::uint64_t child_key(std::uint64_t key, const MoveCandidate& move, std::int32_t player) {
  const int placed = square_index(move.x, move.y);
  key ^= player == BLACK ? g_zob_b[placed] : g_zob_w[placed];
  for (const Square& s : move.flips) {
    const int turned = square_index(s.x, s.y);
    key ^= g_zob_b[turned] ^ g_zob_w[turned];
  }
  return key ^ g_zob_player_b ^ g_zob_player_w;
}

// Every legal move of `player` in row-major order, each scored by the
// evaluation of the position it leads to.
std::vector<MoveCandidate> generate_candidates(Board& board, std::int32_t player,
                                               std::uint64_t key) {
  const std::int32_t other = opponent(player);
  std::vector<MoveCandidate> candidates;
  candidates.reserve(20);
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      if (board[y][x] != EMPTY) continue;
      MoveCandidate move{0.0, x, y, 0, {}};
      collect_flips(board, x, y, player, move.flips);
      if (move.flips.empty()) continue;
      place(board, move, player);
      move.score = evaluate(board, other);
      take_back(board, move, other);
      move.key = child_key(key, move, player);
      candidates.push_back(std::move(move));
    }
  }
  return candidates;
}

template <bool UseTable>
SearchResult search(Board& board, std::int32_t player, std::int32_t depth, double alpha,
                    double beta, std::uint64_t key) {
  if (depth == 0) return {evaluate(board, player), {}};

  // The stored bound is judged against the window this node was called with,
  // not the one the probe narrows.
  const double call_alpha = alpha;
  const double call_beta = beta;

  if constexpr (UseTable) {
    const auto found = tt.find(key);
    if (found != tt.end() && found->second.depth >= depth) {
      const TTEntry& entry = found->second;
      if (entry.flag == EXACT) return {entry.value, entry.moves};
      if (entry.flag == LOWER && entry.value > alpha) alpha = entry.value;
      if (entry.flag == UPPER && entry.value < beta) beta = entry.value;
      if (alpha >= beta) return {entry.value, entry.moves};
    }
  }

  std::vector<MoveCandidate> candidates = generate_candidates(board, player, key);
  if (candidates.empty()) return {evaluate(board, player), {}};

  const bool maximising = player == BLACK;
  if (maximising) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MoveCandidate& a, const MoveCandidate& b) { return a.score > b.score; });
  } else {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MoveCandidate& a, const MoveCandidate& b) { return a.score < b.score; });
  }

  const std::int32_t other = opponent(player);
  // The smallest depth stays put instead of wrapping round to a positive one.
  const std::int32_t child_depth =
      depth == std::numeric_limits<std::int32_t>::min() ? depth : depth - 1;

  double best = maximising ? -INF : INF;
  MoveList best_moves;
  for (const MoveCandidate& move : candidates) {
    place(board, move, player);
    const double v = search<UseTable>(board, other, child_depth, alpha, beta, move.key).value;
    take_back(board, move, other);

    if (maximising) {
      if (v > best) {
        best = v;
        best_moves.assign(1, {move.x, move.y});
      } else if (v == best) {
        best_moves.push_back({move.x, move.y});
      }
      if (v > alpha) alpha = v;
    } else {
      if (v < best) {
        best = v;
        best_moves.assign(1, {move.x, move.y});
      } else if (v == best) {
        best_moves.push_back({move.x, move.y});
      }
      if (v < beta) beta = v;
    }
    if (alpha >= beta) break;
  }

  if constexpr (UseTable) {
    const std::uint8_t flag = best <= call_alpha ? UPPER : best >= call_beta ? LOWER : EXACT;
    TTEntry& entry = tt[key];
    entry.value = best;
    entry.flag = flag;
    entry.depth = depth;
    entry.moves = best_moves;
  }
  return {best, std::move(best_moves)};
}

}  // namespace

SearchResult minimax(Board& board, std::int32_t player, std::int32_t depth, double alpha,
                     double beta, std::uint64_t key) {
  if (keys_are_zero()) return search<false>(board, player, depth, alpha, beta, key);
  return search<true>(board, player, depth, alpha, beta, key);
}

}  // namespace kestomi
