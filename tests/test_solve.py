"""The exact endgame solver of _kestomi_rules against a brute force that
plays out every line on a kestomi.Board, passes included, and against the
published values of the endgame test positions."""

import random
from pathlib import Path

import pytest
import reference
import rules_reference
from positions import reached

import _kestomi_rules
from kestomi import Board, evaluation

ENDGAMES = Path(__file__).parent.parent / "bench" / "endgames.txt"


def parse(text):
    """A position as 64 squares a1 b1 ... h8 ('X', 'O', '-') and the side to move."""
    squares, side = text.split()
    cells = {"X": reference.BLACK, "O": reference.WHITE, "-": reference.EMPTY}
    rows = [[cells[c] for c in squares[y * 8 : y * 8 + 8]] for y in range(8)]
    return rows, reference.BLACK if side == "X" else reference.WHITE


def brute_force(board):
    """Every best move (as y * 8 + x) and black's final margin, by playing out
    every line on a kestomi.Board."""
    value, moves = rules_reference.solved(board)
    margin = 0 if value == 0 else int(value - 100000 if value > 0 else value + 100000)
    return set(moves), margin


def solved(board, player, threads=1):
    black, white = rules_reference.masks(board)
    moves, discs, nodes = _kestomi_rules.solve(black, white, player, threads)
    assert nodes > 0
    assert len(moves) == len(set(moves))
    return set(moves), discs


@pytest.fixture(params=_kestomi_rules._testing.supported_targets())
def each_solver_target(request):
    """Runs the test once for every copy of the solver this processor runs."""
    before = _kestomi_rules._testing.current_target()
    _kestomi_rules._testing.use_target(request.param)
    yield request.param
    _kestomi_rules._testing.use_target(before)


def random_positions(seed, empties, count):
    rng = random.Random(seed)
    return [reached(rng, empties) for _ in range(count)]


# Positions where the rules matter: a game whose value
# turns on a pass (h1 wins by 36; g6, which a solver without passes picks, is
# no best move), one where a7 wins by 2; a side that must pass at once; a
# game over with empty squares, and one where a side has no discs left.
CRAFTED = [
    ("XOOOOOO-XXXXXOO-XXXOXOOOXOXXOXOOXXXOOOX-XXOOOO-XXOXXXO--OOOOOO-- X", {7}, 36),
    ("OX-XXXXX-OXXXOOOOOOOXXOX-OOOXXXXOOOOXXOXOOOOXXXX--OXXXXX-OOOOO-- X", {48}, 2),
    ("XXXXXXX-XXXXXXO-XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX- O", set(), None),
    ("-XXXXXXXXXXXXXXXXOXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX X", set(), 62),
    ("-------------------------------------------OOOO----------------- X", set(), -64),
]


@pytest.mark.parametrize(("text", "moves", "discs"), CRAFTED)
def test_positions_where_the_rules_matter(text, moves, discs):
    board = Board.from_string(text)
    expected = brute_force(board)
    if discs is not None:
        assert expected == (moves, discs)  # the fixture itself is right
    assert solved(board.cells, board.turn) == expected


def test_random_positions_against_brute_force(each_solver_target):
    positions = random_positions(26, 8, 8) + random_positions(27, 9, 2)
    for board in positions:
        assert solved(board.cells, board.turn) == brute_force(board), str(board)


# Near wipe-outs, with several best moves among them: the losing side keeps
# a disc or two, or none, and whether it keeps one is what the stable discs
# decide.
NEAR_WIPE_OUTS = [
    "OOOOOOOOOOOOOOOOOOOOOOOOOOOOOXOOOOXOOOOOOOOOXXXXOOOX----O-X-O--- X",
    "OOOOOOOOOOOOOOOOOOOOOOOOOOOOXOOOOXOXXXOOO-XOX-OOOXXX-OO-O-XO---- X",
    "OOOOOOOOOOOOOOOOOOOOOOXOOOOOOOOOOOOOOOOOOOOOO--OOXXX----OO-XXX-- X",
    "O-----XOOXX---XOOOOOOOXOXOOOOOOO-OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO O",
    "-XXXXXXX--XXXXXX--XXXXXX--OOOOXX--XXXXOXXXXXXXXXXXXXXXXXXXXXXXXX X",
    "--OOOOOXX--OOO-XX---OOOXX-OOOOXXXXXXXXOXXXXXOOXXXXXXXXXXXXXXXXXX X",
    "XXXXXXXXOXOOXXXXOOOXXXXXOXXXXXXX-XXXXXXX--XXXXXX---XXXXX---XXXXX X",
]


@pytest.mark.parametrize("text", NEAR_WIPE_OUTS)
def test_near_wipe_outs_against_brute_force(text):
    board = Board.from_string(text)
    expected = brute_force(board)
    assert abs(expected[1]) >= 58  # the fixture is near a wipe-out
    assert solved(board.cells, board.turn) == expected


def fresh_solve(board, threads):
    """A solve from an empty table, so that no answer of an earlier one is reused."""
    _kestomi_rules._testing.endgame_table_clear()
    return solved(board.cells, board.turn, threads)


def test_two_threads_give_the_answers_of_one():
    for board in random_positions(28, 16, 6):
        assert fresh_solve(board, 2) == fresh_solve(board, 1), str(board)


