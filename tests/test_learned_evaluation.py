"""The learned evaluation: its symmetry, its weights file and its loading,
its value against a plain square-by-square computation over the same
weights, and the training tool end to end on a tiny archive."""

import os
import random
import re
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest
import reference

import _kestomi_rules
from kestomi import evaluation
from kestomi.training import archive, weights_file

hooks = _kestomi_rules._testing
LAYOUT = weights_file.layout()
SCALE = LAYOUT.scale
START = (archive.START_BLACK, archive.START_WHITE)


def played(black, white, player, move):
    after = _kestomi_rules.play(black, white, player, move)
    assert after is not None
    return after[0], after[1]


def random_positions(count, seed):
    """Positions of seeded random games, (black, white, player), the side to
    move with a legal move; every phase of the game."""
    rng = random.Random(seed)
    positions: list[tuple[int, int, int]] = []
    while len(positions) < count:
        black, white, player = *START, 1
        while not _kestomi_rules.is_game_over(black, white):
            moves = _kestomi_rules.legal_squares(black, white, player)
            if not moves:
                player = 3 - player
                continue
            positions.append((black, white, player))
            black, white = played(black, white, player, rng.choice(moves))
            player = 3 - player
    return rng.sample(positions, count)


def transformed(mask, k):
    out = 0
    for s in range(64):
        if (mask >> s) & 1:
            out |= 1 << weights_file.symmetric_square(k, s)
    return out


def random_weights(seed):
    """Seeded weights of the evaluation's whole range, the same for
    configurations a pattern's symmetries map onto each other, as the fit
    makes them."""
    rng = np.random.default_rng(seed)
    canon = LAYOUT.canonical_block()
    w = rng.integers(-3 * SCALE, 3 * SCALE, size=(LAYOUT.bucket_count, LAYOUT.block_size))
    return w[:, canon].astype(np.int16)


@pytest.fixture
def weights_path(tmp_path):
    path = tmp_path / "weights.bin"
    weights_file.write_weights(path, random_weights(5))
    return path


@pytest.fixture
def loaded(weights_path):
    """Random weights loaded for the test; the shipped ones again after it."""
    _kestomi_rules.load_evaluation(str(weights_path))
    yield weights_file.read_weights(weights_path)
    if os.path.exists(evaluation.WEIGHTS):
        _kestomi_rules.load_evaluation(evaluation.WEIGHTS)


@pytest.fixture(params=hooks.supported_targets())
def each_rules_target(request):
    before = hooks.current_target()
    hooks.use_target(request.param)
    yield request.param
    hooks.use_target(before)


# --- symmetry -------------------------------------------------------------


@pytest.mark.parametrize("weights", ["random", "shipped"])
def test_a_position_its_eight_images_and_its_colour_swap_have_one_value(
    weights, weights_path, each_rules_target
):
    if weights == "shipped":
        if not os.path.exists(evaluation.WEIGHTS):
            pytest.skip("no shipped weights in this tree")
        _kestomi_rules.load_evaluation(evaluation.WEIGHTS)
    else:
        _kestomi_rules.load_evaluation(str(weights_path))
    try:
        for black, white, player in random_positions(150, seed=11):
            value = _kestomi_rules.evaluate(black, white, player)
            images = {
                _kestomi_rules.evaluate(transformed(black, k), transformed(white, k), player)
                for k in range(8)
            }
            assert images == {value}
            assert _kestomi_rules.evaluate(white, black, 3 - player) == -value
    finally:
        if os.path.exists(evaluation.WEIGHTS):
            _kestomi_rules.load_evaluation(evaluation.WEIGHTS)


def test_the_instances_are_each_patterns_images_under_the_symmetries():
    for p, (_, squares) in enumerate(LAYOUT.patterns):
        places = [tuple(sq) for q, sq in LAYOUT.instances if q == p]
        images = {frozenset(weights_file.symmetric_square(k, s) for s in squares) for k in range(8)}
        assert {frozenset(place) for place in places} == images
        # Each place's digit order is that of one symmetry's image.
        for place in places:
            assert any(
                tuple(weights_file.symmetric_square(k, s) for s in squares) == place
                for k in range(8)
            )


# --- against a plain computation -------------------------------------------


def cells_of(black, white):
    return [
        [
            1 if (black >> (y * 8 + x)) & 1 else 2 if (white >> (y * 8 + x)) & 1 else 0
            for x in range(8)
        ]
        for y in range(8)
    ]


