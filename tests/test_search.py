"""Move generation and the alpha-beta search, without the table (zero keys)."""

import math

import pytest
from conftest import BLACK, INF, WHITE, make_board, play, start_board

import _kestomi

hooks = _kestomi._testing


def search(board, player, depth, alpha=-INF, beta=INF):
    return _kestomi.minimax_moves(board, player, depth, alpha, beta)


@pytest.mark.parametrize(
    "plies, leaves", list(enumerate([4, 12, 56, 244, 1396, 8200, 55092, 390216], 1))
)
def test_move_generation_counts_from_the_start(plies, leaves):
    assert hooks.perft(start_board(), BLACK, plies) == leaves


def test_flips_follow_the_direction_table_and_run_outward():
    # Black on (3, 3) takes runs east (2), south (1) and north-west (1); the
    # run to the west reaches the edge and the one to the south-east an empty
    # square, so neither turns anything.
    board = make_board(
        black=[(6, 3), (3, 5), (1, 1)],
        white=[(4, 3), (5, 3), (3, 4), (2, 2), (2, 3), (1, 3), (0, 3), (4, 4)],
    )
    moves = {(x, y): flips for x, y, flips in hooks.legal_moves(board, BLACK)}
    assert moves[(3, 3)] == [(4, 3), (5, 3), (3, 4), (2, 2)]


@pytest.mark.parametrize(
    "square, black, white",
    [
        ((1, 0), [(0, 0), (2, 0), (1, 1)], []),  # only own discs around
        ((2, 2), [], [(3, 3), (2, 3), (3, 2)]),  # runs that end in empty squares
        ((5, 0), [], [(6, 0), (7, 0)]),  # a run that reaches the edge
    ],
)
def test_squares_that_outflank_nothing_are_no_moves(square, black, white):
    board = make_board(black, white)
    assert square not in [(x, y) for x, y, _ in hooks.legal_moves(board, BLACK)]


def test_start_position_depth_one_both_sides():
    assert search(start_board(), BLACK, 1) == {
        "moves": [(3, 2), (2, 3), (5, 4), (4, 5)],
        "val": -2.925,
    }
    assert search(start_board(), WHITE, 1) == {
        "moves": [(4, 2), (5, 3), (2, 4), (3, 5)],
        "val": 2.925,
    }


def midgame():
    board = start_board()
    for player, (x, y) in [
        (1, (3, 2)),
        (2, (2, 2)),
        (1, (2, 3)),
        (2, (4, 2)),
        (1, (5, 4)),
        (2, (2, 4)),
    ]:
        board = play(board, player, x, y)
    return board


@pytest.mark.parametrize("player", [BLACK, WHITE])
def test_depth_one_is_the_best_ordering_score(player):
    board = midgame()
    other = 3 - player
    scores = {
        (x, y): hooks.evaluate(play(board, player, x, y), other)
        for x, y, _ in hooks.legal_moves(board, player)
    }
    best = (max if player == BLACK else min)(scores.values())
    result = search(board, player, 1)
    assert result["val"] == best
    assert result["moves"] == [
        m for m in sorted(scores, key=lambda s: (s[1], s[0])) if scores[m] == best
    ]


def minimax_reference(board, player, depth):
    """Plain minimax without pruning: the value alpha-beta must reproduce."""
    moves = hooks.legal_moves(board, player)
    if depth == 0 or not moves:
        return hooks.evaluate(board, player)
    values = [
        minimax_reference(play(board, player, x, y), 3 - player, depth - 1) for x, y, _ in moves
    ]
    return max(values) if player == BLACK else min(values)


@pytest.mark.parametrize("player, depth", [(BLACK, 2), (WHITE, 3), (BLACK, 3)])
def test_alpha_beta_value_matches_plain_minimax(player, depth):
    board = midgame()
    assert search(board, player, depth)["val"] == minimax_reference(board, player, depth)


@pytest.mark.parametrize("depth", [1, 3, -1, -(2**31)])
def test_side_without_a_move_is_a_leaf(depth):
    full = make_board(
        black=[(x, y) for y in range(8) for x in range(8) if (x + y) % 3],
        white=[(x, y) for y in range(8) for x in range(8) if not (x + y) % 3],
    )
    lone = make_board(black=[(0, 0)], white=[(1, 1)])  # white has no move
    assert search(full, BLACK, depth) == {"moves": [], "val": hooks.evaluate(full, BLACK)}
    assert search(lone, WHITE, depth) == {"moves": [], "val": hooks.evaluate(lone, WHITE)}


def test_closed_window_stops_every_node_after_its_first_candidate():
    board = midgame()
    first = search(board, BLACK, 1)["moves"][0]  # the best ordering score comes first
    result = search(board, BLACK, 4, 5.0, 5.0)
    assert result["moves"] == [first]


def test_nan_window_never_cuts_off():
    board = midgame()
    full = search(board, BLACK, 3)
    assert search(board, BLACK, 3, math.nan, math.nan) == full


def test_negative_depth_searches_to_the_end():
    # Two empty squares left: black must look two plies deep to see that
    # (7, 7) leaves white a reply.
    board = make_board(
        black=[
            (x, y) for y in range(8) for x in range(8) if (x, y) not in [(6, 7), (7, 7), (5, 7)]
        ],
        white=[(5, 7)],
    )
    board[6][6] = WHITE
    unlimited = search(board, BLACK, -1)
    assert unlimited == search(board, BLACK, 60)
    assert unlimited == search(board, BLACK, -(2**31))
    assert unlimited["val"] == minimax_reference(board, BLACK, 64)


def test_the_callers_board_is_unchanged():
    board = midgame()
    before = [row[:] for row in board]
    search(board, WHITE, 4)
    assert board == before
