// Position keys (Zobrist hashing of board and side to move) and the
// process-wide transposition table that remembers search results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "engine/board.hpp"

namespace kestomi {

// Zero at load; set only through init (a file or init_zobrist_random).
extern std::array<std::uint64_t, SQUARE_COUNT> g_zob_b;  // a black disc on square s
extern std::array<std::uint64_t, SQUARE_COUNT> g_zob_w;  // a white disc on square s
extern std::uint64_t g_zob_player_b;                     // black to move
extern std::uint64_t g_zob_player_w;                     // any other side to move

// Fills the four key tables with 130 draws of MT19937-64 seeded by one
// 32-bit value from the platform's random device. Leaves `tt` alone.
void init_zobrist_random();

// True while all 130 key values are zero. Every position then has key 0, so
// the search keeps away from the table rather than mixing unrelated positions.
bool keys_are_zero();

std::uint64_t position_key(const Board& board, std::int32_t player);

// Bound kinds, stored as the byte itself (the data file keeps it unchanged).
inline constexpr std::uint8_t EXACT = 'E';
inline constexpr std::uint8_t LOWER = 'L';  // true value >= value
inline constexpr std::uint8_t UPPER = 'U';  // true value <= value

struct TTEntry {
  double value = 0.0;
  std::uint8_t flag = EXACT;
  std::int32_t depth = 0;
  MoveList moves;
};

// The keys are random already, so a key is its own hash.
struct KeyHash {
  std::size_t operator()(std::uint64_t key) const noexcept { return static_cast<std::size_t>(key); }
};

using TranspositionTable = std::unordered_map<std::uint64_t, TTEntry, KeyHash>;

// One entry per key, no size limit, no eviction; lives until process exit.
extern TranspositionTable tt;

}  // namespace kestomi
