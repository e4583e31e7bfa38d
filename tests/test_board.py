"""kestomi.Board: the rules checked against the engine's own move rule, the
text form, the errors, passes and the end of the game."""

import pytest
from conftest import make_board
from hypothesis import given, settings
from hypothesis import strategies as st

import _kestomi
import kestomi
from kestomi import BLACK, WHITE, Board, IllegalMoveError, parse_square, square_name

START = "---------------------------OX------XO--------------------------- X"
# Moves after which black has no move while white has one; and moves that
# turn every disc black, so that neither side can move (from the game tests).
BLACK_MUST_PASS = ["d3", "c3", "b3", "b2", "f5", "a3", "a1", "c1"]
WIPEOUT = ["d3", "c3", "b3", "d2", "e1", "d6", "d7", "e3", "f4"]


def engine_moves(board):
    """The engine's legal moves and their flips for the side to move."""
    return {(x, y): flips for x, y, flips in _kestomi._testing.legal_moves(board.cells, board.turn)}


def played(names):
    board = Board()
    for name in names:
        board.push(parse_square(name))
    return board


def test_the_start_position():
    board = Board()
    assert str(board) == START
    assert board.turn == BLACK
    assert board.cells == make_board(black=[(4, 3), (3, 4)], white=[(3, 3), (4, 4)])
    assert board.legal_moves() == [(3, 2), (2, 3), (5, 4), (4, 5)]
    assert board.count() == (2, 2)
    assert board.move_stack == []
    assert not board.must_pass() and not board.is_game_over() and board.outcome() is None


@settings(max_examples=60, deadline=None)
@given(st.randoms(use_true_random=False))
def test_random_games_follow_the_engine_and_unwind(rng):
    board = Board()
    history = []
    while not board.is_game_over():
        expected = engine_moves(board)
        assert board.legal_moves() == list(expected)  # row-major, as the engine lists them
        assert board.must_pass() == (not expected)
        assert all(board.is_legal(m) for m in expected)
        assert Board.from_string(str(board)) == board
        history.append((str(board), board.move_stack))
        if not expected:
            board.push_pass()
            continue
        move = rng.choice(list(expected))
        before = board.cells
        turned = board.push(move)
        assert turned == expected[move]
        after = [row[:] for row in before]
        for x, y in [move, *turned]:
            after[y][x] = 3 - board.turn
        assert board.cells == after
        black_mask, white_mask = board.bitboards
        assert [[(black_mask >> (8 * y + x) & 1) + 2 * (white_mask >> (8 * y + x) & 1)
                 for x in range(8)] for y in range(8)] == after  # fmt: skip
    black, white = board.count()
    assert not engine_moves(board) and not _kestomi._testing.legal_moves(
        board.cells, board.turn ^ 3
    )
    assert board.outcome() == (
        (BLACK if black > white else WHITE if white > black else 0),
        (black, white),
    )
    # The boards it went through, taken back from the end.
    assert [(str(b), b.move_stack) for b in board.history()] == [
        *history,
        (str(board), board.move_stack),
    ]
    for text, stack in reversed(history):
        board.pop()
        assert (str(board), board.move_stack) == (text, stack)
    with pytest.raises(IndexError):
        board.pop()


def test_cells_and_move_stack_are_copies():
    board = Board()
    board.cells[3][3] = BLACK
    board.move_stack.append((0, 0))
    assert str(board) == START and board.move_stack == []
    copy = board.copy()
    copy.push((3, 2))
    assert str(board) == START and copy != board


@pytest.mark.parametrize(
    "text, words",
    [
        (START[:-2], "expected 66 characters"),
        (START + "\n", "expected 66 characters"),
        ("", "got 0"),
        (START.replace("OX", "OZ", 1), "the cell e4 is 'Z'"),
        (START.replace("-", "x", 1), "the cell a1 is 'x'"),
        (START[:64] + "_X", "expected a space after the 64 cells, got '_'"),
        (START[:-1] + "-", "the side to move is X or O, got '-'"),
        (START[:-1] + "B", "got 'B'"),
    ],
)
def test_from_string_says_what_is_wrong(text, words):
    with pytest.raises(ValueError, match=words):
        Board.from_string(text)


def test_from_string_round_trips_a_position_with_white_to_move():
    board = played(["d3", "c5"])
    board.push((4, 5))
    text = str(board)
    assert text[-1] == "O" and text.count("X") + text.count("O") == 8
    again = Board.from_string(text)
    assert again == board and again.move_stack == [] and again.legal_moves() == board.legal_moves()
    assert eval(repr(again), {"Board": Board}) == board


