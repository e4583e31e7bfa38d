"""kestomi.system.replace.replace_file: a file replaced whole, and the temporaries of
killed writers, its own and the engine's save's alike, cleaned up."""

import fcntl
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import _kestomi
from kestomi.system.replace import replace_file

# Writes half a file through replace_file, says so, and waits to be killed.
KILLED_WRITER = textwrap.dedent(
    """
    import sys, time
    from kestomi.system.replace import replace_file

    def write(stream):
        stream.write(b"half")
        stream.flush()
        print("writing", flush=True)
        time.sleep(60)

    replace_file(sys.argv[1], write)
    """
)


def write_new(stream):
    stream.write(b"new")


def python_write(path):
    replace_file(path, write_new)


def engine_save(path):
    _kestomi.save(str(path))


def temporaries(directory):
    return sorted(name for name in os.listdir(directory) if ".kestomi-save-" in name)


@pytest.mark.parametrize("next_write", [python_write, engine_save], ids=["python", "engine"])
def test_a_killed_writers_temporary_goes_with_the_next_write(tmp_path, next_write):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"old")
    read_end, write_end = os.pipe()
    writer = subprocess.Popen([sys.executable, "-c", KILLED_WRITER, str(path)], stdout=write_end)
    os.close(write_end)
    try:
        with open(read_end) as said:
            assert said.readline() == "writing\n"
        [left] = temporaries(tmp_path)
    finally:
        writer.send_signal(signal.SIGKILL)
        writer.wait()
    assert path.read_bytes() == b"old" and temporaries(tmp_path) == [left]
    next_write(path)
    assert temporaries(tmp_path) == [] and path.read_bytes() != b"old"


def test_a_live_writers_temporary_and_look_alikes_stay(tmp_path):
    path = tmp_path / "ai.bin"
    live = tmp_path / "ai.bin.kestomi-save-Live01"
    others = [
        "ai.bin.kestomi-save-short",
        "ai.bin.kestomi-save-toolong",
        "bi.bin.kestomi-save-abcdef",
    ]
    for name in others:
        (tmp_path / name).write_bytes(b"")
    with open(live, "wb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        python_write(path)
        engine_save(path)
        assert live.exists()
    assert sorted(os.listdir(tmp_path)) == sorted(["ai.bin", live.name, *others])


class Refused(Exception):
    pass


def refuse(stream):
    stream.write(b"partial")
    raise Refused


def disk_full(fd):
    raise OSError(28, "No space left on device")


@pytest.mark.parametrize("failure", ["write raises", "sync fails"])
def test_a_failing_write_leaves_the_old_file_and_no_temporary(tmp_path, monkeypatch, failure):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"old")
    if failure == "write raises":
        with pytest.raises(Refused):
            replace_file(path, refuse)
    else:
        monkeypatch.setattr(os, "fsync", disk_full)
        with pytest.raises(OSError, match="No space left"):
            python_write(path)
    assert path.read_bytes() == b"old" and os.listdir(tmp_path) == ["ai.bin"]


def test_the_new_file_keeps_the_old_ones_mode(tmp_path):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"old")
    path.chmod(0o640)
    python_write(path)
    assert path.read_bytes() == b"new" and path.stat().st_mode & 0o777 == 0o640
