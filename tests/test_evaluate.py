"""The static evaluation, through the engine and through depth-0 searches."""

import pytest
from conftest import INF, make_board

import _kestomi

corners = [(0, 0), (7, 0), (0, 7), (7, 7)]
all_squares = [(x, y) for y in range(8) for x in range(8)]

# (black discs, white discs, value for side 0, side 1, side 2)
POSITIONS = {
    "start": ([(4, 3), (3, 4)], [(3, 3), (4, 4)], 0.0, 0.0, 0.0),
    "after d3": ([(3, 2), (3, 3), (4, 3), (3, 4)], [(4, 4)], -2.925, -2.925, -2.925),
    # Adding the two integer differences in one step would give 1.147.
    "operation order": (
        [(3, 2), (2, 3), (3, 3), (4, 3), (3, 4)],
        [(2, 2), (4, 4)],
        1.1469999999999998,
        1.1469999999999998,
        1.1469999999999998,
    ),
    "black cannot move": ([(1, 0)], [(0, 0), (7, 7)], -221.009, -100001.0, -221.009),
    "six-disc run": ([(7, 7)], [(i, i) for i in range(1, 7)], 204.755, 204.755, -100005.0),
    "white cannot move, equal": ([(0, 0)], [(1, 1)], 151.0, 151.0, 0.0),
    "full board": (
        [s for s in all_squares if s not in corners],
        corners,
        -458.624,
        100056.0,
        100056.0,
    ),
    "empty": ([], [], 0.0, 0.0, 0.0),
}


@pytest.mark.parametrize("name", POSITIONS)
def test_evaluate_values_bit_exact(name):
    black, white, *by_side = POSITIONS[name]
    board = make_board(black, white)
    for side, expected in enumerate(by_side):
        assert _kestomi._testing.evaluate(board, side).hex() == expected.hex(), side


@pytest.mark.parametrize("name", POSITIONS)
def test_depth_zero_search_is_the_evaluation(name):
    black, white, _, for_black, for_white = POSITIONS[name]
    board = make_board(black, white)
    assert _kestomi.minimax_moves(board, 1, 0, -INF, INF) == {"moves": [], "val": for_black}
    assert _kestomi.minimax_moves(board, 2, 0, -INF, INF) == {"moves": [], "val": for_white}
