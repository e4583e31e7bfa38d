"""The copies of the hot code for each instruction-set target: which one the
module picks, forcing another, and that all of them search alike with the
table in play (the plain differential tests run each one without it)."""

import math
import os
import random
import subprocess
import sys

import pytest
from conftest import BLACK, WHITE
from test_differential import random_game

import _kestomi

hooks = _kestomi._testing


def test_the_module_starts_on_the_widest_target_this_processor_runs():
    supported = hooks.supported_targets()
    assert supported and supported[0] == hooks.built_targets()[0]  # the baseline always runs
    assert set(supported) <= set(hooks.built_targets())
    # In a fresh process, as nothing here has switched it yet.
    out = subprocess.run(
        [sys.executable, "-c", "import _kestomi; print(_kestomi._testing.current_target())"],
        env=dict(os.environ, PYTHONPATH=os.path.dirname(_kestomi.__file__)),
        check=True,
        capture_output=True,
        text=True,
    ).stdout.strip()
    assert out == supported[-1]


def test_an_unknown_target_is_refused_and_changes_nothing():
    before = hooks.current_target()
    with pytest.raises(ValueError, match=r"no target 'x86-64-v9'.*" + before):
        hooks.use_target("x86-64-v9")
    assert hooks.current_target() == before


def searched_with_table(target, positions):
    """Values, moves and the whole table after searching `positions` in turn
    with one set of keys, on `target`."""
    hooks.use_target(target)
    rng = random.Random(7)
    hooks.set_keys(
        [rng.getrandbits(64) for _ in range(64)],
        [rng.getrandbits(64) for _ in range(64)],
        rng.getrandbits(64),
        rng.getrandbits(64),
    )
    hooks.table_clear()
    results = []
    for board, player, depth in positions:
        result = _kestomi.minimax_moves(board, player, depth, -math.inf, math.inf)
        results.append((result["val"].hex(), result["moves"]))
    table = {key: hooks.table_entry(key) for key in hooks.table_keys()}
    return results, table


def test_every_target_searches_and_fills_the_table_as_the_baseline_does(each_target):
    rng = random.Random(3)
    positions = [
        (random_game(rng), rng.choice([BLACK, WHITE]), rng.choice([3, 4, -1])) for _ in range(30)
    ]
    # Exhaustive searches only where few squares are empty.
    positions = [
        (board, player, depth)
        for board, player, depth in positions
        if depth > 0 or sum(row.count(0) for row in board) <= 9
    ]
    assert any(depth < 0 for _, _, depth in positions)
    expected = searched_with_table(hooks.built_targets()[0], positions)
    assert searched_with_table(each_target, positions) == expected
