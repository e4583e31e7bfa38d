// The turned discs' key parts one disc at a time. Picked by key_parts.hpp.
#pragma once

#include <bit>

namespace kestomi {
inline namespace KESTOMI_TARGET {

inline std::uint64_t turned_parts(const KeyParts& parts, Bits turned) {
  std::uint64_t sum = 0;
  for (; turned != 0; turned &= turned - 1) sum ^= parts.turned[std::countr_zero(turned)];
  return sum;
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