def plain_features(own, opp, own_colour):
    """The feature indices of the position square by square: each instance's
    ternary digits from its squares in order, the counts from the reference
    move rule."""
    features = []
    for _, squares in LAYOUT.instances:
        index = 0
        for digit, s in enumerate(squares):
            state = 1 if (own >> s) & 1 else 2 if (opp >> s) & 1 else 0
            index += state * 3**digit
        features.append(index)
    black, white = (own, opp) if own_colour == 1 else (opp, own)
    cells = cells_of(black, white)
    counts = {
        "mobility": len(reference.legal_moves(cells, own_colour)),
        "opponent_mobility": len(reference.legal_moves(cells, 3 - own_colour)),
        "empties": 64 - bin(own | opp).count("1"),
    }
    for name, size in LAYOUT.counts:
        features.append(min(counts[name], size - 1))
    return features


def plain_value(weights, features, empties):
    block = weights[LAYOUT.bucket_of_empties[empties]]
    offsets = LAYOUT.feature_offsets()
    total = sum(int(block[offsets[i] + f]) for i, f in enumerate(features))
    return max(-64 * SCALE, min(64 * SCALE, total)) / SCALE


def test_features_and_values_match_a_plain_computation_over_the_same_weights(
    loaded, each_rules_target
):
    positions = random_positions(120, seed=3)
    own = np.array([b if p == 1 else w for b, w, p in positions], dtype=np.uint64)
    opp = np.array([w if p == 1 else b for b, w, p in positions], dtype=np.uint64)
    engine_features = _kestomi_rules.evaluation_features(own, opp)
    many = _kestomi_rules.evaluate_many(own, opp)
    for i, (black, white, player) in enumerate(positions):
        features = plain_features(int(own[i]), int(opp[i]), player)
        assert engine_features[i].tolist() == features
        value = plain_value(loaded, features, 64 - bin(black | white).count("1"))
        assert many[i] == value
        assert _kestomi_rules.evaluate(black, white, player) == (value if player == 1 else -value)


def test_a_full_board_and_a_wipe_out_evaluate_within_the_limit(loaded):
    full = plain_value(loaded, plain_features(0xFFFFFFFF, 0xFFFFFFFF << 32, 1), 0)
    assert _kestomi_rules.evaluate(0xFFFFFFFF, 0xFFFFFFFF << 32, 1) == full
    assert abs(_kestomi_rules.evaluate(1 << 27, 0, 2)) <= 64


# --- loading ---------------------------------------------------------------


def rewritten(data, at, value):
    """`data` with the bytes at `at` replaced and its checksum made good."""
    body = data[:-4]
    body = body[:at] + value + body[at + len(value) :]
    return body + struct.pack("<I", zlib.crc32(body))


