"""The AI data file: save, init, and what every kind of bad file leads to."""

import errno
import math
import os
import subprocess
import sys
import warnings

import pytest
import reference
from ai_file_format import CASES, KEYS, E, L, U, header, read_records, record
from conftest import BLACK, INF, start_board

import _kestomi

hooks = _kestomi._testing


def entries():
    return {k: hooks.table_entry(k) for k in hooks.table_keys()}


def same(a, b):
    """Entries equal, NaN values included."""
    return a.keys() == b.keys() and all(
        (x[0] == y[0] or math.isnan(x[0]) and math.isnan(y[0])) and x[1:] == y[1:]
        for x, y in ((a[k], b[k]) for k in a)
    )


def is_fallback():
    return hooks.get_keys() not in (KEYS, ([0] * 64, [0] * 64, 0, 0)) and hooks.table_size() == 0


def write(path, data):
    path.write_bytes(data)
    return str(path)


ODD_ENTRIES = [
    (1, math.nan, E, 3, [(2, 3)]),
    (2, INF, L, -7, [(-1, 100), (2**31 - 1, -(2**31))]),  # off-board squares
    (3, -INF, ord("?"), 2**31 - 1, []),
    (0, -0.0, U, -(2**31), [(x % 8, x // 8) for x in range(64)]),
]


def put_odd_entries():
    hooks.set_keys(*KEYS)
    for entry in ODD_ENTRIES:
        hooks.table_put(*entry)


def test_missing_file_gives_fresh_keys_and_an_empty_table(tmp_path):
    hooks.table_put(5, 1.0, E, 1, [])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert _kestomi.init(str(tmp_path / "none.bin")) is None
    first = hooks.get_keys()
    assert any(first[0]) and hooks.table_size() == 0
    hooks.table_put(5, 1.0, E, 1, [])
    _kestomi.init(str(tmp_path / "none.bin"))
    assert hooks.get_keys() != first and hooks.table_size() == 0


def test_file_layout_is_little_endian_and_packed(tmp_path):
    hooks.set_keys(*KEYS)
    hooks.table_put(0x1122334455667788, -2.5, L, -3, [(5, 2), (0, 7)])
    path = tmp_path / "ai.bin"
    _kestomi.save(str(path))
    assert path.read_bytes() == header(1) + record(
        0x1122334455667788, -2.5, L, -3, [(5, 2), (0, 7)]
    )


def test_save_before_init_writes_zero_keys(tmp_path):
    path = tmp_path / "ai.bin"
    _kestomi.save(str(path))
    assert path.read_bytes() == b"KSTMI\0\x01" + bytes(1040) + bytes(4)


def test_round_trip_in_one_process(tmp_path):
    put_odd_entries()
    hooks.table_put(9, 1.0, E, 1, [(i % 8, i // 8 % 8) for i in range(70)])
    before = entries()
    path = str(tmp_path / "ai.bin")
    _kestomi.save(path)
    hooks.set_keys([0] * 64, [0] * 64, 0, 0)
    hooks.table_clear()
    _kestomi.init(path)
    assert hooks.get_keys() == KEYS
    before[9] = before[9][:3] + (before[9][3][:64],)  # lists are stored up to 64 squares
    assert same(entries(), before)


def test_round_trip_across_processes(tmp_path):
    put_odd_entries()
    path = str(tmp_path / "ai.bin")
    _kestomi.save(path)
    script = (
        "import sys, _kestomi as k; k.init(sys.argv[1]); t = k._testing;"
        "print(repr((t.get_keys(), {x: t.table_entry(x) for x in t.table_keys()})))"
    )
    out = subprocess.run(
        [sys.executable, "-c", script, path],
        check=True,
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    ).stdout
    keys, loaded = eval(out, {"nan": math.nan, "inf": INF})
    assert keys == KEYS
    assert same(loaded, entries())


def test_loading_an_empty_table_keeps_the_current_entries(tmp_path):
    path = write(tmp_path / "ai.bin", header(0))
    assert len(header(0)) == 1051
    hooks.table_put(77, 2.0, E, 4, [(1, 1)])
    _kestomi.init(path)
    assert hooks.get_keys() == KEYS
    assert entries() == {77: (2.0, E, 4, [(1, 1)])}


def test_records_replace_entries_and_later_duplicates_win(tmp_path):
    path = write(
        tmp_path / "ai.bin",
        header(3)
        + record(5, 1.0, E, 1, [(1, 1)])
        + record(6, 2.0, L, 2, [])
        + record(5, 3.0, U, 3, [(2, 2), (3, 3)]),
    )
    hooks.table_put(5, 9.0, E, 9, [(7, 7)])
    hooks.table_put(8, 8.0, E, 8, [])
    _kestomi.init(path)
    assert entries() == {5: (3.0, U, 3, [(2, 2), (3, 3)]), 6: (2.0, L, 2, []), 8: (8.0, E, 8, [])}


@pytest.mark.parametrize("name", CASES)
def test_crafted_files(tmp_path, name):
    data, loads, reason = CASES[name]
    path = write(tmp_path / "ai.bin", data)
    hooks.table_put(99, 1.0, E, 1, [])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert _kestomi.init(path) is None
    if loads:
        assert hooks.get_keys() == KEYS and hooks.table_size() > 1 and not caught
    else:
        assert is_fallback() and reason is not None
        assert len(caught) == 1 and caught[0].category is RuntimeWarning
        message = str(caught[0].message)
        assert reason in message and repr(path) in message


def test_a_warning_turned_into_an_error_still_leaves_a_fresh_start(tmp_path):
    path = write(tmp_path / "ai.bin", b"not an AI data file")
    hooks.table_put(99, 1.0, E, 1, [])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="bad magic"):
            _kestomi.init(path)
    assert is_fallback()


def test_a_directory_is_a_file_that_cannot_be_read(tmp_path):
    with pytest.warns(RuntimeWarning, match="read error"):
        _kestomi.init(str(tmp_path))
    assert is_fallback()


# A made-up value of each kind that settles a full-window search at once.
SETTLING_VALUE = {E: 42.5, L: INF, U: -INF}


def file_with_start_entry(tmp_path, flag, moves):
    """An AI data file whose one record sits under the start position's key
    (black to move), deeper than the searches that meet it; its path and that key."""
    hooks.set_keys(*KEYS)
    root = hooks.position_key(start_board(), BLACK)
    hooks.set_keys([0] * 64, [0] * 64, 0, 0)
    path = tmp_path / "ai.bin"
    path.write_bytes(header(1) + record(root, SETTLING_VALUE[flag], flag, 10, moves))
    return path, root


@pytest.mark.parametrize("flag", [E, L, U])
def test_loaded_entries_feed_the_search(tmp_path, flag):
    path, _ = file_with_start_entry(tmp_path, flag, [(4, 5), (3, 2)])
    _kestomi.init(str(path))
    assert _kestomi.minimax_moves(start_board(), BLACK, 6, -INF, INF) == {
        "moves": [(4, 5), (3, 2)],
        "val": SETTLING_VALUE[flag],
    }


# The start position's legal moves for black are (3, 2), (2, 3), (5, 4), (4, 5).
DAMAGED_MOVES = {
    "a square off the board": [(8, 3)],
    "a square off the board, negative": [(3, -1)],
    "an occupied square": [(3, 3)],
    "an empty square that turns nothing": [(0, 0)],
    "no moves": [],
    "a legal move twice": [(3, 2), (3, 2)],
    "more moves than the position has": [(3, 2), (2, 3), (5, 4), (4, 5), (2, 3)],
    "a legal move, then one that is not": [(3, 2), (7, 7)],
}


@pytest.mark.parametrize("flag", [E, L, U])
@pytest.mark.parametrize("damage", DAMAGED_MOVES)
def test_a_root_entry_whose_moves_are_not_legal_is_searched_over(tmp_path, damage, flag):
    path, root = file_with_start_entry(tmp_path, flag, DAMAGED_MOVES[damage])
    _kestomi.init(str(path))
    value, moves = reference.search(start_board(), BLACK, 3, -INF, INF)
    assert _kestomi.minimax_moves(start_board(), BLACK, 3, -INF, INF) == {
        "moves": moves,
        "val": value,
    }
    _kestomi.save(str(path))
    assert read_records(path.read_bytes())[root] == (value, E, 3, moves)


def test_init_twice_keeps_what_was_searched_unless_the_file_holds_it(tmp_path):
    path = write(tmp_path / "ai.bin", header(1) + record(5, 1.0, E, 1, []))
    _kestomi.init(path)
    _kestomi.minimax_moves(start_board(), BLACK, 3, -INF, INF)
    searched = entries()
    hooks.table_put(5, 7.0, L, 7, [(3, 3)])
    _kestomi.init(path)
    assert hooks.get_keys() == KEYS
    assert entries() == {**searched, 5: (1.0, E, 1, [])}


@pytest.mark.parametrize("kind", [str, os.fsencode, lambda p: bytearray(os.fsencode(p))])
def test_path_types(tmp_path, kind):
    hooks.set_keys(*KEYS)
    path = str(tmp_path / "ai.bin")
    _kestomi.save(kind(path))
    hooks.set_keys([0] * 64, [0] * 64, 0, 0)
    _kestomi.init(kind(path))
    assert hooks.get_keys() == KEYS


@pytest.mark.parametrize("function", [_kestomi.init, _kestomi.save])
def test_refused_paths_touch_nothing(tmp_path, function):
    hooks.set_keys(*KEYS)
    hooks.table_put(1, 1.0, E, 1, [])
    for bad in (None, 3, tmp_path / "x.bin", "\udc80.bin"):
        with pytest.raises(TypeError):
            function(bad)
    with pytest.raises(ValueError, match="embedded null byte"):
        function(str(tmp_path / "x.bin") + "\0.bin")
    with pytest.raises(TypeError):
        function(path=str(tmp_path / "x.bin"))
    assert hooks.get_keys() == KEYS and hooks.table_size() == 1
    assert list(tmp_path.iterdir()) == []


def test_save_fails_loudly_and_creates_nothing(tmp_path):
    missing = tmp_path / "no" / "ai.bin"
    with pytest.raises(FileNotFoundError) as raised:
        _kestomi.save(str(missing))
    assert raised.value.errno == errno.ENOENT and raised.value.filename == str(missing)
    (tmp_path / "dir").mkdir()
    with pytest.raises(IsADirectoryError):
        _kestomi.save(str(tmp_path / "dir"))
    assert [p.name for p in tmp_path.iterdir()] == ["dir"]
    assert list((tmp_path / "dir").iterdir()) == []


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into read-only directories")
def test_save_into_a_read_only_directory(tmp_path):
    tmp_path.chmod(0o500)
    try:
        with pytest.raises(PermissionError):
            _kestomi.save(str(tmp_path / "ai.bin"))
    finally:
        tmp_path.chmod(0o700)


def test_a_save_that_fails_part_way_keeps_the_old_file(tmp_path):
    # A file size limit below what the table needs makes the write fail
    # half-way, as a full disk would.
    path = tmp_path / "ai.bin"
    path.write_bytes(b"the only good copy")
    script = f"""
import resource, signal, sys, _kestomi as k
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
for i in range(2000):
    k._testing.table_put(i, 1.0, 69, 1, [(1, 2)] * 10)
resource.setrlimit(resource.RLIMIT_FSIZE, (50000, 50000))
try:
    k.save({str(path)!r})
except OSError as e:
    print(e.errno, e.filename)
"""
    out = subprocess.run(
        [sys.executable, "-c", script],
        check=True,
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    ).stdout.split()
    assert out == [str(errno.EFBIG), str(path)]
    assert path.read_bytes() == b"the only good copy"
    assert [p.name for p in tmp_path.iterdir()] == ["ai.bin"]


def test_save_replaces_the_file_whole(tmp_path):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"x" * 5000)
    path.chmod(0o640)
    _kestomi.save(str(path))
    assert path.stat().st_size == 1051 and path.stat().st_mode & 0o777 == 0o640
