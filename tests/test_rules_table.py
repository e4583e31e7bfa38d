"""The bounded table of _kestomi_rules: a fixed size, a replacement rule that
keeps the deeper and the exact entries, files that load into it whatever
their size, and saves that write no more than it holds."""

import random
import warnings

import pytest
from ai_file_format import KEYS, E, L, U, header, read_records, record
from positions import reached
from rules_reference import masks
from stored import RULES_KEY_SALT

import _kestomi_rules
from kestomi import BLACK, WHITE

hooks = _kestomi_rules._testing
BUCKET = 64  # bytes: a cache line of three entries
SURE = 2**31 - 1
DEFAULT = 64 << 20


@pytest.fixture(autouse=True)
def default_size_after():
    yield
    _kestomi_rules.set_table_size(DEFAULT)


def load(path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _kestomi_rules.init(str(path))


def search(board, depth):
    black, white = masks(board.cells)
    return _kestomi_rules.search(black, white, board.turn, depth)


def rules_key(board):
    return hooks.position_key(board.cells, board.turn) ^ RULES_KEY_SALT


def test_the_default_size_and_a_size_rounded_down_to_whole_buckets():
    assert _kestomi_rules.table_size() == DEFAULT // BUCKET * BUCKET
    _kestomi_rules.set_table_size(10 * BUCKET + 63)
    assert _kestomi_rules.table_size() == 10 * BUCKET
    assert hooks.table_capacity() == 30


@pytest.mark.parametrize(
    "size, error, words",
    [
        (63, ValueError, "the table needs at least 64 bytes .one bucket of 3 entries., got 63"),
        (0, ValueError, "got 0"),
        (-1, TypeError, "incompatible function arguments"),
        (1.5, TypeError, "incompatible function arguments"),
    ],
)
def test_a_size_below_one_bucket_is_refused(size, error, words):
    with pytest.raises(error, match=words):
        _kestomi_rules.set_table_size(size)
    assert _kestomi_rules.table_size() == DEFAULT // BUCKET * BUCKET


def test_a_file_bigger_than_one_bucket_keeps_the_entries_of_most_work(tmp_path):
    # Deeper first, then at the same depth an exact value before a bound,
    # whatever the order of the file.
    entries = [
        (11, 3, E),
        (12, 9, L),
        (13, SURE, U),
        (14, 9, E),
        (15, 1, E),
        (16, 30, U),
        (17, 2, L),
        (18, 8, E),
    ]
    rng = random.Random(4)
    rng.shuffle(entries)
    path = tmp_path / "big.bin"
    path.write_bytes(
        header(len(entries))
        + b"".join(record(key, 1.0, flag, depth, []) for key, depth, flag in entries)
    )
    _kestomi_rules.set_table_size(BUCKET)
    load(path)
    assert sorted(hooks.table_keys()) == [13, 14, 16]


def test_a_file_many_times_the_table_keeps_every_sure_entry(tmp_path):
    rng = random.Random(8)
    records, sure = [], set()
    for key in {rng.getrandbits(64) for _ in range(2560)}:
        depth = SURE if rng.random() < 0.005 else rng.randrange(1, 12)
        if depth == SURE:
            sure.add(key)
        records.append(record(key, rng.uniform(-50, 50), rng.choice([E, L, U]), depth, []))
    path = tmp_path / "many.bin"
    path.write_bytes(header(len(records)) + b"".join(records))
    _kestomi_rules.set_table_size(64 * BUCKET)
    load(path)
    kept = set(hooks.table_keys())
    assert len(kept) == hooks.table_size() <= 192
    assert sure and sure <= kept


def test_a_save_never_writes_more_than_the_table_holds(tmp_path):
    _kestomi_rules.set_table_size(16 * BUCKET)
    _kestomi_rules.init(str(tmp_path / "fresh.bin"))
    rng = random.Random(3)
    for _ in range(6):
        search(reached(rng, 40), 5)  # each stores hundreds of positions
    assert hooks.table_size() <= 48
    _kestomi_rules.save(str(tmp_path / "saved.bin"))
    data = (tmp_path / "saved.bin").read_bytes()
    records = read_records(data)
    assert len(records) == hooks.table_size()
    assert len(data) <= 1051 + 48 * 33
    assert all(len(moves) <= 1 for _, _, _, moves in records.values())


def test_a_resize_keeps_the_entries_that_fit(tmp_path):
    _kestomi_rules.init(str(tmp_path / "fresh.bin"))
    board = reached(random.Random(5), 30)
    search(board, 4)
    before = {key: hooks.table_entry(key) for key in hooks.table_keys()}
    _kestomi_rules.set_table_size(8 << 20)
    assert {key: hooks.table_entry(key) for key in hooks.table_keys()} == before
    _kestomi_rules.set_table_size(2 * BUCKET)
    kept = hooks.table_keys()
    assert 0 < len(kept) <= 6
    assert all(hooks.table_entry(key) == before[key] for key in kept)


@pytest.mark.parametrize("turn", [BLACK, WHITE])
def test_an_entry_is_stored_and_read_from_blacks_side(tmp_path, turn):
    # An entry of an earlier file under a child's key: the search reads its
    # value as black's whichever side is to move there.
    rng = random.Random(7)
    board = reached(rng, 36)
    while board.turn != turn:
        board = reached(rng, 36)
    first = board.legal_moves()[-1]
    child = board.copy()
    child.push(first)
    best_for_mover = 100064.0 if turn == BLACK else -100064.0
    path = tmp_path / "before.bin"
    path.write_bytes(header(1) + record(rules_key_with(KEYS, child), best_for_mover, E, SURE, []))
    load(path)
    moves, value, _ = search(board, 3)
    assert (moves, value) == ([first[1] * 8 + first[0]], best_for_mover)
    # What the search stored for the root is black's value too.
    assert hooks.table_entry(rules_key(board))[:3] == (best_for_mover, E, 3)


def rules_key_with(keys, board):
    black_keys, white_keys, black_to_move, white_to_move = keys
    key = black_to_move if board.turn == BLACK else white_to_move
    black, white = masks(board.cells)
    for s in range(64):
        if black >> s & 1:
            key ^= black_keys[s]
        if white >> s & 1:
            key ^= white_keys[s]
    return key ^ RULES_KEY_SALT


@pytest.mark.parametrize(
    "first, second, kept",
    [
        ((3, L), (7, L), (7, L)),
        ((7, L), (3, L), (7, L)),
        ((5, L), (5, E), (5, E)),
        ((5, E), (5, U), (5, E)),
        ((4, E), (SURE, U), (SURE, U)),
    ],
)
def test_a_file_loaded_on_top_keeps_a_keys_entry_of_most_work(tmp_path, first, second, kept):
    # Each file also fills the key's bucket, so that a second entry of the
    # key in another slot would show.
    _kestomi_rules.set_table_size(BUCKET)
    for name, (depth, flag) in (("first", first), ("second", second)):
        path = tmp_path / f"{name}.bin"
        path.write_bytes(
            header(2) + record(9, float(depth), flag, depth, []) + record(8, 0.0, E, 1, [])
        )
        load(path)
    assert sorted(hooks.table_keys()) == [8, 9]
    assert hooks.table_entry(9)[1:3] == (kept[1], kept[0])