def faulty_files():
    good = weights_file.weights_bytes(random_weights(1))
    weights_at = 8 + 12 + 65 + 4 + 4 * len(LAYOUT.table_sizes) + 4
    cases = [
        ("truncated", good[: len(good) // 2], "damaged or truncated"),
        ("a byte flipped", good[:5000] + bytes([good[5000] ^ 1]) + good[5001:], "checksum"),
        ("empty", b"", "too short"),
        ("not a weights file", b"AIDATA\x00\x00" + good[8:], "not a weights file"),
        ("another version", rewritten(good, 8, struct.pack("<I", 99)), "version 99"),
        ("another scale", rewritten(good, 12, struct.pack("<I", 64)), "another shape"),
        ("other buckets", rewritten(good, 20, bytes(65)), "other buckets"),
        ("another table size", rewritten(good, 89, struct.pack("<I", 6560)), "another shape"),
        (
            "another layout",
            rewritten(good, weights_at - 4, struct.pack("<I", LAYOUT.raw["fingerprint"] ^ 1)),
            "another layout",
        ),
        (
            "weights missing",
            rewritten(good[: weights_at + 100] + good[-4:], 0, b"K"),
            "bytes of weights",
        ),
    ]
    return [pytest.param(data, message, id=name) for name, data, message in cases]


@pytest.mark.parametrize(("data", "message"), faulty_files())
def test_a_damaged_or_foreign_file_is_refused_by_name_and_changes_nothing(
    loaded, tmp_path, data, message
):
    position = random_positions(1, seed=2)[0]
    before = _kestomi_rules.evaluate(*position)
    path = tmp_path / "bad.bin"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=re.escape(str(path)) + ".*" + message):
        _kestomi_rules.load_evaluation(str(path))
    assert _kestomi_rules.evaluate(*position) == before


def test_a_missing_file_or_a_directory_is_an_os_error_naming_it(loaded, tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        _kestomi_rules.load_evaluation(str(tmp_path / "none.bin"))
    assert missing.value.filename == str(tmp_path / "none.bin")
    with pytest.raises(IsADirectoryError):
        _kestomi_rules.load_evaluation(str(tmp_path))
    assert _kestomi_rules.evaluation_loaded()


def test_evaluating_before_any_load_is_an_error_not_a_zero():
    code = (
        "import numpy, _kestomi_rules as r\n"
        "assert not r.evaluation_loaded()\n"
        "for call in (lambda: r.evaluate(1 << 27, 1 << 28, 1),\n"
        "             lambda: r.evaluate_many(numpy.array([1], 'u8'), numpy.array([2], 'u8'))):\n"
        "    try:\n"
        "        call()\n"
        "    except RuntimeError as e:\n"
        "        print(e)\n"
    )
    out = subprocess.run(
        [sys.executable, "-c", code],
        env=dict(os.environ, PYTHONPATH=os.path.dirname(_kestomi_rules.__file__)),
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    assert out.count("no weights loaded: call load_evaluation") == 2


@pytest.mark.parametrize(
    ("call", "error"),
    [
        (lambda: _kestomi_rules.evaluate(3, 1, 1), "share squares"),
        (lambda: _kestomi_rules.evaluate(1, 2, 3), "player must be 1"),
        (
            lambda: _kestomi_rules.evaluate_many(np.zeros(2, "u8"), np.zeros(3, "u8")),
            "one length",
        ),
        (
            lambda: _kestomi_rules.evaluation_features(np.array([5], "u8"), np.array([4], "u8")),
            "share squares at position 0",
        ),
        (
            lambda: _kestomi_rules.evaluate_many(np.zeros(1, "u8"), np.zeros(1, "u8"), "deep"),
            "'learned' or 'seed', got 'deep'",
        ),
    ],
)
def test_bad_arguments_are_refused(loaded, call, error):
    with pytest.raises(ValueError, match=re.escape(error)):
        call()


# --- the training tool -----------------------------------------------------


def random_game_line(rng):
    black, white, player = *START, 1
    names = []
    while not _kestomi_rules.is_game_over(black, white):
        moves = _kestomi_rules.legal_squares(black, white, player)
        if not moves:
            player = 3 - player
            continue
        x, y = rng.choice(moves)
        names.append("abcdefgh"[x] + str(y + 1))
        black, white = played(black, white, player, (x, y))
        player = 3 - player
    b, w = black.bit_count(), white.bit_count()
    return f"{b}-{w} {''.join(names)}"


def test_the_trainer_runs_end_to_end_skipping_damaged_lines_and_holding_out_every_20th(tmp_path):
    rng = random.Random(4)
    lines = [random_game_line(rng) for _ in range(45)]
    lines[6] = "33-31 f5f5f5"  # parses, does not replay
    lines[12] = "this line is damaged"
    (tmp_path / "games.txt").write_text("\n".join(lines) + "\n")
    work = tmp_path / "work"
    run = [
        sys.executable, "-m", "kestomi.train", str(tmp_path / "games.txt"), "--work", str(work),
        "--jobs", "2", "--solve-empties", "8", "--iterations", "20",
    ]  # fmt: skip
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run(run, env=env, check=True, capture_output=True, text=True).stdout
    assert "44 games (1 damaged lines skipped: lines 13)" in out
    assert "2 held out" in out  # lines 20 and 40
    assert "1 games whose moves do not replay skipped (lines 7)" in out
    held_games = [
        g for g in archive.read_archive(tmp_path / "games.txt").games if g.number in (20, 40)
    ]
    # Every position before a move is one; the finished game at the end is none.
    held_positions = sum(len(g.moves) for g in held_games)
    assert f", {held_positions} of them held out" in out
    assert re.search(r"held-out errors: \d", out) and "step times:" in out
    # The file it wrote loads; a second run takes the solved chunks from the
    # work directory and writes the same file.
    _kestomi_rules.load_evaluation(str(work / "weights.bin"))
    first = (work / "weights.bin").read_bytes()
    again = subprocess.run(run, env=env, check=True, capture_output=True, text=True).stdout
    assert "1 of 1 chunks already solved" in again
    assert (work / "weights.bin").read_bytes() == first
    if os.path.exists(evaluation.WEIGHTS):
        _kestomi_rules.load_evaluation(evaluation.WEIGHTS)