def test_two_threads_find_every_one_of_tied_best_moves():
    # The threads share the root's moves; each move that ties the best value
    # must be kept, whichever thread found it and whatever best it was
    # measured against. Each position is solved twice, for other timings.
    tied = []
    for board in random_positions(29, 15, 30):
        one = fresh_solve(board, 1)
        if len(one[0]) > 1:
            tied.append((board, one))
    assert len(tied) >= 3  # the fixture holds ties
    for board, one in tied:
        for _ in range(2):
            assert fresh_solve(board, 2) == one, str(board)


def turned_squares(board, memo):
    """The squares whose disc some line of play from `board` turns: its
    discs that a later position of the game holds in the other colour."""
    key = str(board)
    if key not in memo:
        black, white = board.bitboards
        turned = 0
        if board.must_pass() and not board.is_game_over():
            board.push_pass()
            turned = turned_squares(board, memo)
            board.pop()
        for move in board.legal_moves():
            board.push(move)
            after_black, after_white = board.bitboards
            turned |= (black & after_white) | (white & after_black)
            turned |= turned_squares(board, memo) & (black | white)
            board.pop()
        memo[key] = turned
    return memo[key]


# The first row decides c1: white's disc there, walled in by black, never
# turns, though white's a1 (through a2) turns b1 beside it.
WALLED_IN = Board.from_string("-XOXXXXXXXXXXXXXOXOXOXOXOOXXOOXXXOXOXOXOOXXOOXXOXXOOXXO-OOXXOO-- O")


@pytest.mark.parametrize("board", [WALLED_IN, *random_positions(30, 8, 12)], ids=str)
def test_stable_discs_never_turn(board, each_solver_target):
    black, white = board.bitboards
    stable = [_kestomi_rules._testing.stable_discs(d, black | white) for d in (black, white)]
    assert stable[0] & ~black == 0 and stable[1] & ~white == 0
    assert (stable[0] | stable[1]) & turned_squares(board, {}) == 0


def test_a_disc_walled_in_on_an_edge_is_stable():
    black, white = WALLED_IN.bitboards
    assert turned_squares(WALLED_IN.copy(), {}) & 0b10  # b1 turns
    assert _kestomi_rules._testing.stable_discs(white, black | white) & 0xFF == 0b100  # c1


def endgame_test_position(number):
    """A test position of the file, and each listed move's value for the side to move."""
    for line in ENDGAMES.read_text().splitlines():
        fields = line.split()
        if fields and fields[0] == str(number):
            values = {name: int(v) for name, v in zip(fields[4::2], fields[5::2], strict=True)}
            return parse(f"{fields[1]} {fields[2]}"), values
    raise LookupError(number)


def assert_listed_values(number, every_move=True):
    """The solve of test position `number` gives the file's value and every
    move of it; with `every_move`, each listed move's value too."""
    (board, player), values = endgame_test_position(number)
    sign = 1 if player == reference.BLACK else -1
    best = max(values.values())
    moves, discs = solved(board, player, 2)
    assert {f"{'abcdefgh'[s % 8]}{s // 8 + 1}" for s in moves} == {
        name for name, v in values.items() if v == best
    }
    assert sign * discs == best
    if not every_move:
        return
    other = reference.opponent(player)
    for x, y, turned in reference.legal_moves(board, player):
        name = f"{'abcdefgh'[x]}{y + 1}"
        if name in values:
            _, after = solved(reference.play(board, player, x, y, turned), other, 2)
            assert sign * after == values[name], name


def test_every_listed_move_of_an_endgame_test_position():
    assert_listed_values(40)


def test_the_learned_evaluations_order_changes_no_value_and_drops_no_tied_move():
    # With the weights loaded, the solver orders moves by the learned
    # evaluation from 16 empty squares up; #44 has two best moves.
    evaluation.load()
    assert _kestomi_rules.evaluation_loaded()
    _kestomi_rules._testing.endgame_table_clear()
    assert_listed_values(40)
    assert_listed_values(44, every_move=False)


def test_the_learned_root_window_against_brute_force():
    # With the weights loaded the root's first move is searched in a window
    # around its predicted value and searched again beyond the side its
    # value falls on; the predictions of these small positions miss on both
    # sides.
    evaluation.load()
    for board in random_positions(30, 8, 16):
        _kestomi_rules._testing.endgame_table_clear()
        assert solved(board.cells, board.turn) == brute_force(board), str(board)


@pytest.mark.parametrize(
    ("args", "message"),
    [
        ((1, 1, 1), "black and white share squares \\(mask 0x1: a1\\)"),
        ((1, 2, 0), "player must be 1 \\(black\\) or 2 \\(white\\), got 0"),
        ((1, 2, 3), "player must be 1 \\(black\\) or 2 \\(white\\), got 3"),
        ((1, 2, 1, 0), "threads must be 1 to 256, not 0"),
        ((1, 2, 1, 257), "threads must be 1 to 256, not 257"),
    ],
)
def test_bad_arguments_are_refused(args, message):
    with pytest.raises(ValueError, match=message):
        _kestomi_rules.solve(*args)


def test_masks_must_be_64_bit_unsigned():
    with pytest.raises(TypeError):
        _kestomi_rules.solve(-1, 0, 1)
    with pytest.raises(TypeError):
        _kestomi_rules.solve(1 << 64, 0, 1)
