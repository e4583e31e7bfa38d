"""python -m kestomi.aidata: info, check and prune on AI data files built byte
by byte, on files the engine saved, and on bad input."""

import os
import random
import signal
import struct
import subprocess
import sys
import warnings
from operator import itemgetter

import pytest
from ai_file_format import CASES, KEYS, E, L, U, header, read_records, record
from tool_runs import as_at_a_terminal

import _kestomi
from kestomi import aidata
from kestomi.datafile import format as _file_format

hooks = _kestomi._testing

# Records of varied depth, flag and length, in file order: (key, depth, flag, moves).
rng = random.Random(5)
ROWS = [
    (key, rng.choice([1, 2, 3, 5, 8, -1]), rng.choice([E, L, U]), rng.randrange(0, 65))
    for key in range(1, 400)
]
FILE = header(len(ROWS), keys=KEYS) + b"".join(
    record(key, key / 7, flag, depth, [(key % 8, moves % 8)] * moves)
    for key, depth, flag, moves in ROWS
)


def tool(*args, capsys):
    status = aidata.main(list(args))
    out, err = capsys.readouterr()
    return status, out, err


@pytest.fixture
def small_chunks(monkeypatch):
    """Reads in pieces smaller than most records, so that records straddle them."""
    monkeypatch.setattr(_file_format, "CHUNK", 97)


def loaded(path):
    """The keys and the table entries that init loads from `path`, with no warning."""
    hooks.table_clear()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _kestomi.init(str(path))
    return hooks.get_keys(), {key: hooks.table_entry(key) for key in hooks.table_keys()}


@pytest.mark.parametrize("case", CASES)
def test_check_agrees_with_init(tmp_path, case, capsys):
    data, loads, words = CASES[case]
    path = tmp_path / "ai.bin"
    path.write_bytes(data)
    status, out, err = tool("check", str(path), capsys=capsys)
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        _kestomi.init(str(path))
    assert (status, err) == (0 if loads else 1, "")
    if loads:
        assert not warned and out.startswith(f"{path}: loads whole")
    else:
        [warning] = warned
        reason = out.removeprefix(f"{path}: would not load: ").rstrip("\n")
        assert words in reason and f": {reason}; starting with fresh keys" in str(warning.message)


@pytest.mark.usefixtures("small_chunks")
def test_info_counts_entries_by_depth_and_flag(tmp_path, capsys):
    path = tmp_path / "ai.bin"
    path.write_bytes(FILE + b"junk")
    status, out, _ = tool("info", str(path), capsys=capsys)
    lines = out.splitlines()
    assert status == 0
    assert lines[:3] == [
        f"{path}: {len(ROWS)} entries, {len(FILE) + 4} bytes",
        "  4 bytes after the last entry, which loading ignores",
        "entries by depth:",
    ]
    depths = sorted({d for _, d, _, _ in ROWS})
    assert lines[3 : 3 + len(depths)] == [
        f"  {d:>4}: {sum(1 for _, rd, _, _ in ROWS if rd == d)}" for d in depths
    ]
    flags = [
        f"  {name}: {sum(1 for _, _, f, _ in ROWS if f == flag)}"
        for name, flag in [("E (exact)", E), ("L (lower bound)", L), ("U (upper bound)", U)]
    ]
    assert lines[3 + len(depths) :] == ["entries by flag:", *flags]


def kept_keys(min_depth, max_entries):
    """The keys prune should keep: deepest first, earliest first within a depth."""
    rows = [r for r in ROWS if min_depth is None or r[1] >= min_depth]
    order = sorted(range(len(rows)), key=lambda i: (-rows[i][1], i))
    chosen = set(order if max_entries is None else order[:max_entries])
    return [rows[i][0] for i in sorted(chosen)]


