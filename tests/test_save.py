"""Saving beside other saves: the temporaries of saves that died go at the
next save, those of live saves stay, and two processes can save one file."""

import fcntl
import os
import random
import re
import signal
import struct
import subprocess
import sys
import time

import pytest
from ai_file_format import E, header, read_records

import _kestomi

hooks = _kestomi._testing
TEMPORARY = re.compile(r"ai\.bin\.kestomi-save-[A-Za-z0-9]{6}")


def temporaries(directory):
    return sorted(name for name in os.listdir(directory) if TEMPORARY.fullmatch(name))


def table_file(path, entries, seed):
    """An AI data file of `entries` records with two moves each (about 41 bytes
    a record), written directly: a table large enough that saving it takes a
    while."""
    key = random.Random(seed).getrandbits(64)
    record = struct.Struct("<QdBiIiiii")
    path.write_bytes(
        header(entries)
        + b"".join(record.pack(key ^ i, i / 7, E, 3, 2, i % 8, 2, 5, i % 8) for i in range(entries))
    )
    return str(path)


def saved_by_the_engine(source, path):
    """What a process that inits `source` and saves writes: the bytes the
    children below write when they finish a save."""
    _kestomi.init(source)
    started = time.perf_counter()
    _kestomi.save(str(path))
    seconds = time.perf_counter() - started
    hooks.table_clear()
    return path.read_bytes(), seconds


def child(script, *args):
    return subprocess.Popen(
        [sys.executable, "-c", script, *map(str, args)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )


SAVE_FOREVER = """
import sys, _kestomi
_kestomi.init(sys.argv[1])
print("ready", flush=True)
while True:
    _kestomi.save(sys.argv[2])
"""


def test_a_save_killed_at_any_moment_leaves_a_whole_file_and_its_litter_goes(tmp_path):
    source = table_file(tmp_path / "source.bin", 200_000, seed=1)
    new, seconds = saved_by_the_engine(source, tmp_path / "new.bin")
    target = tmp_path / "ai.bin"
    # The parent's own table is empty now, under the file's keys: what it
    # saves is the old file.
    _kestomi.save(str(target))
    old = target.read_bytes()
    rng = random.Random(2)
    left_behind = 0
    for _ in range(8):
        with child(SAVE_FOREVER, source, target) as saver:
            assert saver.stdout is not None
            assert saver.stdout.readline() == "ready\n"
            time.sleep(rng.uniform(0, 3 * seconds))
            saver.send_signal(signal.SIGKILL)
        assert target.read_bytes() in (old, new)
        left_behind += len(temporaries(tmp_path))
        _kestomi.save(str(target))
        assert temporaries(tmp_path) == []
        assert target.read_bytes() == old
    assert left_behind > 0, "no kill landed inside a save"


SAVE_ON_GO = """
import sys, _kestomi
_kestomi.init(sys.argv[1])
print("ready", flush=True)
sys.stdin.readline()
failures = []
for _ in range(int(sys.argv[3])):
    try:
        _kestomi.save(sys.argv[2])
    except OSError as e:
        failures.append(str(e))
print(failures)
"""


def test_two_processes_saving_one_file_at_once_both_succeed(tmp_path):
    sources = [table_file(tmp_path / f"{n}.bin", 5_000 + n, seed=n) for n in (1, 2)]
    results = [saved_by_the_engine(s, tmp_path / "ref.bin")[0] for s in sources]
    (tmp_path / "ref.bin").unlink()
    target = tmp_path / "ai.bin"
    savers = [child(SAVE_ON_GO, s, target, 200) for s in sources]
    for saver in savers:
        assert saver.stdout is not None and saver.stdout.readline() == "ready\n"
    for saver in savers:
        assert saver.stdin is not None
        saver.stdin.write("go\n")
        saver.stdin.flush()
    outputs = [saver.communicate()[0] for saver in savers]
    assert [saver.returncode for saver in savers] == [0, 0]
    assert outputs == ["[]\n", "[]\n"]
    assert target.read_bytes() in results
    assert temporaries(tmp_path) == []


# Names like a temporary's that are not one: save leaves them all alone.
NOT_TEMPORARIES = [
    "ai.bin.backup",
    "ai.bin.a1B2c3",
    "ai.bin.kestomi-save-",
    "ai.bin.kestomi-save-ABCDE",
    "ai.bin.kestomi-save-ABCDEFG",
    "ai.bin.kestomi-save-AB_DEF",
    "ai.bin.kestomi-save-ABCDEF.txt",
    "xai.bin.kestomi-save-ABCDEF",
    "i.bin.kestomi-save-ABCDEF",
    "other.bin.kestomi-save-ABCDEF",
]


@pytest.mark.parametrize("relative", [False, True])
def test_only_temporaries_that_no_live_save_holds_are_removed(tmp_path, monkeypatch, relative):
    for name in NOT_TEMPORARIES:
        (tmp_path / name).write_text("a file of the user's")
    dead = ["ai.bin.kestomi-save-Q1w2E3", "ai.bin.kestomi-save-000000"]
    for name in dead:
        (tmp_path / name).write_bytes(b"half a save")
    (tmp_path / "ai.bin.kestomi-save-DIR000").mkdir()
    (tmp_path / "ai.bin.kestomi-save-LINK00").symlink_to("ai.bin.backup")
    live = tmp_path / "ai.bin.kestomi-save-LiVe01"
    kept = set(os.listdir(tmp_path)) - set(dead)
    if relative:
        monkeypatch.chdir(tmp_path)
    path = "ai.bin" if relative else str(tmp_path / "ai.bin")
    with open(live, "wb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)  # a save that is writing right now
        _kestomi.save(path)
        assert set(os.listdir(tmp_path)) == kept | {"ai.bin", live.name}
        assert all((tmp_path / n).read_text() == "a file of the user's" for n in NOT_TEMPORARIES)
    # Its writer has gone: the next save takes it for litter.
    _kestomi.save(path)
    assert set(os.listdir(tmp_path)) == kept | {"ai.bin"}
    read_records((tmp_path / "ai.bin").read_bytes())
