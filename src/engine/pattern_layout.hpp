// The shape of the learned evaluation: which patterns of squares it reads,
// their instances under the board's 8 symmetries, the other features, and
// the game phases (buckets of empty squares) that each have their own
// weights. The weights file records this shape, and a file made for another
// shape is refused (pattern_weights.hpp).
//
// Constant data only, built at compile time (consteval), so that every copy
// of the hot code (target.hpp) shares it without sharing any code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestomi::pattern_layout {

inline constexpr int MAX_PATTERN_SQUARES = 10;

// A pattern: its squares (y * 8 + x) in the order of their ternary digits
// (the first square the lowest digit: 0 empty, 1 the side to move's disc, 2
// the other side's).
struct Pattern {
  std::string_view name;
  int size;
  std::array<std::int8_t, MAX_PATTERN_SQUARES> squares;
};

// Each pattern as it lies at or next to the corner a1 (square 0) or along
// the a1-h8 diagonal; the symmetries place the others.
inline constexpr std::array<Pattern, 11> PATTERNS = {{
    {"line2", 8, {8, 9, 10, 11, 12, 13, 14, 15}},
    {"line3", 8, {16, 17, 18, 19, 20, 21, 22, 23}},
    {"line4", 8, {24, 25, 26, 27, 28, 29, 30, 31}},
    {"diagonal8", 8, {0, 9, 18, 27, 36, 45, 54, 63}},
    {"diagonal7", 7, {1, 10, 19, 28, 37, 46, 55}},
    {"diagonal6", 6, {2, 11, 20, 29, 38, 47}},
    {"diagonal5", 5, {3, 12, 21, 30, 39}},
    {"diagonal4", 4, {4, 13, 22, 31}},
    {"edge_x", 10, {0, 1, 2, 3, 4, 5, 6, 7, 9, 14}},
    {"corner3x3", 9, {0, 1, 2, 8, 9, 10, 16, 17, 18}},
    {"corner2x5", 10, {0, 1, 2, 3, 4, 8, 9, 10, 11, 12}},
}};

consteval std::int32_t power_of_3(int n) {
  std::int32_t p = 1;
  for (int i = 0; i < n; ++i) p *= 3;
  return p;
}

// The features that are no pattern: each a small table indexed by a count.
// mobility: the side to move's legal moves; opponent_mobility: the other
// side's; empties: the empty squares (a term per exact count, so that the
// parity of the empty squares weighs within a bucket).
enum class Count : std::uint8_t { mobility, opponent_mobility, empties };
struct CountFeature {
  std::string_view name;
  Count count;
  int size;  // indices 0..size-1; larger counts take the last
};
inline constexpr std::array<CountFeature, 3> COUNT_FEATURES = {{
    {"mobility", Count::mobility, 32},
    {"opponent_mobility", Count::opponent_mobility, 32},
    {"empties", Count::empties, 61},
}};

// The image of square `s` under symmetry `k` (0-7): bit 2 transposes,
// then bit 0 mirrors the columns and bit 1 the rows.
consteval int symmetric_square(int k, int s) {
  int x = s % 8;
  int y = s / 8;
  if (k & 4) {
    const int t = x;
    x = y;
    y = t;
  }
  if (k & 1) x = 7 - x;
  if (k & 2) y = 7 - y;
  return y * 8 + x;
}

// One place of a pattern on the board. Its squares, taken in ascending
// order, are the bits that a parallel bit extract of `mask` yields; `digit`
// gives each one's digit in the pattern's order.
struct Instance {
  int pattern;
  std::uint64_t mask;
  std::array<std::int8_t, MAX_PATTERN_SQUARES> digit;
  bool identity;  // digit[j] == j for every j
};

// The distinct places of `p` under the 8 symmetries (a pattern that one
// symmetry maps onto itself has fewer than 8); of the symmetries that give
// one place, one whose digit order is ascending where there is one, so that
// such places share a conversion table.
struct PatternInstances {
  int count = 0;
  std::array<Instance, 8> places{};
};

consteval PatternInstances instances_of(int p) {
  const Pattern& pattern = PATTERNS[p];
  PatternInstances result;
  for (int k = 0; k < 8; ++k) {
    std::array<int, MAX_PATTERN_SQUARES> image{};
    std::uint64_t mask = 0;
    for (int i = 0; i < pattern.size; ++i) {
      image[i] = symmetric_square(k, pattern.squares[i]);
      mask |= std::uint64_t{1} << image[i];
    }
    Instance place{p, mask, {}, true};
    int j = 0;
    for (int s = 0; s < 64; ++s) {
      if (((mask >> s) & 1) == 0) continue;
      for (int i = 0; i < pattern.size; ++i) {
        if (image[i] == s) place.digit[j] = static_cast<std::int8_t>(i);
      }
      place.identity &= place.digit[j] == j;
      ++j;
    }
    int seen = 0;
    while (seen < result.count && result.places[seen].mask != mask) ++seen;
    if (seen == result.count) {
      result.places[result.count++] = place;
    } else if (place.identity && !result.places[seen].identity) {
      result.places[seen] = place;
    }
  }
  return result;
}

