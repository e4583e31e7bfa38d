// Static evaluation of a position, always from black's point of view. Hot
// code: compiled once per instruction-set target (target.hpp).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "engine/board.hpp"
#include "engine/moves.hpp"
#include "engine/target.hpp"

namespace kestomi {
inline namespace KESTOMI_TARGET {

// Positional weights, indexed [row][col]; symmetric under both mirrors and
// the transpose.
inline constexpr std::array<std::array<std::int32_t, 8>, 8> SCORES = {{
    {100, -20, 10, 5, 5, 10, -20, 100},
    {-20, -50, -2, -2, -2, -2, -50, -20},
    {10, -2, -1, -1, -1, -1, -2, 10},
    {5, -2, -1, -1, -1, -1, -2, 5},
    {5, -2, -1, -1, -1, -1, -2, 5},
    {10, -2, -1, -1, -1, -1, -2, 10},
    {-20, -50, -2, -2, -2, -2, -50, -20},
    {100, -20, 10, 5, 5, 10, -20, 100},
}};

// The counting part of the evaluation: the disc counts, and black's weight
// sum less white's. The search carries it from a position to the next.
struct Material {
  std::int32_t black_count;
  std::int32_t white_count;
  std::int32_t weight_difference;
};

// SCORES as one mask of squares per distinct weight.
struct WeightClasses {
  int count = 0;
  std::array<std::int32_t, SQUARE_COUNT> weight{};
  std::array<Bits, SQUARE_COUNT> squares{};
};

constexpr WeightClasses weight_classes() {
  WeightClasses classes;
  for (int s = 0; s < SQUARE_COUNT; ++s) {
    const std::int32_t w = SCORES[s / BOARD_SIZE][s % BOARD_SIZE];
    int c = 0;
    while (c < classes.count && classes.weight[c] != w) ++c;
    if (c == classes.count) classes.weight[classes.count++] = w;
    classes.squares[c] |= square_bit(s);
  }
  return classes;
}

inline constexpr WeightClasses WEIGHT_CLASSES = weight_classes();
static_assert(WEIGHT_CLASSES.count == 7);

// The sum of the weights of `squares` in the classes from `First` on: one
// popcount per weight.
template <std::size_t First>
inline std::int32_t weight_in_classes(Bits squares) {
  return [squares]<std::size_t... C>(std::index_sequence<C...>) {
    return ((WEIGHT_CLASSES.weight[First + C] *
             std::popcount(squares & WEIGHT_CLASSES.squares[First + C])) +
            ...);
  }(std::make_index_sequence<WEIGHT_CLASSES.count - First>());
}

// The sum of the weights of `squares`.
inline std::int32_t weight_of(Bits squares) { return weight_in_classes<0>(squares); }

// The same for discs that a move turns. No corner is ever turned (no line
// runs on past one), so the corners' class is left out.
inline constexpr Bits CORNERS = 0x8100000000000081ull;
static_assert(WEIGHT_CLASSES.squares[0] == CORNERS);
inline std::int32_t turned_weight(Bits turned) { return weight_in_classes<1>(turned); }

inline Material material(Bits black, Bits white) {
  return {std::popcount(black), std::popcount(white), weight_of(black) - weight_of(white)};
}

// `material` after a disc of the mover lands on `placed` and turns `turned`.
inline Material after_move(Material m, bool black_moves, int placed, Bits turned) {
  const std::int32_t count = std::popcount(turned);
  const std::int32_t gain =
      SCORES[placed / BOARD_SIZE][placed % BOARD_SIZE] + 2 * turned_weight(turned);
  if (black_moves)
    return {m.black_count + 1 + count, m.white_count - count, m.weight_difference + gain};
  return {m.black_count - count, m.white_count + 1 + count, m.weight_difference - gain};
}

// The value of a position whose side to move has no move: the disc count
// difference, pushed past every other value for the side ahead.
inline double no_move_value(const Material& m) {
  if (m.black_count > m.white_count) {
    return static_cast<double>(m.black_count - m.white_count) + 100000.0;
  }
  if (m.black_count < m.white_count) {
    return static_cast<double>(m.black_count - m.white_count) - 100000.0;
  }
  return 0.0;
}

// The value of a finished game (neither side can move) by the count of
// tournament records: the empty squares go to the winner, so the margin is
// the board less twice the loser's discs; pushed past every evaluation for
// the winner, 0 for a draw.
inline double final_count_value(const Material& m) {
  if (m.black_count > m.white_count) {
    return static_cast<double>(SQUARE_COUNT - 2 * m.white_count) + 100000.0;
  }
  if (m.black_count < m.white_count) {
    return -static_cast<double>(SQUARE_COUNT - 2 * m.black_count) - 100000.0;
  }
  return 0.0;
}

// The disc count term, diff * discs * discs / 1000, for each disc count and
// difference: a load in place of two products and a division, which the
// search would work out for nearly every position it meets. One rounded
// operation at a time, in this order: the last bit depends on it.
constexpr double disc_term(std::int32_t diff, std::int32_t discs) {
  double t = static_cast<double>(diff) * static_cast<double>(discs);
  t = t * static_cast<double>(discs);
  return t / 1000.0;
}
using DiscTermTable = std::array<std::array<double, 2 * SQUARE_COUNT + 1>, SQUARE_COUNT + 1>;
constexpr DiscTermTable disc_terms() {
  DiscTermTable table{};
  for (std::int32_t discs = 0; discs <= SQUARE_COUNT; ++discs)
    for (std::int32_t diff = -SQUARE_COUNT; diff <= SQUARE_COUNT; ++diff)
      table[discs][diff + SQUARE_COUNT] = disc_term(diff, discs);
  return table;
}
alignas(64) inline constexpr DiscTermTable DISC_TERMS = disc_terms();

// `side` selects the no-move form: 0 never takes it, 1 takes it when black
// has no legal move, any other value when white has none. `m` is
// material(black, white), `moves` both_moves(black, white); the search has
// them at hand. Inline: the search calls it for nearly every position it
// meets, and a Material passed by value costs a trip through memory.
[[gnu::always_inline]] inline double evaluate(Material m, std::int32_t side, BothMoves moves) {
  const std::int32_t black_mobility = std::popcount(moves.black);
  const std::int32_t white_mobility = std::popcount(moves.white);

  if (side != 0) {
    const std::int32_t mobility = side == BLACK ? black_mobility : white_mobility;
    if (mobility == 0) return no_move_value(m);
  }

  const std::int32_t diff = m.black_count - m.white_count;
  const std::int32_t discs = m.black_count + m.white_count;
  // Then one rounded addition at a time, in this order.
  double t = DISC_TERMS[discs][diff + SQUARE_COUNT];
  t = t + static_cast<double>(m.weight_difference);
  t = t + static_cast<double>(black_mobility - white_mobility);
  return t;
}

[[gnu::always_inline]] inline double evaluate(Bits black, Bits white, Material m,
                                              std::int32_t side) {
  return evaluate(m, side, both_moves(black, white));
}

inline double evaluate(Bits black, Bits white, std::int32_t side) {
  return evaluate(black, white, material(black, white), side);
}

// The same for a Board; cells other than BLACK and WHITE count as empty.
double evaluate(const Board& board, std::int32_t side);

}  // namespace KESTOMI_TARGET
}  // namespace kestomi