@pytest.mark.usefixtures("small_chunks")
@pytest.mark.parametrize(
    "min_depth, max_entries",
    [(3, None), (None, 100), (None, 0), (2, 150), (9, None), (None, 10_000), (-1, 399)],
)
def test_prune_keeps_the_deepest_entries_under_the_same_keys(
    tmp_path, capsys, min_depth, max_entries
):
    source, out = tmp_path / "ai.bin", tmp_path / "small.bin"
    source.write_bytes(FILE)
    args = [] if min_depth is None else ["--min-depth", str(min_depth)]
    args += [] if max_entries is None else ["--max-entries", str(max_entries)]
    status, said, err = tool("prune", str(source), "-o", str(out), *args, capsys=capsys)
    keep = kept_keys(min_depth, max_entries)
    assert (status, err) == (0, "")
    assert said == f"kept {len(keep)} of {len(ROWS)} entries in {out}\n"
    rows = {key: (depth, flag, moves) for key, depth, flag, moves in ROWS}
    assert out.read_bytes() == header(len(keep)) + b"".join(
        record(k, k / 7, rows[k][1], rows[k][0], [(k % 8, rows[k][2] % 8)] * rows[k][2])
        for k in keep
    )
    assert sorted(os.listdir(tmp_path)) == ["ai.bin", "small.bin"]


def test_a_pruned_engine_file_loads_with_the_deep_entries(tmp_path, capsys, fresh_keys):
    source, out = tmp_path / "ai.bin", tmp_path / "small.bin"
    _kestomi.minimax_moves(
        [[0] * 8] * 3 + [[0, 0, 0, 2, 1, 0, 0, 0], [0, 0, 0, 1, 2, 0, 0, 0]] + [[0] * 8] * 3,
        1,
        5,
        -1e9,
        1e9,
    )
    _kestomi.save(str(source))
    keys, table = loaded(source)
    assert tool("prune", str(source), "-o", str(out), "--min-depth", "3", capsys=capsys)[0] == 0
    hooks.init_zobrist_random()
    assert loaded(out) == (keys, {k: e for k, e in table.items() if e[2] >= 3})
    assert 0 < len(loaded(out)[1]) < len(table)


def test_prune_replaces_an_old_out_and_keeps_its_mode(tmp_path, capsys):
    source, out = tmp_path / "ai.bin", tmp_path / "small.bin"
    source.write_bytes(FILE)
    out.write_bytes(b"old")
    out.chmod(0o640)
    assert tool("prune", str(source), "-o", str(out), "--max-entries", "5", capsys=capsys)[0] == 0
    assert out.read_bytes()[:1047] == FILE[:1047] and (out.stat().st_mode & 0o777) == 0o640


BAD = [
    (["prune", "{src}", "-o", "{src}", "--min-depth", "1"], "is FILE itself"),
    (["prune", "{src}", "-o", "{link}", "--min-depth", "1"], "is FILE itself"),
    (["prune", "{src}", "-o", "{dir}", "--min-depth", "1"], "is a directory"),
    (["prune", "{src}", "-o", "{dir}/gone/x.bin", "--min-depth", "1"], "No such file or directory"),
    (
        ["prune", "{dir}/missing.bin", "-o", "{out}", "--min-depth", "1"],
        "missing.bin: No such file",
    ),
    (
        ["prune", "{bad}", "-o", "{out}", "--min-depth", "1"],
        "not a whole AI data file: file ends inside record 3",
    ),
    (
        ["prune", "{src}", "-o", "{out}", "--max-entries", "-1"],
        "expected a number of 0 or more, got -1",
    ),
    (
        ["prune", "{src}", "-o", "{out}", "--max-entries", "1.5"],
        "expected a whole number, got '1.5'",
    ),
    (
        ["prune", "{src}", "-o", "{out}", "--min-depth", "deep"],
        "expected a whole number, got 'deep'",
    ),
    (["prune", "{src}", "-o", "{out}"], "give --min-depth D, --max-entries N or both"),
    (["prune", "{src}", "--min-depth", "1"], "required: -o/--output"),
    (["info", "{dir}"], "Is a directory"),
    (["info", "{bad}"], "not a whole AI data file: file ends inside record 3"),
    (["check", "{dir}/missing.bin"], "No such file or directory"),
    (["check", "{dir}"], "Is a directory"),
    (["frobnicate", "{src}"], "invalid choice"),
    ([], "required: COMMAND"),
]