@pytest.mark.parametrize(
    "move, words",
    [
        ((0, 0), r"a1 \(0, 0\) is not a legal move for black; legal moves: d3 c4 f5 e6"),
        ((3, 3), "d4 .* is not a legal move"),
        ((8, 0), r"expected a square \(x, y\) with x and y from 0 to 7, got \(8, 0\)"),
        ((-1, 2), "got \\(-1, 2\\)"),
        ((3.0, 2), "got \\(3.0, 2\\)"),
        ((True, 2), "expected a square"),
        ("d3", "got 'd3'"),
        ((3, 2, 0), "expected a square"),
        (None, "got None"),
    ],
)
def test_push_refuses_what_is_not_a_legal_move(move, words):
    board = Board()
    assert not board.is_legal(move)
    with pytest.raises(IllegalMoveError, match=words):
        board.push(move)
    assert str(board) == START and board.move_stack == []


def test_pushing_a_list_plays_the_square():
    board = Board()
    assert board.is_legal([3, 2])  # type: ignore[arg-type]
    assert board.push([3, 2]) == [(3, 3)]  # type: ignore[arg-type]
    assert board.move_stack == [(3, 2)]


def test_a_side_without_a_move_must_pass_and_pop_takes_the_pass_back():
    board = played(BLACK_MUST_PASS)
    assert board.turn == BLACK and board.legal_moves() == [] and board.must_pass()
    assert not board.is_game_over() and board.outcome() is None
    with pytest.raises(IllegalMoveError, match="which has no move and must pass"):
        board.push((7, 7))
    assert board.peek() == parse_square(BLACK_MUST_PASS[-1])
    board.push_pass()
    assert board.turn == WHITE and board.move_stack[-1] is None and not board.must_pass()
    assert board.peek() is None
    assert board.pop() is None
    assert board.turn == BLACK and board.must_pass()
    assert board.pop() == parse_square(BLACK_MUST_PASS[-1]) and board.turn == WHITE


def test_play_passes_first_where_the_rules_make_a_pass_and_undoes_it_on_a_bad_move():
    board = played(BLACK_MUST_PASS)
    white_moves = board.copy()
    white_moves.push_pass()
    move = white_moves.legal_moves()[0]
    with pytest.raises(IllegalMoveError, match="not a legal move for white"):
        board.play((7, 7) if move != (7, 7) else (0, 0))
    assert (
        board == played(BLACK_MUST_PASS) and board.move_stack == played(BLACK_MUST_PASS).move_stack
    )
    assert board.play(move) == white_moves.push(move)
    assert board.move_stack[-2:] == [None, move] and board == white_moves
    # Where the side to move has a move, play is push.
    assert not Board().pass_if_stuck() and Board().play((3, 2)) == [(3, 3)]


def test_peek_on_a_new_board_has_nothing_to_show():
    with pytest.raises(IndexError, match="no move has been played"):
        Board().peek()


def test_passing_with_a_move_in_hand_is_refused():
    with pytest.raises(ValueError, match="black has legal moves and cannot pass: d3 c4 f5 e6"):
        Board().push_pass()


def test_a_game_ends_when_neither_side_can_move():
    board = played(WIPEOUT)
    assert board.is_game_over() and not board.must_pass()
    assert board.outcome() == kestomi.Outcome(BLACK, (13, 0)) == (1, (13, 0))
    with pytest.raises(ValueError, match="the game is over; white cannot pass"):
        board.push_pass()
    with pytest.raises(ValueError, match="the game is over"):
        board.push((0, 0))


@pytest.mark.parametrize(
    "text, winner", [("X" * 32 + "O" * 32 + " X", 0), ("O" * 33 + "X" * 31 + " O", WHITE)]
)
def test_a_full_board_is_over_with_its_winner(text, winner):
    board = Board.from_string(text)
    assert board.outcome() == (winner, (text[:64].count("X"), text[:64].count("O")))


def test_square_names_cover_the_board_both_ways():
    names = [square_name((x, y)) for y in range(8) for x in range(8)]
    assert names[:9] == ["a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1", "a2"]
    assert names[-1] == "h8" and len(set(names)) == 64
    assert [parse_square(n) for n in names] == [(x, y) for y in range(8) for x in range(8)]
    assert parse_square("d3") == parse_square("D3") == (3, 2) and square_name((3, 2)) == "d3"


@pytest.mark.parametrize("text", ["", "d", "d9", "d0", "i3", "3d", " d3", "d3 ", "dd", None, 3])
def test_parse_square_refuses_anything_else(text):
    with pytest.raises(ValueError, match="expected a column a-h and a row 1-8"):
        parse_square(text)


@pytest.mark.parametrize("square", [(8, 0), (0, -1), (1,), (1, 2, 3), "d3", (1.0, 2), None])
def test_square_name_refuses_anything_else(square):
    with pytest.raises(ValueError, match="expected a square"):
        square_name(square)