consteval int instance_count() {
  int n = 0;
  for (std::size_t p = 0; p < PATTERNS.size(); ++p) n += instances_of(static_cast<int>(p)).count;
  return n;
}
inline constexpr int INSTANCE_COUNT = instance_count();

// Every pattern instance, pattern after pattern, in the order in which the
// evaluation and the training read them.
consteval std::array<Instance, INSTANCE_COUNT> all_instances() {
  std::array<Instance, INSTANCE_COUNT> all{};
  int n = 0;
  for (std::size_t p = 0; p < PATTERNS.size(); ++p) {
    const PatternInstances inst = instances_of(static_cast<int>(p));
    for (int i = 0; i < inst.count; ++i) all[n++] = inst.places[i];
  }
  return all;
}
inline constexpr std::array<Instance, INSTANCE_COUNT> INSTANCES = all_instances();

// Every feature's weights lie in one block per bucket: the patterns' tables
// (3^size entries each) in the order of PATTERNS, then the count features'.
struct Offsets {
  std::array<std::int32_t, PATTERNS.size()> pattern{};
  std::array<std::int32_t, COUNT_FEATURES.size()> count{};
  std::int32_t block = 0;  // a bucket's entries
};

consteval Offsets offsets() {
  Offsets o;
  for (std::size_t p = 0; p < PATTERNS.size(); ++p) {
    o.pattern[p] = o.block;
    o.block += power_of_3(PATTERNS[p].size);
  }
  for (std::size_t c = 0; c < COUNT_FEATURES.size(); ++c) {
    o.count[c] = o.block;
    o.block += COUNT_FEATURES[c].size;
  }
  return o;
}
inline constexpr Offsets OFFSETS = offsets();
inline constexpr std::int32_t BLOCK_SIZE = OFFSETS.block;

// The place of every pattern instance as the evaluation reads it: its mask,
// where its weights start, and where its conversion table starts in
// CONVERSIONS (the ternary index of each extract of `mask`).
struct Place {
  std::uint64_t mask;
  std::int32_t weights;
  std::int32_t conversion;
  std::int32_t pattern;
};

// The conversion tables: one per pattern size for the places whose digit
// order is ascending, one per other place.
consteval std::int32_t conversion_entries() {
  std::int32_t n = 0;
  std::array<bool, MAX_PATTERN_SQUARES + 1> identity_sizes{};
  for (const Instance& in : INSTANCES) {
    const int size = PATTERNS[in.pattern].size;
    if (!in.identity || !identity_sizes[size]) n += 1 << size;
    if (in.identity) identity_sizes[size] = true;
  }
  return n;
}
inline constexpr std::int32_t CONVERSION_ENTRIES = conversion_entries();

struct Tables {
  std::array<Place, INSTANCE_COUNT> places{};
  std::array<std::uint16_t, CONVERSION_ENTRIES> conversions{};
};

consteval Tables tables() {
  Tables t;
  std::array<std::int32_t, MAX_PATTERN_SQUARES + 1> identity_at{};
  identity_at.fill(-1);
  std::int32_t next = 0;
  int place = 0;
  for (const Instance& in : INSTANCES) {
    const int size = PATTERNS[in.pattern].size;
    std::int32_t at = in.identity ? identity_at[size] : -1;
    if (at < 0) {
      at = next;
      next += 1 << size;
      // Each extract's index is that of the extract without its lowest bit
      // plus the lowest bit's digit value: few steps, as clang's constant
      // evaluation allows.
      std::array<std::int32_t, MAX_PATTERN_SQUARES> digit_value{};
      for (int j = 0; j < size; ++j) digit_value[j] = power_of_3(in.digit[j]);
      t.conversions[at] = 0;
      for (std::int32_t bits = 1; bits < (1 << size); ++bits) {
        int lowest = 0;
        while (((bits >> lowest) & 1) == 0) ++lowest;
        t.conversions[at + bits] = static_cast<std::uint16_t>(
            t.conversions[at + (bits & (bits - 1))] + digit_value[lowest]);
      }
      if (in.identity) identity_at[size] = at;
    }
    t.places[place++] = {in.mask, OFFSETS.pattern[in.pattern], at, in.pattern};
  }
  return t;
}
alignas(64) inline constexpr Tables TABLES = tables();

// The game phases: the bucket of each count of empty squares (0-64), four
// counts to a bucket, the opening's last one taking the rest.
inline constexpr int BUCKET_COUNT = 15;
consteval std::array<std::uint8_t, 65> buckets() {
  std::array<std::uint8_t, 65> b{};
  for (int e = 0; e <= 64; ++e) b[e] = static_cast<std::uint8_t>((e < 59 ? e : 59) / 4);
  return b;
}
inline constexpr std::array<std::uint8_t, 65> BUCKET_OF_EMPTIES = buckets();
static_assert(BUCKET_OF_EMPTIES[64] == BUCKET_COUNT - 1);
static_assert(INSTANCE_COUNT == 46);

// Every feature a position has: each pattern instance, then each count.
inline constexpr int FEATURE_COUNT = INSTANCE_COUNT + static_cast<int>(COUNT_FEATURES.size());

// The evaluation's unit: values are in 1/EVAL_SCALE of a disc.
inline constexpr std::int32_t EVAL_SCALE = 128;

}  // namespace kestomi::pattern_layout
