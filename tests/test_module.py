"""The module's surface: import, docstrings, argument conversion and checks."""

import importlib
import math
import sys

import pytest
from conftest import INF, start_board

import _kestomi

START_RESULT = {"moves": [(3, 2), (2, 3), (5, 4), (4, 5)], "val": -2.925}


def test_functions_and_docstrings():
    assert [n for n in vars(_kestomi) if not n.startswith("_")] == ["init", "save", "minimax_moves"]
    assert _kestomi.__doc__ is None
    assert _kestomi.minimax_moves.__doc__.endswith(
        '\nRun minimax. Returns {"moves": [(col, row), ...], "val": score}\n'
    )
    assert _kestomi.init.__doc__.endswith(
        "\nLoad AI data from file (or generate fresh if missing)\n"
    )
    assert _kestomi.save.__doc__.endswith("\nSave AI data to file\n")
    assert _kestomi.init.__doc__.startswith("init(arg0: str) -> None")


def test_reimport_returns_the_same_module():
    first = sys.modules.pop("_kestomi")
    try:
        assert importlib.import_module("_kestomi") is first
    finally:
        sys.modules["_kestomi"] = first


def test_isolated_subinterpreters_refuse_the_module():
    interpreters = pytest.importorskip("concurrent.interpreters")
    interp = interpreters.create()
    try:
        # The new interpreter starts from the process's initial path, so it
        # is given this one's (where pytest's settings put the module).
        interp.exec(f"import sys; sys.path[:] = {sys.path!r}")
        with pytest.raises(interpreters.ExecutionFailed, match="ImportError"):
            interp.exec("import _kestomi")
    finally:
        interp.close()


def tuples(board):
    return tuple(tuple(row) for row in board)


@pytest.mark.parametrize(
    "board",
    [
        start_board(),
        tuples(start_board()),
        [tuple(row) for row in start_board()],
        [row + [0, 0] for row in start_board()] + [[5] * 10],  # extra rows and cells are ignored
    ],
    ids=["lists", "tuples", "list of tuples", "oversized"],
)
def test_board_forms_give_the_same_result(board):
    assert _kestomi.minimax_moves(board, 1, 1, -INF, INF) == START_RESULT


def test_result_layout():
    result = _kestomi.minimax_moves(start_board(), 1, 1, -INF, INF)
    assert list(result) == ["moves", "val"]
    assert all(type(m) is tuple and all(type(c) is int for c in m) for m in result["moves"])
    assert type(result["val"]) is float


@pytest.mark.parametrize(
    "player, depth, alpha, beta",
    [
        (True, 1, -INF, INF),
        (1, True, -math.inf, math.inf),
        (1, 1, -(10**6), 10**6),  # ints for the window
    ],
)
def test_accepted_conversions(player, depth, alpha, beta):
    assert _kestomi.minimax_moves(start_board(), player, depth, alpha, beta) == START_RESULT


def with_cell(value):
    board = start_board()
    board[2][5] = value
    return board


@pytest.mark.parametrize(
    "args",
    [
        (with_cell(1.0), 1, 1, -INF, INF),
        (with_cell("1"), 1, 1, -INF, INF),
        (with_cell(2**31), 1, 1, -INF, INF),
        ("x" * 8, 1, 1, -INF, INF),
        (["01234567"] * 8, 1, 1, -INF, INF),
        (None, 1, 1, -INF, INF),
        (start_board(), 1.0, 1, -INF, INF),
        (start_board(), 1, 2**31, -INF, INF),
        (start_board(), 1, -(2**31) - 1, -INF, INF),
        (start_board(), 1, 1, "0", INF),
        (start_board(), 1, 1, -INF),
        (start_board(), 1, 1, -INF, INF, 0),
    ],
    ids=[
        "float cell",
        "str cell",
        "huge cell",
        "str board",
        "str rows",
        "None board",
        "float player",
        "depth 2**31",
        "depth below int32",
        "str alpha",
        "four args",
        "six args",
    ],
)
def test_refused_arguments_raise_type_error(args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        _kestomi.minimax_moves(*args)


def test_keywords_are_refused():
    with pytest.raises(TypeError):
        _kestomi.minimax_moves(board=start_board(), player=1, depth=1, alpha=-INF, beta=INF)  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        _kestomi.minimax_moves(start_board(), 1, 1, -INF, beta=INF)  # type: ignore[call-arg]


@pytest.mark.parametrize(
    "board, player, message",
    [
        (start_board()[:7], 1, "board must have 8 rows, got 7"),
        ([], 1, "board must have 8 rows, got 0"),
        (
            start_board()[:3] + [[0] * 7] + start_board()[4:],
            1,
            "board row 3 must have 8 cells, got 7",
        ),
        (
            with_cell(3),
            1,
            r"board cell at row 2, column 5 is 3; expected 0 \(empty\), 1 \(black\) or 2 \(white\)",
        ),
        (with_cell(-1), 1, "board cell at row 2, column 5 is -1"),
        (start_board(), 0, r"player must be 1 \(black\) or 2 \(white\), got 0"),
        (start_board(), 3, "player must be 1 .* got 3"),
    ],
)
def test_bad_values_raise_value_error(board, player, message):
    with pytest.raises(ValueError, match=message):
        _kestomi.minimax_moves(board, player, 1, -INF, INF)


def test_no_moves_gives_an_empty_list():
    assert _kestomi.minimax_moves(start_board(), 1, 0, -INF, INF) == {"moves": [], "val": 0.0}
