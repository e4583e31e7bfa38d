import math
import os

import pytest

import _kestomi
import _kestomi_rules
import kestomi

# Processes the tests start import the module and the package from where this
# one did, whether the path came from PYTHONPATH or from pytest's settings.
os.environ["PYTHONPATH"] = os.pathsep.join(
    [
        os.path.dirname(_kestomi.__file__),
        os.path.dirname(os.path.dirname(kestomi.__file__)),
        *filter(None, os.environ.get("PYTHONPATH", "").split(os.pathsep)),
    ]
)

INF = math.inf
EMPTY, BLACK, WHITE = 0, 1, 2


def make_board(black=(), white=()):
    """An 8x8 board as rows of cells, with discs on the given (x, y) squares."""
    board = [[EMPTY] * 8 for _ in range(8)]
    for x, y in black:
        board[y][x] = BLACK
    for x, y in white:
        board[y][x] = WHITE
    return board


def start_board():
    return make_board(black=[(4, 3), (3, 4)], white=[(3, 3), (4, 4)])


def play(board, player, x, y):
    """The board after `player` moves on (x, y), turning what the engine says."""
    after = [row[:] for row in board]
    for mx, my, flips in _kestomi._testing.legal_moves(board, player):
        if (mx, my) == (x, y):
            after[y][x] = player
            for fx, fy in flips:
                after[fy][fx] = player
            return after
    raise AssertionError(f"({x}, {y}) is not a legal move for {player}")


def fresh(hooks):
    """Random keys and an empty table of the module of `hooks` while the
    test runs; zero keys and an empty table again afterwards."""
    hooks.init_zobrist_random()
    hooks.table_clear()
    yield hooks
    hooks.set_keys([0] * 64, [0] * 64, 0, 0)
    hooks.table_clear()


@pytest.fixture
def fresh_keys():
    """Random keys and an empty table for the test; zero keys again afterwards."""
    yield from fresh(_kestomi._testing)


@pytest.fixture
def fresh_rules_keys():
    """The same for the rules module."""
    yield from fresh(_kestomi_rules._testing)


@pytest.fixture(autouse=True)
def zero_keys_and_empty_table():
    """Every test starts as a new process does: zero keys, empty table, in
    both modules."""
    for hooks in (_kestomi._testing, _kestomi_rules._testing):
        hooks.set_keys([0] * 64, [0] * 64, 0, 0)
        hooks.table_clear()
    yield


@pytest.fixture(params=_kestomi._testing.supported_targets())
def each_target(request):
    """Runs the test once for every copy of the hot code this processor runs."""
    hooks = _kestomi._testing
    before = hooks.current_target()
    hooks.use_target(request.param)
    yield request.param
    hooks.use_target(before)
