"""Board.best_moves, move_values and solve: the engine's answer for a board,
and the guards on depth and on searches to the end."""

import math
import random

import pytest
import reference
import rules_reference
from positions import reached

import _kestomi
from kestomi import BLACK, BestMoves, Board

POSITIONS = [Board(), *(reached(random.Random(s), e) for s, e in [(1, 40), (2, 30), (3, 21)])]
# Random positions where the full-window search lists a move that is only
# bounded by the best value, at depth 3.
TIED_AT_3 = [reached(random.Random(s), e) for s, e in [(3, 37), (9, 28), (15, 20), (23, 49)]]
EXAMPLE = "------------------XX-------XXOO---OOOO------OXX----O------------ X"


def engine(board, depth):
    return _kestomi.minimax_moves(board.cells, board.turn, depth, -math.inf, math.inf)


def exactly_best(values, turn):
    """The moves whose value is the best of `values` for the side `turn`."""
    best = max(values.values()) if turn == BLACK else min(values.values())
    return [move for move, value in values.items() if value == best], best


def reference_answer(board, depth):
    """Every move searched on its own by the plain search, with the full window."""
    values = {
        (x, y): reference.search(
            reference.play(board.cells, board.turn, x, y, turned),
            3 - board.turn,
            depth - 1,
            -math.inf,
            math.inf,
        )[0]
        for x, y, turned in reference.legal_moves(board.cells, board.turn)
    }
    return exactly_best(values, board.turn)


@pytest.mark.parametrize(
    "board, depth",
    [(b, d) for b in POSITIONS for d in (1, 2, 3)] + [(b, 3) for b in TIED_AT_3],
    ids=str,
)
def test_best_moves_are_exactly_the_moves_of_the_best_value(board, depth):
    before = str(board)
    answer = board.best_moves(depth)
    assert isinstance(answer, BestMoves)
    moves, value = reference_answer(board, depth)
    assert (sorted(answer.moves), answer.value) == (sorted(moves), value)
    assert answer.value == engine(board, depth)["val"]
    assert str(board) == before


def test_the_tied_positions_do_list_a_worse_move_in_the_full_window():
    assert all(len(engine(b, 3)["moves"]) > len(b.best_moves(3).moves) for b in TIED_AT_3)


def test_a_move_bounded_by_the_best_value_is_not_among_the_best():
    board = Board.from_string(EXAMPLE)
    assert engine(board, 6)["moves"] == [(3, 5), (5, 2)]  # f3 only fails low at 5.4
    assert board.best_moves(6) == ([(3, 5)], 5.4)
    assert board.move_values(6)[(5, 2)] == pytest.approx(4.4)


@pytest.mark.parametrize("seed, empties", [(2, 8), (0, 9), (0, 10), (1, 11)])
def test_solve_gives_exactly_the_moves_of_the_best_final_value(seed, empties):
    board = reached(random.Random(seed), empties)
    before = (str(board), board.move_stack)
    value, moves = rules_reference.solved(board)
    answer = board.solve()
    assert (set(answer.moves), answer.value) == ({(s % 8, s // 8) for s in moves}, value)
    assert (str(board), board.move_stack) == before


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
        (61, ValueError, "depth must be at most 60, got 61; a game has at most 60 moves"),
        (2**40, ValueError, "depth must be at most 60, got 1099511627776"),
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
    value, moves = rules_reference.solved(board)
    answer = board.solve()
    assert (set(answer.moves), answer.value) == ({(s % 8, s // 8) for s in moves}, value)
    with pytest.raises(
        ValueError, match="solve: the position has 10 empty squares, more than max_empties=9; "
    ):
        board.solve(max_empties=9)
    with pytest.raises(
        ValueError, match="has 60 empty squares, more than max_empties=20; .* best_moves"
    ):
        Board().solve()
    with pytest.raises(TypeError, match="max_empties must be an int"):
        board.solve(max_empties=10.0)  # type: ignore[arg-type]