@pytest.mark.parametrize("args, words", BAD, ids=[" ".join(a) for a, _ in BAD])
def test_bad_input_gets_one_line_and_status_2(tmp_path, args, words):
    names = {
        "src": tmp_path / "ai.bin",
        "out": tmp_path / "out.bin",
        "link": tmp_path / "link.bin",
        "bad": tmp_path / "bad.bin",
        "dir": tmp_path,
    }
    names["src"].write_bytes(FILE)
    names["bad"].write_bytes(header(3) + record(1, 1.0, E, 1, []) + record(2, 2.0, E, 2, []))
    names["link"].symlink_to(names["src"])
    names["out"].write_bytes(b"old")
    before = {p: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    done = subprocess.run(
        [sys.executable, "-m", "kestomi.aidata", *(a.format(**names) for a in args)],
        capture_output=True,
        text=True,
    )
    assert done.returncode == 2 and done.stdout == ""
    assert done.stderr.count("\n") == 1 and words in done.stderr, done.stderr
    assert done.stderr.startswith("python -m kestomi.aidata")
    assert {p: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


def test_a_failed_write_leaves_out_as_it_was(tmp_path, capsys, monkeypatch):
    source, out = tmp_path / "ai.bin", tmp_path / "small.bin"
    source.write_bytes(FILE)
    out.write_bytes(b"old")

    def full(fd):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(os, "fsync", full)
    status, _, err = tool("prune", str(source), "-o", str(out), "--min-depth", "1", capsys=capsys)
    assert (
        status == 2
        and err == f"python -m kestomi.aidata: {out}: not written: No space left on device\n"
    )
    assert out.read_bytes() == b"old" and sorted(os.listdir(tmp_path)) == ["ai.bin", "small.bin"]


ZERO_KEYS = ([0] * 64, [0] * 64, 0, 0)


def test_check_refuses_a_file_whose_keys_are_all_zero(tmp_path, capsys):
    path = tmp_path / "ai.bin"
    path.write_bytes(header(1, keys=ZERO_KEYS) + record(0, 1.0, E, 3, []))
    status, out, err = tool("check", str(path), capsys=capsys)
    assert (status, err) == (1, "")
    assert out == (
        f"{path}: loads whole, 1 entries, but its position keys are all zero (saved before "
        "any init), so searches will neither use nor fill the table\n"
    )


# name: (file bytes, whole records kept, where the damage begins, its words)
REPAIRS = {
    "cut inside a record": (FILE[: len(FILE) - 5], len(ROWS) - 1, None, "file ends inside record"),
    "count above the records": (
        header(3) + record(1, 1.0, E, 1, [(2, 3)]) + record(2, 2.0, L, 2, []),
        2,
        1051 + 33 + 25,
        "file ends inside record 3",
    ),
    "too many moves": (
        header(3) + record(1, 1.0, E, 1, []) + record(2, 1.0, E, 1, [], count=65) + b"\0" * 600,
        1,
        1051 + 25,
        "move count 65 in record 2 is above 64",
    ),
    "whole": (FILE, len(ROWS), None, None),
}


@pytest.mark.usefixtures("small_chunks")
@pytest.mark.parametrize("case", REPAIRS)
def test_repair_keeps_the_keys_and_the_whole_records_before_the_damage(tmp_path, capsys, case):
    data, kept, at, words = REPAIRS[case]
    source, out = tmp_path / "ai.bin", tmp_path / "mended.bin"
    source.write_bytes(data)
    status, said, err = tool("repair", str(source), "-o", str(out), capsys=capsys)
    assert (status, err) == (0, "")
    mended = out.read_bytes()
    count = struct.unpack_from("<I", data, 1047)[0]
    assert mended == data[:1047] + struct.pack("<I", kept) + data[1051 : len(mended)]
    assert len(read_records(mended)) == kept
    if words is None:
        assert said == f"{source} loads whole; kept all {count} records in {out}\n"
    else:
        at = at or len(mended)
        assert said == (
            f"kept {kept} of {count} records in {out}; the damage begins at byte {at} "
            f"of {source}: {words}" + said[said.index(words) + len(words) :]
        )
        assert said.endswith("\n") and len(mended) == at
    assert source.read_bytes() == data
    loaded(out)  # loads whole, with no warning


def test_repair_of_lost_keys_is_refused(tmp_path):
    source = tmp_path / "ai.bin"
    source.write_bytes(FILE[:700])
    done = subprocess.run(
        [sys.executable, "-m", "kestomi.aidata", "repair", str(source), "-o", str(tmp_path / "o")],
        capture_output=True,
        text=True,
    )
    assert (
        done.returncode == 2
        and "position keys are lost: file ends inside the key tables" in done.stderr
    )
    assert os.listdir(tmp_path) == ["ai.bin"]


WRITERS = [
    ["prune", "{src}", "-o", "{out}", "--min-depth", "1"],
    ["repair", "{src}", "-o", "{out}"],
    ["merge", "{src}", "{src}", "-o", "{out}"],
]


@pytest.mark.parametrize("args", WRITERS, ids=itemgetter(0))
def test_out_is_written_as_save_writes_and_a_killed_writers_temporary_goes(tmp_path, capsys, args):
    source, out = tmp_path / "ai.bin", tmp_path / "out.bin"
    source.write_bytes(FILE)
    litter = tmp_path / "out.bin.kestomi-save-AbC123"  # no writer holds it: one was killed
    litter.write_bytes(b"half")
    status, _, err = tool(*(a.format(src=source, out=out) for a in args), capsys=capsys)
    assert (status, err) == (0, "")
    assert sorted(os.listdir(tmp_path)) == ["ai.bin", "out.bin"]
    assert read_records(out.read_bytes())


@pytest.mark.parametrize(
    "args",
    [["info", "{src}"], ["check", "{src}"], ["check", "{bad}"], *WRITERS],
    ids=lambda a: " ".join(a[:1] + a[1:2]).replace("{", "").replace("}", ""),
)
def test_a_closed_pipe_ends_every_command_quietly(tmp_path, args):
    source, bad, out = tmp_path / "ai.bin", tmp_path / "bad.bin", tmp_path / "out.bin"
    source.write_bytes(FILE)
    bad.write_bytes(FILE[:-1])
    command = [sys.executable, "-m", "kestomi.aidata"]
    command += [a.format(src=source, bad=bad, out=out) for a in args]
    expected = subprocess.run(command, capture_output=True).returncode
    read_end, write_end = os.pipe()
    os.close(read_end)  # the reader has gone before the first line
    try:
        done = subprocess.run(command, stdout=write_end, stderr=subprocess.PIPE, text=True)
    finally:
        os.close(write_end)
    assert (done.returncode, done.stderr) == (expected, "")
    assert expected in (0, 1)


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
@pytest.mark.parametrize("args", WRITERS, ids=itemgetter(0))
def test_a_signal_just_before_out_is_replaced_leaves_it_as_it_was(tmp_path, args, signum):
    source, out = tmp_path / "ai.bin", tmp_path / "out.bin"
    source.write_bytes(FILE)
    out.write_bytes(b"the old OUT")
    say_read, say_write = os.pipe()
    go_read, go_write = os.pipe()
    command = [
        sys.executable,
        "-m",
        "kestomi.aidata",
        *(a.format(src=source, out=out) for a in args),
    ]
    process = subprocess.Popen(
        command, stderr=subprocess.PIPE, text=True, pass_fds=(say_write, go_read),
        preexec_fn=as_at_a_terminal,
        env=dict(os.environ, KESTOMI_MOMENTS=f"{say_write}:{go_read}"),
    )  # fmt: skip
    os.close(say_write)
    os.close(go_read)
    try:
        with os.fdopen(say_read) as said:
            assert said.readline() == "replacing out.bin\n"  # whole, not yet renamed
            process.send_signal(signum)
        _, err = process.communicate(timeout=60)
    finally:
        os.close(go_write)
        process.kill()
        process.wait()
    assert (process.returncode, err) == (
        130,
        f"python -m kestomi.aidata: interrupted; nothing was written; {out} is as it was\n",
    )
    assert sorted(os.listdir(tmp_path)) == ["ai.bin", "out.bin"]  # no temporary left
    assert out.read_bytes() == b"the old OUT"
