"""Board.best_moves, move_values and solve: the engine's answer for a board by
the game's rules, as scores, and the guards on depth and on searches to the
end."""

import random

import pytest
from positions import reached
from reference import evaluate
from rules_reference import game_value, masks, minimax, solved

import _kestomi_rules
from kestomi import BestMoves, Board, Score, evaluation, square_name

POSITIONS = [Board(), *(reached(random.Random(s), e) for s, e in [(1, 40), (2, 30), (3, 21)])]
NEAR_THE_END = [reached(random.Random(s), e) for s, e in [(4, 9), (5, 8), (6, 7), (7, 10)]]

# Searched without passes, these were "black wins by 22 discs" with g6
# best, a draw with a2 best, and white winning by 31 with h8.
H1_WINS_BY_36 = "XOOOOOO-XXXXXOO-XXXOXOOOXOXXOXOOXXXOOOX-XXOOOO-XXOXXXO--OOOOOO-- X"
A7_WINS_BY_2 = "OX-XXXXX-OXXXOOOOOOOXXOX-OOOXXXXOOOOXXOXOOOOXXXX--OXXXXX-OOOOO-- X"
A8_WINS_BY_46 = "-OOOOOOOOOOOOXOX-OXOXOXX-XXXOOXX--XOXOXX-X-XOXX-XXXXXOXO-XXXOOO- O"
# Black, to move, has none: white moves on.
MUST_PASS = Board.from_moves("d3c3b3b2f5a3a1c1")
# White's f1 turns black's last disc; the five empty squares go to white.
WIPE_OUT = "---OX---" + "O" * 56 + " O"
PASSES_DECIDE = [Board.from_string(t) for t in (H1_WINS_BY_36, A7_WINS_BY_2, A8_WINS_BY_46)]


def learned(cells, side):
    """The shipped learned evaluation from black's side, with `side` to move."""
    evaluation.load()
    black, white = masks(cells)
    return _kestomi_rules.evaluate(black, white, side)


# Each evaluation: the keyword that asks for it (none for the default, the
# learned one) and the static evaluation a plain minimax over it ends in.
EVALUATIONS = {"learned": ({}, learned), "seed": ({"evaluation": "seed"}, evaluate)}


def child_values(board, depth, static):
    """Each legal move with the plain minimax of the position after it."""
    values = {}
    for move in board.legal_moves():
        board.push(move)
        values[move] = minimax(board.cells, board.turn, depth, static)[0]
        board.pop()
    return values


def indexes(moves):
    return sorted(y * 8 + x for x, y in moves)


@pytest.mark.parametrize(
    "board, depth",
    [(b, d) for b in POSITIONS + NEAR_THE_END for d in (1, 2, 3)]
    + [(b, d) for b in PASSES_DECIDE for d in (1, 2, 4)]
    + [(MUST_PASS, d) for d in (1, 2)],
    ids=str,
)
@pytest.mark.parametrize("used", EVALUATIONS)
def test_best_moves_are_exactly_the_moves_of_the_best_value_by_the_rules(board, depth, used):
    keyword, static = EVALUATIONS[used]
    before = str(board)
    answer = board.best_moves(depth, **keyword)
    assert isinstance(answer, BestMoves) and isinstance(answer.score, Score)
    expected = minimax(board.cells, board.turn, depth, static)
    assert (answer.value, indexes(answer.moves)) == expected
    if answer.score.exact:
        assert answer.value == game_value(board.copy(), {})
    assert str(board) == before


@pytest.mark.parametrize("depth", [1, 2, 3])
@pytest.mark.parametrize("board", [*POSITIONS, NEAR_THE_END[0], PASSES_DECIDE[0]], ids=str)
@pytest.mark.parametrize("used", EVALUATIONS)
def test_move_values_searches_every_move_one_ply_less(board, depth, used):
    keyword, static = EVALUATIONS[used]
    before = (str(board), board.move_stack)
    values = board.move_values(depth, **keyword)
    assert list(values) == board.legal_moves()
    assert all(isinstance(score, Score) for score in values.values())
    expected = child_values(board, depth - 1, static)
    assert {m: score.value for m, score in values.items()} == expected
    best = max(s.pov(board.turn) for s in values.values()).value
    assert best == board.best_moves(depth, **keyword).value
    assert (str(board), board.move_stack) == before


@pytest.mark.parametrize(
    "board",
    [
        *NEAR_THE_END,
        *(reached(random.Random(s), 10) for s in (11, 12)),
        *PASSES_DECIDE,
        Board.from_string(WIPE_OUT),
    ],
    ids=str,
)
def test_solve_is_the_exact_final_count_of_best_play(board):
    answer = board.solve()
    assert (answer.value, indexes(answer.moves)) == solved(board)
    assert answer.score.exact and answer.score == Score.from_discs(answer.score.discs)


@pytest.mark.parametrize(
    "text, best, words",
    [
        (H1_WINS_BY_36, ["h1"], "black wins by 36 discs"),
        (A7_WINS_BY_2, ["a7"], "black wins by 2 discs"),
        (A8_WINS_BY_46, ["a8"], "white wins by 46 discs"),
        (WIPE_OUT, ["f1"], "white wins by 64 discs"),
        ("X" * 56 + "XXXXXXO- X", ["h8"], "black wins by 64 discs"),
        ("X" * 32 + "O" * 24 + "OXXXXXX- O", ["h8"], "a draw"),
    ],
)
def test_solve_reads_as_the_game_ends(text, best, words):
    answer = Board.from_string(text).solve()
    assert [square_name(m) for m in answer.moves] == best
    assert str(answer.score) == words


def test_a_search_as_deep_as_the_empty_squares_is_exact():
    for board in NEAR_THE_END:
        empties = 64 - sum(board.count())
        answer = board.best_moves(empties)
        assert answer == board.solve() and answer.score.exact
        shallow = board.best_moves(1)
        assert not shallow.score.exact or shallow.score == answer.score


@pytest.mark.parametrize(
    "board, score",
    [
        (MUST_PASS, None),  # black passes, white moves on
        (Board.from_string("X" * 63 + "O O"), Score.from_discs(62)),  # the game is over
        (Board.from_string("X" * 62 + "O- O"), Score.from_discs(64)),  # white passes
    ],
    ids=str,
)
@pytest.mark.parametrize("used", EVALUATIONS)
def test_a_side_that_must_pass_is_answered_with_its_score_and_no_moves(board, score, used):
    keyword, static = EVALUATIONS[used]
    assert board.legal_moves() == []
    assert board.move_values(2, **keyword) == {}
    for depth in (1, 3):
        answer = board.best_moves(depth, **keyword)
        assert answer.moves == []
        assert answer.value == minimax(board.cells, board.turn, depth, static)[0]
        if score is not None:
            assert answer.score == score
    if board.must_pass():  # the pass costs no ply
        after = board.copy()
        after.push_pass()
        assert board.best_moves(2).score == after.best_moves(2).score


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


def test_solve_searches_every_line_only_near_the_end():
    board = reached(random.Random(4), 10)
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
