// The copies of the hot code, one per instruction-set target (target.hpp),
// and the choice among them: the widest that the processor runs, made once
// when the module loads.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/board.hpp"
#include "engine/endgame.hpp"
#include "engine/pattern_code.hpp"
#include "engine/rules_search.hpp"
#include "engine/search.hpp"
#include "engine/target.hpp"

namespace kestomi {

// The entry points of one copy.
struct TargetCode {
  SearchResult (*minimax)(const Board& board, std::int32_t player, std::int32_t depth, double alpha,
                          double beta, std::uint64_t key);
  double (*evaluate)(const Board& board, std::int32_t side);
  std::uint64_t (*legal_moves)(std::uint64_t own, std::uint64_t opp);
  std::uint64_t (*flips)(std::uint64_t own, std::uint64_t opp, int square);
};

// The entry point of one copy of the rules search.
struct RulesCode {
  GameSearchResult (*search_game)(std::uint64_t black, std::uint64_t white, std::int32_t player,
                                  std::int32_t depth, bool every_best_move, Evaluation evaluation);
};

struct Target {
  std::string_view name;  // "x86-64-v3", or the baseline's name
  bool (*supported)();    // whether this processor runs it
  const TargetCode& (*code)();
  const EndgameCode& (*endgame)();
  const EvaluationCode& (*evaluation)();
  const RulesCode& (*rules)();
};

// Every copy in this build, narrowest first; the first is the baseline.
std::span<const Target> built_targets();

// The copy in use: the last supported one of built_targets(), unless
// use_target chose another.
const Target& current_target();

// Makes the copy called `name` the one in use; false (and no change) when
// this build has none of that name or the processor cannot run it.
bool use_target(std::string_view name);

// Each copy's entry points, defined in its search.cpp, endgame.cpp,
// pattern_eval.cpp and rules_search.cpp. The copy that this file is
// compiled for comes first, as the inline namespace it is.
inline namespace KESTOMI_TARGET {}
namespace baseline {
const TargetCode& target_code();
const EndgameCode& endgame_code();
const EvaluationCode& evaluation_code();
const RulesCode& rules_code();
}  // namespace baseline
namespace x86_64_v3 {
const TargetCode& target_code();
const EndgameCode& endgame_code();
const EvaluationCode& evaluation_code();
const RulesCode& rules_code();
}  // namespace x86_64_v3
namespace x86_64_v4 {
const TargetCode& target_code();
const EndgameCode& endgame_code();
const EvaluationCode& evaluation_code();
const RulesCode& rules_code();
}  // namespace x86_64_v4

}  // namespace kestomi
