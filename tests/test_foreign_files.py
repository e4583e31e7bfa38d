"""A FIFO, a socket or a device where an AI data file belongs: refused at
once, named, never opened to see what it is, never renamed or replaced."""

import os
import socket
import stat
import subprocess
import sys
import warnings

import pytest

import _kestomi
import _kestomi_rules
import kestomi
from kestomi.datafile.merge import merge_files
from kestomi.system.replace import replace_file


@pytest.fixture(params=["FIFO", "socket"])
def foreign(request, tmp_path):
    """A FIFO or a listening socket at tmp_path/ai.bin, and the words that name it."""
    path = tmp_path / "ai.bin"
    with socket.socket(socket.AF_UNIX) as sock:
        if request.param == "FIFO":
            os.mkfifo(path)
            kind, is_kind = "a FIFO", stat.S_ISFIFO
        else:
            sock.bind(str(path))
            kind, is_kind = "a socket", stat.S_ISSOCK
        yield path, kind, is_kind
    # Still there, still what it was, and nothing beside it.
    assert is_kind(os.lstat(path).st_mode)
    assert os.listdir(tmp_path) == ["ai.bin"]


def test_init_warns_and_starts_afresh_without_waiting_for_a_writer(foreign):
    path, kind, _ = foreign
    with pytest.warns(RuntimeWarning, match=f"not a regular file but {kind}"):
        _kestomi.init(str(path))
    assert _kestomi._testing.table_size() == 0


def test_init_refuses_a_device_it_can_read():
    with pytest.warns(RuntimeWarning, match="not a regular file but a character device"):
        _kestomi.init("/dev/zero")


@pytest.mark.parametrize(
    "use",
    [
        lambda path: kestomi.ai_data(path).__enter__(),
        lambda path: kestomi.Engine(data=path),
        lambda path: merge_files([path], path.with_name("out.bin")),
        lambda path: replace_file(path, lambda stream: None),
        lambda path: _kestomi.save(str(path)),
        lambda path: _kestomi_rules.save(str(path)),
    ],
    ids=["ai_data", "Engine", "merge_files", "replace_file", "save", "rules save"],
)
def test_the_package_refuses_it_with_an_oserror_that_names_it(foreign, use):
    path, kind, is_kind = foreign
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(OSError, match=f"is {kind}, not a regular file") as raised:
            use(path)
    assert raised.value.filename == str(path)
    assert is_kind(os.lstat(path).st_mode)


@pytest.mark.parametrize("save", [_kestomi.save, _kestomi_rules.save], ids=["save", "rules save"])
@pytest.mark.parametrize(
    "make, kind, still",
    [
        # A save that renamed over the path would replace the link in
        # tmp_path, never the device it points at.
        (lambda p: p.symlink_to(os.devnull), "a character device", lambda p: os.readlink(p)),
        (lambda p: p.mkdir(), "a directory", lambda p: os.listdir(p)),
    ],
    ids=["link to a device", "directory"],
)
def test_save_refuses_a_device_or_a_directory_and_leaves_it(tmp_path, save, make, kind, still):
    path = tmp_path / "ai.bin"
    make(path)
    before = still(path)
    with pytest.raises(OSError, match=f"is {kind}, not a regular file") as raised:
        save(str(path))
    assert raised.value.filename == str(path)
    assert still(path) == before
    assert os.listdir(tmp_path) == ["ai.bin"]


def test_a_fifo_that_takes_the_files_place_during_a_replace_is_left_there(tmp_path):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"old")

    def write(stream):
        path.unlink()
        os.mkfifo(path)

    with pytest.raises(OSError, match="is a FIFO, not a regular file"):
        replace_file(path, write)
    assert stat.S_ISFIFO(os.lstat(path).st_mode)
    assert os.listdir(tmp_path) == ["ai.bin"]


@pytest.mark.parametrize(
    "args",
    [
        ["check", "{}"],
        ["info", "{}"],
        ["prune", "{}", "-o", "{}.out", "--min-depth", "1"],
        ["prune", "{good}", "-o", "{}", "--min-depth", "1"],
        ["merge", "{good}", "-o", "{}"],
    ],
    ids=["check", "info", "prune FILE", "prune OUT", "merge OUT"],
)
def test_the_tool_refuses_it_in_one_line_with_status_2(foreign, tmp_path, args):
    path, kind, _ = foreign
    good = tmp_path.parent / f"{tmp_path.name}-good.bin"
    _kestomi._testing.init_zobrist_random()
    _kestomi.save(str(good))
    try:
        done = subprocess.run(
            [sys.executable, "-m", "kestomi.aidata", *(a.format(path, good=good) for a in args)],
            capture_output=True,
            text=True,
            timeout=60,
        )
    finally:
        good.unlink()
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.count("\n") == 1 and f"is {kind}, not a regular file" in done.stderr
