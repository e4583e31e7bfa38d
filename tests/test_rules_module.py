"""The module of the search by the game's rules: its own keys and table,
loaded from and saved to the AI data file that _kestomi reads and writes."""

import math
import warnings

import pytest
from ai_file_format import E, L, header, read_records, record

import _kestomi
import _kestomi_rules
from kestomi import aidata


def test_a_file_of_either_module_loads_in_the_other(tmp_path):
    written = tmp_path / "written.bin"
    written.write_bytes(header(2) + record(7, 1.5, E, 3, [(2, 3)]) + record(9, -2.0, L, 1, []))
    # Loaded and saved by one module and then the other, the file keeps its
    # keys and every entry, byte for byte.
    _kestomi_rules.init(str(written))
    _kestomi_rules.save(str(tmp_path / "rules.bin"))
    _kestomi.init(str(tmp_path / "rules.bin"))
    _kestomi.save(str(tmp_path / "seed.bin"))
    assert (tmp_path / "rules.bin").read_bytes() == written.read_bytes()
    assert (tmp_path / "seed.bin").read_bytes() == written.read_bytes()


def test_the_modules_keep_keys_and_tables_apart(tmp_path):
    written = tmp_path / "written.bin"
    written.write_bytes(header(1) + record(7, 1.5, E, 3, [(2, 3)]))
    _kestomi.init(str(written))
    _kestomi_rules.init(str(tmp_path / "missing.bin"))  # fresh random keys, empty table
    _kestomi_rules.save(str(tmp_path / "rules.bin"))
    rules = (tmp_path / "rules.bin").read_bytes()
    assert read_records(rules) == {}
    assert rules[:1047] != written.read_bytes()[:1047]
    _kestomi.save(str(tmp_path / "seed.bin"))
    assert (tmp_path / "seed.bin").read_bytes() == written.read_bytes()


def test_a_damaged_file_warns_and_starts_afresh(tmp_path):
    damaged = tmp_path / "damaged.bin"
    damaged.write_bytes(header(3) + record(7, 1.5, E, 3, []))
    with pytest.warns(RuntimeWarning, match="file ends inside record 2; starting with fresh keys"):
        _kestomi_rules.init(str(damaged))
    _kestomi_rules.save(str(tmp_path / "after.bin"))
    assert read_records((tmp_path / "after.bin").read_bytes()) == {}


@pytest.mark.parametrize(
    ("call", "path", "error"),
    [
        (_kestomi_rules.init, "ai\0.bin", ValueError),
        (_kestomi_rules.save, "ai\0.bin", ValueError),
        (_kestomi_rules.save, None, TypeError),
        (_kestomi_rules.init, 3, TypeError),
    ],
)
def test_bad_paths_are_refused(call, path, error):
    with pytest.raises(error):
        call(path)


def test_a_save_that_cannot_write_raises_and_names_the_file(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        _kestomi_rules.save(str(tmp_path / "no-such-dir" / "ai.bin"))
    assert caught.value.filename == str(tmp_path / "no-such-dir" / "ai.bin")


def test_the_file_tool_works_on_files_with_both_searches_entries(tmp_path, capsys):
    # Both modules on one set of keys, each searching the same position.
    _kestomi_rules.init(str(tmp_path / "fresh.bin"))
    _kestomi_rules.save(str(tmp_path / "keys.bin"))
    _kestomi.init(str(tmp_path / "keys.bin"))
    black, white = 0x0000000810000000, 0x0000001008000000
    game = _kestomi_rules.search(black, white, 1, 5)
    board = [
        [(black >> (8 * y + x) & 1) + 2 * (white >> (8 * y + x) & 1) for x in range(8)]
        for y in range(8)
    ]
    seed = _kestomi.minimax_moves(board, 1, 5, -math.inf, math.inf)
    _kestomi_rules.save(str(tmp_path / "rules.bin"))
    _kestomi.save(str(tmp_path / "seed.bin"))

    merged = str(tmp_path / "merged.bin")
    assert (
        aidata.main(
            ["merge", str(tmp_path / "rules.bin"), str(tmp_path / "seed.bin"), "-o", merged]
        )
        == 0
    )
    assert aidata.main(["check", merged]) == 0
    pruned = str(tmp_path / "pruned.bin")
    assert aidata.main(["prune", merged, "-o", pruned, "--min-depth", "1"]) == 0
    capsys.readouterr()
    rules_records = read_records((tmp_path / "rules.bin").read_bytes())
    seed_records = read_records((tmp_path / "seed.bin").read_bytes())
    assert read_records((tmp_path / "merged.bin").read_bytes()) == {**seed_records, **rules_records}

    # Each module loads the merged file without a word and answers as before.
    for path in (merged, pruned):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            _kestomi_rules.init(path)
            _kestomi.init(path)
        assert _kestomi_rules.search(black, white, 1, 5) == game
        assert _kestomi.minimax_moves(board, 1, 5, -math.inf, math.inf) == seed
