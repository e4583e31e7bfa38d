"""Held directories (engine checkpoints, run parts): an engine that starts
removes those whose process died, and nothing else."""

import contextlib
import fcntl
import os
import subprocess
import sys
import tempfile
import time

import pytest

import kestomi
from kestomi.engine.scratch import ScratchDirectory
from kestomi.system import held as _held


def held(stack, path):
    """Locks `path` as a live process would, until `stack` closes."""
    fd = os.open(path, os.O_RDONLY)
    stack.callback(os.close, fd)
    fcntl.flock(fd, fcntl.LOCK_EX)


def test_an_engine_removes_the_directories_of_dead_engines_and_only_those(tmp_path, monkeypatch):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    elsewhere = tmp_path.parent / f"{tmp_path.name}-elsewhere"
    elsewhere.mkdir()
    (elsewhere / "keep.bin").write_bytes(b"x")
    with contextlib.ExitStack() as stack:
        # name -> (how it is made, whether an engine that starts removes it)
        cases = {
            "kestomi-engine-dead0000": (lambda p: (p / "held").write_bytes(b""), True),
            # Of an earlier release that held nothing, or just made: changed lately.
            "kestomi-engine-earlier0": (
                lambda p: (p / "checkpoint-0.bin").write_bytes(b"x"),
                False,
            ),
            "kestomi-engine-live0000": (
                lambda p: ((p / "held").write_bytes(b""), held(stack, p)),
                False,
            ),
            "kestomi-engine-old_free": (lambda p: (p / "lock").write_bytes(b""), True),
            "kestomi-engine-old_held": (
                lambda p: ((p / "lock").write_bytes(b""), held(stack, p / "lock")),
                False,
            ),
            "kestomi-engine-notes": (lambda p: None, False),  # not a name an engine gives
            "kestomi-run.parts-dead0000": (lambda p: None, False),  # another prefix
        }
        for name, (make, _) in cases.items():
            (tmp_path / name).mkdir()
            make(tmp_path / name)
        (tmp_path / "kestomi-engine-link0000").symlink_to(elsewhere)
        (tmp_path / "kestomi-engine-file0000").write_bytes(b"x")

        scratch = ScratchDirectory()
        left = {name for name, (_, removed) in cases.items() if not removed}
        left |= {"kestomi-engine-link0000", "kestomi-engine-file0000"}
        assert set(os.listdir(tmp_path)) == left | {os.path.basename(scratch.path)}
        assert os.listdir(elsewhere) == ["keep.bin"]
        # Its own is held as long as it lives, also against itself.
        assert _held.remove_dead(str(tmp_path), "kestomi-engine-") == []
        scratch.remove()
        scratch.remove()
        assert set(os.listdir(tmp_path)) == left
    # The live engine's lock is gone now: its directory goes with the next sweep.
    assert sorted(_held.remove_dead(str(tmp_path), "kestomi-engine-")) == [
        str(tmp_path / "kestomi-engine-live0000"),
        str(tmp_path / "kestomi-engine-old_held"),
    ]


@pytest.mark.parametrize(
    "age, earlier_engine, removed",
    [
        (7200, False, True),  # an earlier release's, long left behind
        (60, False, False),  # changed a minute ago: perhaps in use
        (7200, True, False),  # an earlier release's engine runs, perhaps idle since
    ],
)
def test_a_directory_of_an_earlier_release_goes_once_old_and_no_earlier_engine_runs(
    tmp_path, monkeypatch, age, earlier_engine, removed
):
    if not earlier_engine:  # whatever engines other tests run meanwhile
        monkeypatch.setattr(_held, "_worker_hosts", set)
    left = tmp_path / "kestomi-engine-earlier0"
    left.mkdir()
    (left / "checkpoint-0.bin").write_bytes(b"x" * 100)
    for path in (left / "checkpoint-0.bin", left):
        os.utime(path, (time.time() - age, time.time() - age))
    # An earlier engine: a host that holds no engine directory, and a worker
    # process naming it, as such an engine starts them.
    waiting = [sys.executable, "-c", "import sys; print(flush=True); sys.stdin.read()"]
    started = []
    if earlier_engine:
        host = subprocess.Popen(waiting, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        started.append(host)
        started.append(
            subprocess.Popen(
                [*waiting, "-m", "kestomi._worker", str(host.pid)],
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
            )  # fmt: skip
        )
    try:
        # Once they print, they run with their own command lines.
        assert all(p.stdout is not None and p.stdout.readline() == b"\n" for p in started)
        assert _held.remove_dead(str(tmp_path), "kestomi-engine-") == (
            [str(left)] if removed else []
        )
    finally:
        for process in started:
            process.communicate()
    assert left.exists() != removed


def test_an_engine_of_this_release_is_not_taken_for_an_earlier_one():
    with kestomi.Engine() as engine:  # its workers run, and it holds its directory
        engine.play(kestomi.Board(), kestomi.Limit(depth=1))
        assert not _held._earlier_engine_runs()
