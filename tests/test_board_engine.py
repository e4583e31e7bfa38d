"""Board.best_moves, move_values and solve: the engine's answer for a board,
and the guards on depth and on searches to the end."""

import math
import random

import pytest
from positions import reached

import _kestomi
from kestomi import BLACK, BestMoves, Board

POSITIONS = [Board(), *(reached(random.Random(s), e) for s, e in [(1, 40), (2, 30), (3, 21)])]


def engine(board, depth):
    return _kestomi.minimax_moves(board.cells, board.turn, depth, -math.inf, math.inf)


@pytest.mark.parametrize("depth", [1, 2, 3])
@pytest.mark.parametrize("board", POSITIONS, ids=str)
def test_best_moves_is_the_engine_answer(board, depth):
    before = str(board)
    answer = board.best_moves(depth)
    assert isinstance(answer, BestMoves)
    assert answer == (engine(board, depth)["moves"], engine(board, depth)["val"])
    assert set(answer.moves) <= set(board.legal_moves())
    assert str(board) == before


@pytest.mark.parametrize("depth", [1, 2, 3])
@pytest.mark.parametrize("board", POSITIONS, ids=str)
def test_move_values_searches_every_move_one_ply_less(board, depth):
    before = (str(board), board.move_stack)
    values = board.move_values(depth)
    assert list(values) == board.legal_moves()
    for move, value in values.items():
        child = board.copy()
        child.push(move)
        assert value == engine(child, depth - 1)["val"]
    best = max(values.values()) if board.turn == BLACK else min(values.values())
    assert best == board.best_moves(depth).value
    assert (str(board), board.move_stack) == before


def test_a_side_that_must_pass_gets_no_moves():
    board = Board()
    for move in [(3, 2), (2, 2), (1, 2), (1, 1), (5, 4), (0, 2), (0, 0), (2, 0)]:
        board.push(move)
    assert board.must_pass()
    assert board.move_values(2) == {}
    assert board.best_moves(2) == ([], engine(board, 2)["val"])


@pytest.mark.parametrize("method", ["best_moves", "move_values"])
@pytest.mark.parametrize(
    "depth, error, words",
    [
        (0, ValueError, "depth must be at least 1, got 0; .* use solve()"),
        (-1, ValueError, "depth must be at least 1, got -1"),
        (1.5, TypeError, "depth must be an int, got float"),
        (True, TypeError, "depth must be an int, got bool"),
        ("2", TypeError, "depth must be an int, got str"),
    ],
)
def test_depth_is_at_least_one(method, depth, error, words):
    with pytest.raises(error, match=f"{method}: {words}"):
        getattr(Board(), method)(depth)


@pytest.mark.parametrize(
    "text, value",
    [
        ("X" * 56 + "XXXXXXO- X", 100064.0),  # black fills the board
        ("O" * 56 + "OOOOOOX- O", -100064.0),  # white does
        ("X" * 32 + "O" * 24 + "OXXXXXX- O", 0.0),  # white draws
    ],
)
def test_a_line_that_ends_the_game_is_worth_100000_and_the_margin(text, value):
    board = Board.from_string(text)
    assert board.solve() == ([(7, 7)], value)


def test_solve_searches_every_line_only_near_the_end():
    board = reached(random.Random(4), 10)
    assert board.solve() == (engine(board, -1)["moves"], engine(board, -1)["val"])
    with pytest.raises(
        ValueError, match="solve: the position has 10 empty squares, more than max_empties=9; "
    ):
        board.solve(max_empties=9)
    with pytest.raises(
        ValueError, match="has 60 empty squares, more than max_empties=14; .* best_moves"
    ):
        Board().solve()
    with pytest.raises(TypeError, match="max_empties must be an int"):
        board.solve(max_empties=10.0)  # type: ignore[arg-type]
