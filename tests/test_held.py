"""Held directories (engine checkpoints, run parts): an engine that starts
removes those whose process died, and nothing else."""

import contextlib
import fcntl
import os
import tempfile

from kestomi import _held
from kestomi._scratch import ScratchDirectory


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
            "kestomi-engine-dead0000": (lambda p: (p / "checkpoint-0.bin").write_bytes(b"x"), True),
            "kestomi-engine-live0000": (lambda p: held(stack, p), False),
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
