"""The module of the search by the game's rules: its own keys and table,
loaded from and saved to the AI data file that _kestomi reads and writes;
and the arguments every function of it checks alike."""

import math
import random
import warnings

import pytest
from ai_file_format import E, L, header, read_records, record
from positions import reached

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


ENDGAME = reached(random.Random(5), empties=8)
POSITION = (*ENDGAME.bitboards, ENDGAME.turn)  # black's mask, white's, the side to move
MOVE = ENDGAME.legal_moves()[0]
# Every function of the module that takes a position, as (black, white, player, extra) -> answer;
# `extra` is the depth or the thread count where the function takes one.
POSITION_CALLS = {
    "legal_squares": lambda b, w, p, n: _kestomi_rules.legal_squares(b, w, p),
    "is_legal": lambda b, w, p, n: _kestomi_rules.is_legal(b, w, p, MOVE),
    "play": lambda b, w, p, n: _kestomi_rules.play(b, w, p, MOVE),
    "must_pass": lambda b, w, p, n: _kestomi_rules.must_pass(b, w, p),
    "is_game_over": lambda b, w, p, n: _kestomi_rules.is_game_over(b, w),
    "search": lambda b, w, p, n: _kestomi_rules.search(b, w, p, n),
    "search_value": lambda b, w, p, n: _kestomi_rules.search_value(b, w, p, n),
    "solve": lambda b, w, p, n: _kestomi_rules.solve(b, w, p, threads=n),
}
COUNTED = {"search": "depth", "search_value": "depth", "solve": "threads"}


def bool_cases():
    for name in POSITION_CALLS:
        arguments = ["black", "white"] if name == "is_game_over" else ["black", "white", "player"]
        if name in COUNTED:
            arguments.append(COUNTED[name])
        yield from ((name, argument) for argument in arguments)


@pytest.mark.parametrize("name, argument", list(bool_cases()))
def test_a_bool_is_refused_where_an_int_is_meant(name, argument):
    """True counts as 1 in Python, but it is no mask, side, depth or thread count."""
    given = dict(zip(["black", "white", "player"], POSITION, strict=True), extra=1)
    call = POSITION_CALLS[name]
    plain = call(*given.values())
    given["extra" if argument in ("depth", "threads") else argument] = True
    with pytest.raises(TypeError, match=f"^{argument} must be an int, not a bool \\(True\\)$"):
        call(*given.values())
    assert call(*POSITION, 1) == plain  # the same call with ints still answers


@pytest.mark.parametrize("name", POSITION_CALLS)
def test_masks_that_share_squares_are_refused_by_every_function(name):
    black, white, player = POSITION
    shared = 1 | 1 << 63  # a1 and h8 on both sides
    with pytest.raises(
        ValueError,
        match=r"^black and white share squares \(mask 0x8000000000000001: a1 h8\); "
        "a square holds one disc at most$",
    ):
        POSITION_CALLS[name](black | shared, white | shared, player, 1)


@pytest.mark.parametrize(
    "arguments, error, words",
    [
        ((True, POSITION[1], POSITION[2]), TypeError, "black must be an int, not a bool"),
        ((POSITION[0], POSITION[1], True), TypeError, "player must be an int, not a bool"),
        ((POSITION[0] | 1, POSITION[1] | 1, POSITION[2]), ValueError, "share squares"),
        ((*POSITION[:2], 3), ValueError, "player must be 1"),
    ],
)
def test_the_learned_evaluation_checks_its_position_as_every_function_does(arguments, error, words):
    with pytest.raises(error, match=words):  # before it looks for its weights
        _kestomi_rules.evaluate(*arguments)
