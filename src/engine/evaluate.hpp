// Static evaluation of a position, always from black's point of view.
#pragma once

#include <array>
#include <cstdint>

#include "engine/board.hpp"

namespace kestomi {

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

// `side` selects the no-move form: 0 never takes it, 1 takes it when black
// has no legal move, any other value when white has none.
double evaluate(const Board& board, std::int32_t side);

}  // namespace kestomi
