"""Hostile arguments: generated junk for all three functions.

Every call either succeeds or raises TypeError, ValueError or OSError with a
message, and a call that succeeds on another form of a board gives what the
plain list form gives. Crashes and out-of-bounds accesses are for the
sanitizer run of this suite to catch.
"""

import math
import operator
import os
import pathlib
import tempfile
import warnings
from collections.abc import Callable
from typing import Any

from ai_file_format import KEYS
from conftest import INF
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _kestomi

hooks = _kestomi._testing
ZERO_KEYS = ([0] * 64, [0] * 64, 0, 0)

# Fixed examples, no database, no deadline: the same run every time.
bounded = settings(
    max_examples=150,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow],
)


class Index:
    """An int only through __index__, as numpy scalars are."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value})"


def refused(call, allowed=(TypeError, ValueError)):
    """Runs `call`; None when it succeeds, else the exception, which must be
    one of `allowed` and carry a message."""
    try:
        call()
    except allowed as e:
        assert str(e), f"{type(e).__name__} without a message"
        return e
    return None


def search(board, player, depth, alpha, beta):
    return _kestomi.minimax_moves(board, player, depth, alpha, beta)


def outcome(board, player, depth, alpha, beta):
    """The result, or the exception, which must be a TypeError or ValueError."""
    result = None

    def call():
        nonlocal result
        result = search(board, player, depth, alpha, beta)

    return refused(call) or result


def assert_sound(result, plain_board, player):
    """Moves the side could play; a finite or infinite float value."""
    legal = {(x, y) for x, y, _ in hooks.legal_moves(plain_board, player)}
    assert set(result["moves"]) <= legal
    assert type(result["val"]) is float and not math.isnan(result["val"])


cells = st.integers(0, 2)
plain_boards = st.lists(st.lists(cells, min_size=8, max_size=8), min_size=8, max_size=8)
small_depths = st.integers(0, 2)  # any board; deeper ones get endgames


def endgame(board, empties):
    """`board` with only the squares in `empties` left empty; a search of any
    depth ends within len(empties) plies."""
    full = [[cell or 1 + (x + y) % 2 for x, cell in enumerate(row)] for y, row in enumerate(board)]
    for square in empties:
        full[square // 8][square % 8] = 0
    return full


endgame_boards = st.builds(endgame, plain_boards, st.sets(st.integers(0, 63), max_size=5))

# Other forms of the same board, each a function of the plain rows.
FORMS = {
    "tuple of tuples": lambda b: tuple(map(tuple, b)),
    "list of tuples": lambda b: [tuple(r) for r in b],
    "generator of rows": lambda b: (r for r in b),
    "generator rows": lambda b: [(c for c in r) for r in b],
    "row iterators": lambda b: [iter(r) for r in b],
    "dict of rows": lambda b: dict(enumerate(b)),
    "dict values": lambda b: dict(enumerate(b)).values(),
    "bytearray rows": lambda b: [bytearray(r) for r in b],
    "bytes rows": lambda b: [bytes(r) for r in b],
    "memoryview rows": lambda b: [memoryview(bytearray(r)) for r in b],
    "bool and index cells": lambda b: [[(bool(c) if c < 2 else Index(c)) for c in r] for r in b],
    "extra cells and rows": lambda b: [r + [7, -1] for r in b] + [[9] * 10],
}


@bounded
@given(plain_boards, st.sampled_from(list(FORMS)), st.sampled_from([1, 2]), small_depths)
def test_other_forms_of_a_board_give_the_plain_result(board, form, player, depth):
    plain = search(board, player, depth, -INF, INF)
    got = outcome(FORMS[form](board), player, depth, -INF, INF)
    assert isinstance(got, TypeError) or got == plain, form


JUNK = st.one_of(
    st.integers(-(2**70), 2**70),
    st.sampled_from([2**31 - 1, 2**31, -(2**31), -(2**31) - 1, 2**64]),
    st.booleans(),
    st.floats(),
    st.none(),
    st.text(max_size=2),
    st.binary(max_size=2),
    st.builds(Index, st.integers(-1, 3)),
    st.just([0]),
    st.just({}),
)
CONTAINERS: dict[str, Callable[[list[Any]], Any]] = {
    "list": list,
    "tuple": tuple,
    "generator": lambda items: (i for i in items),
    "dict": lambda items: dict(enumerate(items)),
    "str": lambda items: "".join(map(str, items)),
}


@st.composite
def damaged_boards(draw):
    """A plain board with a few cells, rows or containers spoiled.

    Returns the argument and the plain board it stands for, if every cell is
    an int or has __index__ (None when it cannot stand for one)."""
    rows = [list(r) for r in draw(plain_boards)]
    for _ in range(draw(st.integers(1, 4))):
        what = draw(st.sampled_from(["cell", "row length", "row count"]))
        if what == "cell" and rows and any(rows):
            y = draw(st.sampled_from([i for i, r in enumerate(rows) if r]))
            rows[y][draw(st.integers(0, len(rows[y]) - 1))] = draw(JUNK)
        elif what == "row length" and rows:
            y = draw(st.integers(0, len(rows) - 1))
            length = draw(st.integers(0, 10))
            rows[y] = (rows[y] + [0] * 10)[:length]
        elif what == "row count":
            count = draw(st.integers(0, 10))
            rows = (rows + [[0] * 8] * 10)[:count]
    try:
        plain = [[operator.index(c) for c in r[:8]] for r in rows[:8]]
    except TypeError:
        plain = None
    row_kind = draw(st.sampled_from(list(CONTAINERS)))
    board_kind = draw(st.sampled_from(["list", "tuple", "generator", "dict"]))
    return CONTAINERS[board_kind]([CONTAINERS[row_kind](r) for r in rows]), plain


@bounded
@given(damaged_boards(), st.sampled_from([1, 2]), small_depths)
def test_damaged_boards_are_refused_or_read_as_the_plain_board(damaged, player, depth):
    board, plain = damaged
    got = outcome(board, player, depth, -INF, INF)
    if isinstance(got, dict):
        assert plain is not None
        assert got == search(plain, player, depth, -INF, INF)


LIMITS = [0, 1, 2, 3, -1, 2**31 - 1, 2**31, -(2**31), -(2**31) - 1, 2**32 + 1, 2**63, -(2**64)]
SIDES_AND_DEPTHS = st.one_of(
    st.sampled_from(LIMITS),
    st.integers(-(2**40), 2**40),
    st.booleans(),
    st.builds(Index, st.sampled_from(LIMITS)),
    st.floats(),
    st.none(),
    st.text(max_size=2),
    st.just(1j),
)
WINDOWS = st.one_of(
    st.floats(),
    st.sampled_from([math.nan, INF, -INF, -0.0, 1e308]),
    st.integers(-(2**1100), 2**1100),
    st.booleans(),
    st.none(),
    st.text(max_size=2),
    st.just(1j),
)


def plain_number(value, kind):
    """`value` as the plain int or float it stands for, or None."""
    try:
        return operator.index(value) if kind is int else float(value)
    except TypeError, ValueError, OverflowError:
        return None


@bounded
@given(endgame_boards, SIDES_AND_DEPTHS, SIDES_AND_DEPTHS, WINDOWS, WINDOWS)
def test_sides_depths_and_windows_at_the_limits(board, player, depth, alpha, beta):
    got = outcome(board, player, depth, alpha, beta)
    if isinstance(got, dict):
        plain = [
            plain_number(player, int),
            plain_number(depth, int),
            plain_number(alpha, float),
            plain_number(beta, float),
        ]
        assert plain[0] in (1, 2) and None not in plain
        assert_sound(got, board, plain[0])
        assert got == search(board, *plain)


class FsPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# Each kind makes its argument from the path as bytes and as text.
PATH_KINDS = {
    "str": lambda raw, text: text,
    "bytes": lambda raw, text: raw,
    "bytearray": lambda raw, text: bytearray(raw),
    "memoryview": lambda raw, text: memoryview(raw),
    "pathlib": lambda raw, text: pathlib.Path(text),
    "fspath": lambda raw, text: FsPath(text),
    "list": lambda raw, text: [text],
    "int": lambda raw, text: len(raw),
    "float": lambda raw, text: float(len(raw)),
    "None": lambda raw, text: None,
}
NAMES = st.one_of(
    st.text(st.characters(exclude_characters="/"), max_size=12),
    st.text(st.sampled_from("a.\0\udc80\ud800\U0001f600 "), max_size=6),
    st.binary(max_size=12).filter(lambda b: b"/" not in b),
    st.integers(250, 260).map(lambda n: "n" * n),  # around the longest name
    st.sampled_from(["", ".", "..", "..."]),
)


@bounded
@given(NAMES, st.sampled_from(list(PATH_KINDS)))
def test_paths_of_every_kind(name, kind):
    with tempfile.TemporaryDirectory() as directory:
        if isinstance(name, bytes):
            raw = os.fsencode(directory) + b"/" + name
            text = os.fsdecode(raw)
        else:
            text = directory + "/" + name
            raw = text.encode("utf-8", "surrogatepass")
        path = PATH_KINDS[kind](raw, text)
        hooks.set_keys(*KEYS)
        hooks.table_put(1, 1.0, 69, 1, [])

        error = refused(lambda: _kestomi.save(path), (TypeError, ValueError, OSError))
        left = os.listdir(os.fsencode(directory))
        if error is None:
            assert left == [os.path.basename(raw)]
        else:
            assert left == []
            if isinstance(error, OSError):
                assert error.errno and os.fsencode(error.filename) == raw

        hooks.set_keys(*ZERO_KEYS)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            init_error = refused(lambda: _kestomi.init(path))
        assert all(w.category is RuntimeWarning for w in caught)
        if init_error is not None:
            assert type(init_error) is type(error)  # refused as save refused it
            assert hooks.get_keys() == ZERO_KEYS and hooks.table_size() == 1
        elif error is None:
            assert hooks.get_keys() == KEYS and not caught
        else:
            assert hooks.get_keys() not in (KEYS, ZERO_KEYS) and hooks.table_size() == 0
