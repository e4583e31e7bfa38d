// The key parts a move XORs into the position key: the placed disc, each
// turned disc (it leaves one colour for the other) and the change of the
// side to move. The turned discs' parts are summed in the form for the
// instruction set this copy of the hot code is compiled for (target.hpp),
// picked here as moves.hpp picks the move rule's.
#pragma once

#include <array>
#include <cstdint>

#include "engine/bitboard.hpp"
#include "engine/board.hpp"
#include "engine/keys_table.hpp"
#include "engine/target.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

// The parts, gathered from the key tables once per search.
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

}  // namespace KESTOMI_TARGET
}  // namespace kestomi

#if defined(__AVX512F__) && defined(__AVX512CD__) && defined(__AVX512VL__)
#include "engine/key_parts_avx512.hpp"
#else
#include "engine/key_parts_scalar.hpp"
#endif

namespace kestomi {
inline namespace KESTOMI_TARGET {

// The key after the side to move (black when `black_to_move`) puts a disc
// on `s` and turns `turned`, in a position of key `key`.
inline std::uint64_t child_key(const KeyParts& parts, std::uint64_t key, int s, Bits turned,
                               bool black_to_move) {
  return key ^ parts.placed[black_to_move ? 0 : 1][s] ^ parts.side_change ^
         turned_parts(parts, turned);
}

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
