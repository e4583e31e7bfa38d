"""kestomi.ai_data: the file is loaded on entry and saved on leaving, however
the block ends."""

import contextlib
import os
import struct
import sys
import warnings

import pytest
from ai_file_format import E, header, record

import _kestomi
import _kestomi_rules
import kestomi

# The package keeps its table in the module of the search by the rules.
hooks = _kestomi_rules._testing


class Stop(Exception):
    pass


def keys_and_entries(path, module=_kestomi_rules):
    """The keys and the table that loading `path` into a fresh process gives."""
    module._testing.set_keys([0] * 64, [0] * 64, 0, 0)
    module._testing.table_clear()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        module.init(path)
    return module._testing.get_keys(), module._testing.table_size()


@pytest.mark.parametrize(
    "leave",
    [None, Stop, KeyboardInterrupt],
    ids=["the block ends", "an exception", "Ctrl-C"],
)
def test_the_block_is_saved_however_it_ends(tmp_path, leave):
    path = tmp_path / "ai.bin"
    with pytest.raises(leave) if leave else contextlib.nullcontext():
        with kestomi.ai_data(path):
            keys = hooks.get_keys()
            kestomi.Board().best_moves(3)
            searched = hooks.table_size()
            if leave:
                raise leave
    assert searched > 0
    assert keys_and_entries(str(path)) == (keys, searched)
    assert keys_and_entries(str(path), _kestomi) == (keys, searched)  # the seed's module too


def test_a_second_block_starts_from_what_the_first_saved(tmp_path):
    path = str(tmp_path / "ai.bin")
    with kestomi.ai_data(path):
        kestomi.Board().best_moves(2)
    keys, entries = keys_and_entries(path)
    hooks.set_keys([0] * 64, [0] * 64, 0, 0)
    hooks.table_clear()
    with kestomi.ai_data(os.fsencode(path)):
        assert (hooks.get_keys(), hooks.table_size()) == (keys, entries)


def test_an_empty_block_writes_real_keys(tmp_path):
    path = tmp_path / "ai.bin"
    with kestomi.ai_data(path):
        pass
    data = path.read_bytes()
    assert len(data) == 1051 and struct.unpack_from("<I", data, 1047) == (0,)
    assert any(struct.unpack_from("<130Q", data, 7))  # keys set by init, not zeros


def test_a_relative_path_is_taken_at_entry(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "elsewhere").mkdir()
    with kestomi.ai_data("ai.bin"):
        os.chdir("elsewhere")
    assert (tmp_path / "ai.bin").exists() and not (tmp_path / "elsewhere" / "ai.bin").exists()


def test_a_damaged_file_is_moved_aside_and_named_at_the_callers_line(tmp_path):
    path = tmp_path / "ai.bin"
    (tmp_path / "ai.bin.damaged-1").write_bytes(b"from before")
    damaged = header(3) + record(1, 1.0, E, 1, []) + record(2, 2.0, E, 2, [])
    path.write_bytes(damaged)
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        with kestomi.ai_data(path) as data:  # the line the warning names
            assert hooks.table_size() == 0
            line = sys._getframe().f_lineno - 2
    [warning] = warned
    aside = tmp_path / "ai.bin.damaged-2"
    assert (warning.category, warning.filename, warning.lineno) == (RuntimeWarning, __file__, line)
    assert "file ends inside record 3" in str(warning.message)
    assert str(warning.message).endswith(f"; the file was moved to {aside}")
    assert aside.read_bytes() == damaged
    assert (tmp_path / "ai.bin.damaged-1").read_bytes() == b"from before"
    assert keys_and_entries(data.path) == (hooks.get_keys(), 0)


def test_save_in_the_middle_of_the_block(tmp_path):
    path = tmp_path / "ai.bin"
    with kestomi.ai_data(path) as data:
        kestomi.Board().best_moves(2)
        data.save()
        saved = keys_and_entries(str(path))
        assert saved[1] > 0
        hooks.set_keys(*saved[0])  # keys_and_entries reset them
        kestomi.Board().best_moves(3)
    assert keys_and_entries(str(path))[1] > saved[1]


@pytest.mark.parametrize(
    "where, words",
    [
        ("{dir}", "is a directory"),
        ("{dir}/gone/ai.bin", "its directory does not exist"),
        ("/proc/ai.bin", "cannot write the AI data file there"),  # for root too
    ],
)
def test_a_path_that_cannot_be_saved_fails_at_entry(tmp_path, where, words):
    path = where.format(dir=tmp_path)
    with pytest.raises(OSError, match=words) as raised:
        with kestomi.ai_data(path):
            raise AssertionError("the block ran")
    assert raised.value.filename == os.path.abspath(path)
    assert os.listdir(tmp_path) == []


def test_a_failed_save_raises_with_the_block_error_as_its_context(tmp_path):
    directory = tmp_path / "going"
    directory.mkdir()
    with pytest.raises(FileNotFoundError) as raised:
        with kestomi.ai_data(directory / "ai.bin"):
            directory.rmdir()
            raise Stop
    assert isinstance(raised.value.__context__, Stop)


def test_save_before_entry_is_refused(tmp_path):
    with pytest.raises(RuntimeError, match="enter the with block first"):
        kestomi.ai_data(tmp_path / "ai.bin").save()
    assert os.listdir(tmp_path) == []
