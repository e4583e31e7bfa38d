#include "engine/keys_table.hpp"

#include <random>

namespace kestomi {

std::array<std::uint64_t, SQUARE_COUNT> g_zob_b{};
std::array<std::uint64_t, SQUARE_COUNT> g_zob_w{};
std::uint64_t g_zob_player_b = 0;
std::uint64_t g_zob_player_w = 0;

TranspositionTable tt;

void init_zobrist_random() {
  std::random_device device;
  const std::uint32_t seed = static_cast<std::uint32_t>(device());
  std::mt19937_64 generator(static_cast<std::uint64_t>(seed));
  for (int s = 0; s < SQUARE_COUNT; ++s) {
    g_zob_b[s] = generator();
    g_zob_w[s] = generator();
  }
  g_zob_player_b = generator();
  g_zob_player_w = generator();
}

bool keys_are_zero() {
  std::uint64_t any = g_zob_player_b | g_zob_player_w;
  for (int s = 0; s < SQUARE_COUNT; ++s) any |= g_zob_b[s] | g_zob_w[s];
  return any == 0;
}

std::uint64_t position_key(const Board& board, std::int32_t player) {
  std::uint64_t key = player == BLACK ? g_zob_player_b : g_zob_player_w;
  for (int y = 0; y < BOARD_SIZE; ++y) {
    for (int x = 0; x < BOARD_SIZE; ++x) {
      if (board[y][x] == BLACK) key ^= g_zob_b[square_index(x, y)];
      else if (board[y][x] == WHITE) key ^= g_zob_w[square_index(x, y)];
    }
  }
  return key;
}

}  // namespace kestomi
