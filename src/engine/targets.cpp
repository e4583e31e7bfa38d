/*
 * Forwards searches to one of the compiled copies of the hot code, chosen by asking the processor
 * what it supports. The choice is one atomic pointer into a constant table, set at static
 * initialisation and replaced by use_target. Each search call loads it once, so a switch affects
 * only calls that load it afterwards.
 */
#include "engine/targets.hpp"

#include <array>
#include <atomic>

namespace kestomi {

namespace {

#ifndef KESTOMI_BASELINE_NAME
#define KESTOMI_BASELINE_NAME "portable"
#endif

bool always() { return true; }

#if defined(KESTOMI_HAVE_X86_64_V3)
bool has_x86_64_v3() { return __builtin_cpu_supports("x86-64-v3"); }
#endif
#if defined(KESTOMI_HAVE_X86_64_V4)
bool has_x86_64_v4() { return __builtin_cpu_supports("x86-64-v4"); }
#endif

// The guards match the build: the header declares all three namespaces regardless, so naming a
// copy that was not compiled would fail only at link time.
constexpr std::array TARGETS = {
    Target{KESTOMI_BASELINE_NAME, &always, &baseline::target_code, &baseline::endgame_code,
           &baseline::evaluation_code, &baseline::rules_code},
#if defined(KESTOMI_HAVE_X86_64_V3)
    Target{"x86-64-v3", &has_x86_64_v3, &x86_64_v3::target_code, &x86_64_v3::endgame_code,
           &x86_64_v3::evaluation_code, &x86_64_v3::rules_code},
#endif
#if defined(KESTOMI_HAVE_X86_64_V4)
    Target{"x86-64-v4", &has_x86_64_v4, &x86_64_v4::target_code, &x86_64_v4::endgame_code,
           &x86_64_v4::evaluation_code, &x86_64_v4::rules_code},
#endif
};

const Target* widest_supported() {
  const Target* best = &TARGETS[0];
  for (const Target& t : TARGETS) {
    // The last supported entry wins, so a new target must be placed by width.
    if (t.supported()) best = &t;
  }
  return best;
}

// Chosen when the module loads; a search reads it once per call.
std::atomic<const Target*> g_current{widest_supported()};

}  // namespace

std::span<const Target> built_targets() { return TARGETS; }

// Relaxed order is enough: the table pointed into is constant, so no other data has to become
// visible with the pointer.
const Target& current_target() { return *g_current.load(std::memory_order_relaxed); }

bool use_target(std::string_view name) {
  for (const Target& t : TARGETS) {
    if (t.name == name && t.supported()) {
      g_current.store(&t, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

SearchResult minimax(const Board& board, std::int32_t player, std::int32_t depth, double alpha,
                     double beta, std::uint64_t key) {
  return current_target().code().minimax(board, player, depth, alpha, beta, key);
}

ExactSolve solve_exact(std::uint64_t black, std::uint64_t white, std::int32_t player, int threads) {
  const bool black_to_move = player == BLACK;
  ExactSolve result = current_target().endgame().solve(black_to_move ? black : white,
                                                       black_to_move ? white : black, threads);
  // The solver is given the mover's discs first; negating turns white's +6 into -6 for black.
  if (!black_to_move) result.discs = -result.discs;
  return result;
}

GameSearchResult search_game(std::uint64_t black, std::uint64_t white, std::int32_t player,
                             std::int32_t depth, bool every_best_move, Evaluation evaluation) {
  return current_target().rules().search_game(black, white, player, depth, every_best_move,
                                              evaluation);
}

SearchStats g_search_stats;

}  // namespace kestomi
