"""Merging AI data files: one entry per key, the deepest, under the shared keys."""

import os
import random
import subprocess
import sys
import warnings

import pytest
from ai_file_format import KEYS, E, L, U, header, read_records, record

import _kestomi
from kestomi.datafile import format as _file_format
from kestomi.datafile.merge import KeysDiffer, NotWhole, merge_files

hooks = _kestomi._testing
OTHER_KEYS = (KEYS[0], KEYS[1], KEYS[2], KEYS[3] ^ 1)
type Row = tuple[int, float, int, int, list[tuple[int, int]]]
"""A record: key, value, flag, depth, moves."""


def data_file(rows, keys=KEYS):
    """A file of records (key, value, flag, depth, moves)."""
    return header(len(rows), keys=keys) + b"".join(record(*row) for row in rows)


def expected(files: list[list[Row]]) -> list[Row]:
    """What a merge of `files` (lists of rows) keeps, by brute force: per key the
    deepest row, then an exact one, then the later; in file and record order."""
    order = [(f, i, row) for f, rows in enumerate(files) for i, row in enumerate(rows)]
    best: dict[int, tuple[tuple[int, bool, int], Row]] = {}
    for place, (_, _, row) in enumerate(order):
        key, _, flag, depth, _ = row
        rank = (depth, flag == E, place)
        if key not in best or rank > best[key][0]:
            best[key] = (rank, row)
    kept = {id(row) for _, row in best.values()}
    return [row for _, _, row in order if id(row) in kept]


@pytest.fixture
def small_chunks(monkeypatch):
    """Reads in pieces smaller than most records, so that records straddle them."""
    monkeypatch.setattr(_file_format, "CHUNK", 97)


CASES: dict[str, tuple[list[list[Row]], list[Row]]] = {
    "deeper wins, in either file": (
        [
            [(1, 1.0, E, 3, [(0, 0)]), (2, 2.0, E, 1, [])],
            [(2, 2.5, E, 4, [(1, 1)]), (1, 1.5, E, 2, [])],
        ],
        [(1, 1.0, E, 3, [(0, 0)]), (2, 2.5, E, 4, [(1, 1)])],
    ),
    "equal depth: exact over a bound": (
        [
            [(1, 1.0, E, 3, [])],
            [(1, 9.0, L, 3, []), (2, 0.0, U, 2, [])],
            [(2, 0.5, E, 2, [(3, 4)])],
        ],
        [(1, 1.0, E, 3, []), (2, 0.5, E, 2, [(3, 4)])],
    ),
    "equal depth and flag: the later file": (
        [[(7, 1.0, L, 5, [(1, 2)])], [(7, 2.0, L, 5, [(2, 3)] * 64)]],
        [(7, 2.0, L, 5, [(2, 3)] * 64)],
    ),
    "a key repeated in one file": (
        [[(3, 1.0, E, 2, []), (3, 2.0, E, 6, []), (3, 3.0, E, 6, [(0, 1)]), (3, 4.0, E, 1, [])]],
        [(3, 3.0, E, 6, [(0, 1)])],
    ),
    "negative depths and odd flags": (
        [[(5, 1.0, 0, -3, []), (6, 1.0, U, -1, [])], [(5, 2.0, 0, -2, [])], []],
        [(6, 1.0, U, -1, []), (5, 2.0, 0, -2, [])],
    ),
    "empty files": ([[], []], []),
}


@pytest.mark.usefixtures("small_chunks")
@pytest.mark.parametrize("case", CASES)
def test_each_key_keeps_its_deepest_entry(tmp_path, case):
    files, kept = CASES[case]
    assert expected(files) == kept  # the reference agrees with the table
    paths = [tmp_path / f"{i}.bin" for i in range(len(files))]
    for path, rows in zip(paths, files, strict=True):
        path.write_bytes(data_file(rows))
    out = tmp_path / "out.bin"
    assert merge_files(paths, out) == len(kept)
    assert out.read_bytes() == data_file(kept)


