"""kestomi.ai_data: the file is loaded on entry and saved on leaving, however
the block ends."""

import contextlib
import os
import struct
import warnings

import pytest

import _kestomi
import kestomi

hooks = _kestomi._testing


class Stop(Exception):
    pass


def keys_and_entries(path):
    """The keys and the table that loading `path` into a fresh process gives."""
    hooks.set_keys([0] * 64, [0] * 64, 0, 0)
    hooks.table_clear()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _kestomi.init(path)
    return hooks.get_keys(), hooks.table_size()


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


def test_a_damaged_file_warns_and_starts_afresh(tmp_path):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"not an AI data file")
    with pytest.warns(RuntimeWarning, match="bad magic"), kestomi.ai_data(path):
        assert hooks.table_size() == 0
    assert path.stat().st_size == 1051


def test_a_failed_save_raises_with_the_block_error_as_its_context(tmp_path):
    path = tmp_path / "gone" / "ai.bin"
    with pytest.raises(FileNotFoundError) as raised:
        with kestomi.ai_data(path):
            raise Stop
    assert isinstance(raised.value.__context__, Stop)
