// The learned evaluation: the expected final disc difference (the empty
// squares counted for the winner) for the side to move, from the weights of
// patterns of squares fitted to positions of real games
// (pattern_layout.hpp: the patterns, the phases; pattern_weights.hpp: the
// weights and their file). Hot code: compiled once per instruction-set
// target (target.hpp); with BMI2 each pattern's squares are gathered by one
// parallel bit extract a side.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__BMI2__)
#include <immintrin.h>
#endif

#include "engine/bitboard.hpp"
#include "engine/moves.hpp"
#include "engine/pattern_layout.hpp"
#include "engine/pattern_weights.hpp"
#include "engine/target.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

// Values are in 1/EVAL_SCALE of a disc.
inline constexpr std::int32_t EVAL_SCALE = pattern_layout::EVAL_SCALE;
inline constexpr std::int32_t LEARNED_LIMIT = 64 * EVAL_SCALE;

// The weights' bucket blocks (pattern_weights.hpp), read once a call.
[[gnu::always_inline]] inline const std::int16_t* learned_weights() {
  return __atomic_load_n(&g_learned_weights, __ATOMIC_ACQUIRE);
}

// The bits of `b` under `mask`, packed into the low bits in ascending order.
[[gnu::always_inline]] inline std::uint32_t extract_bits(Bits b, Bits mask) {
#if defined(__BMI2__)
  return static_cast<std::uint32_t>(_pext_u64(b, mask));
#else
  std::uint32_t packed = 0;
  std::uint32_t bit = 1;
  for (Bits m = mask; m != 0; m &= m - 1, bit <<= 1) {
    if (b & m & (~m + 1)) packed |= bit;
  }
  return packed;
#endif
}

// Each feature's index as the weights table reads it: a pattern instance's
// ternary index in its pattern's digit order, a count clamped to its table.
[[gnu::always_inline]] inline std::uint32_t place_index(int place, Bits own, Bits opp) {
  const pattern_layout::Place& p = pattern_layout::TABLES.places[place];
  const std::uint16_t* conversion = pattern_layout::TABLES.conversions.data() + p.conversion;
  return conversion[extract_bits(own, p.mask)] + 2u * conversion[extract_bits(opp, p.mask)];
}

struct Counts {
  std::uint32_t mobility;
  std::uint32_t opponent_mobility;
  std::uint32_t empties;
};

// The counts from both sides' legal moves (`own_moves` those of the side to
// move), where the caller has them already.
[[gnu::always_inline]] inline Counts counts_of(Bits own, Bits opp, Bits own_moves, Bits opp_moves) {
  return {static_cast<std::uint32_t>(std::popcount(own_moves)),
          static_cast<std::uint32_t>(std::popcount(opp_moves)),
          static_cast<std::uint32_t>(64 - std::popcount(own | opp))};
}

[[gnu::always_inline]] inline Counts counts_of(Bits own, Bits opp) {
  const BothMoves moves = both_moves(own, opp);
  return counts_of(own, opp, moves.black, moves.white);
}

[[gnu::always_inline]] inline std::uint32_t count_index(int feature, const Counts& c) {
  const pattern_layout::CountFeature& f = pattern_layout::COUNT_FEATURES[feature];
  std::uint32_t v = 0;
  switch (f.count) {
    case pattern_layout::Count::mobility:
      v = c.mobility;
      break;
    case pattern_layout::Count::opponent_mobility:
      v = c.opponent_mobility;
      break;
    case pattern_layout::Count::empties:
      v = c.empties;
      break;
  }
  const auto last = static_cast<std::uint32_t>(f.size - 1);
  return v < last ? v : last;
}

// The sum of the weights of every feature of the position, in the block of
// its bucket.
template <std::size_t... Place, std::size_t... Count>
[[gnu::always_inline]] inline std::int32_t feature_sum(const std::int16_t* block, Bits own,
                                                       Bits opp, const Counts& c,
                                                       std::index_sequence<Place...>,
                                                       std::index_sequence<Count...>) {
  return (std::int32_t{
              block[pattern_layout::TABLES.places[Place].weights + place_index(Place, own, opp)]} +
          ... + 0) +
         (std::int32_t{block[pattern_layout::OFFSETS.count[Count] + count_index(Count, c)]} + ... +
          0);
}

// The learned value of the position with `own` the side to move's discs and
// `opp` the other side's, in 1/EVAL_SCALE of a disc, within
// +-LEARNED_LIMIT. Weights must be loaded (learned_weights_loaded()); the
// callers at the module's edge check it.
[[gnu::always_inline]] inline std::int32_t learned_evaluation(Bits own, Bits opp, const Counts& c) {
  const std::int16_t* block = learned_weights() + std::size_t{pattern_layout::BLOCK_SIZE} *
                                                      pattern_layout::BUCKET_OF_EMPTIES[c.empties];
  const std::int32_t v =
      feature_sum(block, own, opp, c, std::make_index_sequence<pattern_layout::INSTANCE_COUNT>(),
                  std::make_index_sequence<pattern_layout::COUNT_FEATURES.size()>());
  return v < -LEARNED_LIMIT ? -LEARNED_LIMIT : v > LEARNED_LIMIT ? LEARNED_LIMIT : v;
}

inline std::int32_t learned_evaluation(Bits own, Bits opp) {
  return learned_evaluation(own, opp, counts_of(own, opp));
}

// The same where the caller has both sides' legal moves at hand (a search
// that generated them), which saves finding them again: `own_moves` those
// of the side to move, `opp_moves` the other side's.
inline std::int32_t learned_evaluation(Bits own, Bits opp, Bits own_moves, Bits opp_moves) {
  return learned_evaluation(own, opp, counts_of(own, opp, own_moves, opp_moves));
}

// Every feature's index for the position (pattern instances in layout
// order, then the counts), as the training reads them: `out` has
// pattern_layout::FEATURE_COUNT entries.
inline void learned_features(Bits own, Bits opp, std::uint32_t* out) {
  for (int p = 0; p < pattern_layout::INSTANCE_COUNT; ++p) *out++ = place_index(p, own, opp);
  const Counts c = counts_of(own, opp);
  for (int f = 0; f < static_cast<int>(pattern_layout::COUNT_FEATURES.size()); ++f) {
    *out++ = count_index(f, c);
  }
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
