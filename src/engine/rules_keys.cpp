#include "engine/rules_keys.hpp"

#include <cstddef>
#include <cstdint>

#include "engine/pattern_layout.hpp"
#include "engine/pattern_weights.hpp"

namespace kestomi {

namespace {

// FNV-1a over the weights, 64 bits: a few milliseconds, once a set.
std::uint64_t digest_of(const std::int16_t* weights) {
  constexpr std::size_t COUNT =
      std::size_t{pattern_layout::BLOCK_SIZE} * std::size_t{pattern_layout::BUCKET_COUNT};
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (std::size_t i = 0; i < COUNT; ++i) {
    h = (h ^ static_cast<std::uint16_t>(weights[i])) * 0x100000001B3ull;
  }
  return h;
}

}  // namespace

std::uint64_t rules_key_salt(Evaluation evaluation) {
  if (evaluation == Evaluation::seed) return SEED_RULES_KEY_SALT;
  // A load installs a new table and keeps the old ones, so a set of
  // weights is known by where it lies.
  static const std::int16_t* digested = nullptr;
  static std::uint64_t digest = 0;
  const std::int16_t* weights = __atomic_load_n(&g_learned_weights, __ATOMIC_ACQUIRE);
  if (weights != digested) {
    digest = digest_of(weights);
    digested = weights;
  }
  return LEARNED_RULES_KEY_SALT ^ digest;
}

}  // namespace kestomi
