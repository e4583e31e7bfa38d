// The keys of the rules search's entries: each evaluation's search keeps
// its entries under the position key with a constant of its own XORed in.
// A move changes every kind of key by the same parts, so the constant stays
// in every key of that search, and an entry of one search can answer a
// probe of another (or of _kestomi's, whose keys have none) only where two
// positions' keys meet by chance, as they may for any two positions of one
// search.
#pragma once

#include <cstdint>

#include "engine/rules_search.hpp"

namespace kestomi {

// The seed's: the one that files from before the choice of evaluation hold.
inline constexpr std::uint64_t SEED_RULES_KEY_SALT = 0x6A09E667F3BCC909ull;
// The learned evaluation's, before its weights are mixed in.
inline constexpr std::uint64_t LEARNED_RULES_KEY_SALT = 0xBB67AE8584CAA73Bull;

// The constant of `evaluation`'s search. The learned one's holds a digest
// of the weights loaded, so that the entries of one set of weights never
// answer a search with another (weights of another training, say); the
// digest is worked out once for each set loaded. Learned weights must be
// loaded. Not to be called from two threads at once (the module's lock).
std::uint64_t rules_key_salt(Evaluation evaluation);

}  // namespace kestomi