@pytest.mark.usefixtures("small_chunks")
def test_random_files_merge_as_the_reference_says(tmp_path):
    rng = random.Random(3)
    pool = [rng.getrandbits(64) for _ in range(60)]  # spread over the high bits too
    files = [
        [
            (
                rng.choice(pool),
                rng.random(),
                rng.choice([E, L, U]),
                rng.randrange(-1, 6),
                [(rng.randrange(8), rng.randrange(8))] * rng.choice([0, 1, 1, 2, 64]),
            )
            for _ in range(rng.randrange(0, 80))
        ]
        for _ in range(4)
    ]
    paths = [tmp_path / f"{i}.bin" for i in range(len(files))]
    for path, rows in zip(paths, files, strict=True):
        path.write_bytes(data_file(rows) + b"ignored")
    out = tmp_path / "out.bin"
    kept = expected(files)
    assert merge_files([str(p) for p in paths], out) == len(kept)
    assert out.read_bytes() == data_file(kept)


def random_files(rng, files, rows, keys=60):
    pool = [rng.getrandbits(64) for _ in range(keys)]
    return [
        [
            (
                rng.choice(pool),
                rng.random(),
                rng.choice([E, L, U]),
                rng.randrange(-1, 9),
                [(rng.randrange(8), rng.randrange(8))] * rng.choice([0, 1, 2, 5]),
            )
            for _ in range(rng.randrange(rows // 2, rows))
        ]
        for _ in range(files)
    ]


def rank(row: Row) -> tuple[int, bool]:
    return row[3], row[2] == E


@pytest.mark.usefixtures("small_chunks")
@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("room", [0, 25, 900, 3_000])
def test_a_bounded_merge_keeps_the_deepest_winners_that_fit(tmp_path, monkeypatch, seed, room):
    """Whatever the cuts along the way: within the size, each key at most once
    and with the entry it wins by, and no winner left out that is deeper (or
    as deep and exact where the kept one is not) than one kept."""
    from kestomi.datafile import merge as _merge

    monkeypatch.setattr(_merge, "_UNBOUNDED_SLACK", 0)
    files = random_files(random.Random(seed), 3, 120, keys=40)
    paths = [tmp_path / f"{i}.bin" for i in range(len(files))]
    for path, rows in zip(paths, files, strict=True):
        path.write_bytes(data_file(rows))
    out = tmp_path / "out.bin"
    size = _file_format.HEADER_SIZE + room
    written = merge_files(paths, out, max_file_size=size)
    assert os.path.getsize(out) <= size
    kept = read_records(out.read_bytes())
    assert len(kept) == written
    winners = {row[0]: row for row in expected(files)}
    for key, (value, flag, depth, moves) in kept.items():
        assert winners[key] == (key, value, flag, depth, moves)
    left_out = [row for key, row in winners.items() if key not in kept]
    if kept and left_out:
        assert max(map(rank, left_out)) <= min(rank(winners[k]) for k in kept)


def test_a_bounded_merge_of_equal_records_fills_its_size(tmp_path, monkeypatch):
    from kestomi.datafile import merge as _merge

    monkeypatch.setattr(_merge, "_UNBOUNDED_SLACK", 0)
    rows: list[Row] = [(key, 0.0, E, key % 7, []) for key in range(1, 400)]
    a, b, out = tmp_path / "a.bin", tmp_path / "b.bin", tmp_path / "out.bin"
    a.write_bytes(data_file(rows[::2]))
    b.write_bytes(data_file(rows[1::2]))
    assert merge_files([a, b], out, max_file_size=_file_format.HEADER_SIZE + 25 * 100 + 24) == 100
    depths = sorted((r[2] for r in read_records(out.read_bytes()).values()), reverse=True)
    assert depths == sorted((r[3] for r in rows), reverse=True)[:100]


@pytest.mark.parametrize(
    "size, error", [(1050, ValueError), (1.5e6, TypeError), (True, TypeError), ("64M", TypeError)]
)
def test_a_bad_size_bound_is_refused_before_anything_is_read(tmp_path, size, error):
    with pytest.raises(error, match="max_file_size"):
        merge_files([tmp_path / "missing.bin"], tmp_path / "out.bin", max_file_size=size)


def test_out_may_be_one_of_the_sources(tmp_path):
    first, second = tmp_path / "a.bin", tmp_path / "b.bin"
    first.write_bytes(data_file([(1, 1.0, E, 1, []), (2, 2.0, E, 9, [])]))
    second.write_bytes(data_file([(1, 3.0, E, 4, [(5, 5)])]))
    assert merge_files([first, second], first) == 2
    assert first.read_bytes() == data_file([(2, 2.0, E, 9, []), (1, 3.0, E, 4, [(5, 5)])])
    assert sorted(os.listdir(tmp_path)) == ["a.bin", "b.bin"]


class Halt(Exception):
    pass


@pytest.mark.parametrize("records", [3, 70_000])  # past the records between looks at signals
def test_an_error_just_before_out_is_replaced_leaves_it_as_it_was(tmp_path, records):
    import _kestomi_rules

    source, out = tmp_path / "a.bin", tmp_path / "out.bin"
    source.write_bytes(data_file([(key, 0.0, E, 2, []) for key in range(records)]))
    out.write_bytes(b"old")
    seen = []

    def halt():
        seen.append(os.path.getsize(out))
        raise Halt

    with pytest.raises(Halt):
        _kestomi_rules.merge_files([str(source)], str(out), None, 0, before_replace=halt)
    assert seen == [3] and out.read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["a.bin", "out.bin"]
    assert _kestomi_rules.merge_files([str(source)], str(out), None, 0) == records
    assert out.read_bytes() == source.read_bytes()


GOOD: list[Row] = [(1, 1.0, E, 1, [])]
REFUSED = {
    "keys differ": (
        data_file(GOOD, keys=OTHER_KEYS),
        KeysDiffer,
        "its position keys differ from those of",
    ),
    "cut short": (
        data_file(GOOD + GOOD)[:-3],
        NotWhole,
        "not a whole AI data file: file ends inside record 2",
    ),
    "too many moves": (
        header(1) + record(1, 1.0, E, 1, [], count=65),
        NotWhole,
        "move count 65 in record 1 is above 64",
    ),
    "bad magic": (b"KSTMX" + data_file(GOOD)[5:], NotWhole, "bad magic"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_a_bad_source_is_named_and_nothing_is_written(tmp_path, case):
    data, error, words = REFUSED[case]
    good, bad, out = tmp_path / "good.bin", tmp_path / "bad.bin", tmp_path / "out.bin"
    good.write_bytes(data_file(GOOD))
    bad.write_bytes(data)
    out.write_bytes(b"old")
    with pytest.raises(error, match=str(bad)) as raised:
        merge_files([good, good, bad], out)
    assert words in str(raised.value)
    assert out.read_bytes() == b"old" and sorted(os.listdir(tmp_path)) == [
        "bad.bin",
        "good.bin",
        "out.bin",
    ]


def test_no_sources_is_an_error(tmp_path):
    with pytest.raises(ValueError, match="at least one source"):
        merge_files([], tmp_path / "out.bin")


def test_tables_the_engine_saved_merge_to_the_deepest_of_both(tmp_path, fresh_keys):
    start = [[0] * 8] * 3 + [[0, 0, 0, 2, 1, 0, 0, 0], [0, 0, 0, 1, 2, 0, 0, 0]] + [[0] * 8] * 3
    shallow, deep, out = tmp_path / "shallow.bin", tmp_path / "deep.bin", tmp_path / "out.bin"
    _kestomi.minimax_moves(start, 1, 3, -1e9, 1e9)
    _kestomi.save(str(shallow))
    hooks.table_clear()
    _kestomi.minimax_moves(start, 1, 5, -1e9, 1e9)
    _kestomi.save(str(deep))
    a, b = read_records(shallow.read_bytes()), read_records(deep.read_bytes())
    want = {
        k: max([t[k] for t in (a, b) if k in t], key=lambda e: (e[2], e[1] == E)) for k in a | b
    }
    assert merge_files([shallow, deep], out) == len(want)
    hooks.table_clear()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _kestomi.init(str(out))
    assert {k: hooks.table_entry(k)[2] for k in hooks.table_keys()} == {
        k: e[2] for k, e in want.items()
    }
    assert read_records(out.read_bytes()) == want


def run_tool(*args):
    return subprocess.run(
        [sys.executable, "-m", "kestomi.aidata", *map(str, args)], capture_output=True, text=True
    )


def test_the_tool_merges_and_says_how_many(tmp_path):
    a, b, out = tmp_path / "a.bin", tmp_path / "b.bin", tmp_path / "out.bin"
    a.write_bytes(data_file([(1, 1.0, E, 1, []), (2, 1.0, E, 1, [])]))
    b.write_bytes(data_file([(2, 1.0, E, 2, []), (3, 1.0, E, 1, [])]))
    done = run_tool("merge", a, b, "-o", out)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == f"wrote 3 entries from 2 files to {out}\n"
    assert read_records(out.read_bytes()).keys() == {1, 2, 3}


@pytest.mark.parametrize(
    "option, bound, keys",
    [
        ([], _file_format.DEFAULT_MAX_FILE_SIZE, {1, 2, 3}),
        (
            ["--max-data-size", str(_file_format.HEADER_SIZE + 50)],
            _file_format.HEADER_SIZE + 50,
            {1, 3},
        ),
    ],
    ids=["default", "two records"],
)
def test_the_tool_keeps_out_within_max_data_size(
    tmp_path, monkeypatch, capsys, option, bound, keys
):
    from kestomi import aidata
    from kestomi.datafile import merge as _merge

    bounds = []

    def merge_files(*args, max_file_size):
        bounds.append(max_file_size)
        return real(*args, max_file_size=max_file_size)

    real = _merge.merge_files
    monkeypatch.setattr(_merge, "merge_files", merge_files)
    a, b, out = tmp_path / "a.bin", tmp_path / "b.bin", tmp_path / "out.bin"
    a.write_bytes(data_file([(1, 1.0, E, 3, []), (2, 1.0, E, 1, [])]))
    b.write_bytes(data_file([(3, 1.0, E, 2, [])]))
    status = aidata.main(["merge", str(a), str(b), "-o", str(out), *option])
    assert (status, bounds, capsys.readouterr().err) == (0, [bound], "")
    assert os.path.getsize(out) <= bound
    assert read_records(out.read_bytes()).keys() == keys


@pytest.mark.parametrize(
    "sources, out, words, option",
    [
        (["a", "other"], "out", "other.bin: its position keys differ", []),
        (["a", "missing"], "out", "missing.bin: No such file or directory", []),
        (["a", "cut"], "out", "cut.bin: not a whole AI data file: file ends inside record 1", []),
        (["a"], "dir", "is a directory", []),
        (["a"], "gone/out", "not written: No such file or directory", []),
        (["a"], "out", "expected a size of 1051 bytes", ["--max-data-size", "1k"]),
        (["a"], "out", "expected a size in bytes like 64M, got '6T'", ["--max-data-size", "6T"]),
    ],
)
def test_the_tool_refuses_in_one_line_with_status_2_and_no_out(
    tmp_path, sources, out, words, option
):
    (tmp_path / "a.bin").write_bytes(data_file(GOOD))
    (tmp_path / "other.bin").write_bytes(data_file(GOOD, keys=OTHER_KEYS))
    (tmp_path / "cut.bin").write_bytes(data_file(GOOD)[:-1])
    (tmp_path / "dir.bin").mkdir()
    before = sorted(os.listdir(tmp_path))
    done = run_tool(
        "merge", *(tmp_path / f"{s}.bin" for s in sources), "-o", tmp_path / f"{out}.bin", *option
    )
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.count("\n") == 1 and words in done.stderr, done.stderr
    assert sorted(os.listdir(tmp_path)) == before
