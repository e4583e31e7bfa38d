"""Position keys and the transposition table, as the search uses them."""

import random

import pytest
from conftest import BLACK, INF, WHITE, make_board, play, start_board
from test_search import midgame

import _kestomi
import kestomi

hooks = _kestomi._testing
E, L, U = ord("E"), ord("L"), ord("U")


def search(board, player, depth, alpha=-INF, beta=INF):
    return _kestomi.minimax_moves(board, player, depth, alpha, beta)


def as_result(entry):
    value, _flag, _depth, moves = entry
    return {"moves": moves, "val": value}


def test_zero_keys_keep_the_search_away_from_the_table():
    # With every key zero all positions would share key 0; the second search
    # must not be answered with the first one's moves.
    search(midgame(), BLACK, 3)
    assert search(start_board(), BLACK, 1) == {
        "moves": [(3, 2), (2, 3), (5, 4), (4, 5)],
        "val": -2.925,
    }
    assert hooks.table_size() == 0


def test_position_key_is_the_xor_of_its_parts(fresh_keys):
    black, white, black_to_move, white_to_move = hooks.get_keys()
    board = make_board(black=[(4, 3), (0, 7)], white=[(3, 3)])
    expected = black[3 * 8 + 4] ^ black[7 * 8 + 0] ^ white[3 * 8 + 3]
    assert hooks.position_key(board, BLACK) == expected ^ black_to_move
    assert hooks.position_key(board, WHITE) == expected ^ white_to_move


def test_random_keys_are_fresh_each_time(fresh_keys):
    first = hooks.get_keys()
    hooks.init_zobrist_random()
    second = hooks.get_keys()
    assert first != second
    assert any(first[0]) and any(first[1])


def test_child_keys_match_keys_computed_from_scratch(fresh_keys):
    # A full-window root never cuts off, so each child (all have moves here)
    # stores its depth-1 result under the key the parent computed for it.
    board = midgame()
    search(board, BLACK, 2)
    children = {
        hooks.position_key(play(board, BLACK, x, y), WHITE)
        for x, y, _ in hooks.legal_moves(board, BLACK)
    }
    assert children <= set(hooks.table_keys())
    assert hooks.table_size() == len(children) + 1


def test_root_result_is_stored_exact_and_answers_shallower_calls(fresh_keys):
    board = midgame()
    key = hooks.position_key(board, BLACK)
    deep = search(board, BLACK, 4)
    assert hooks.table_entry(key) == (deep["val"], E, 4, deep["moves"])
    assert search(board, BLACK, 4) == deep
    for depth in (1, 2, 3):
        assert search(board, BLACK, depth, 50.0, 60.0) == deep


def test_a_deeper_call_searches_again_and_overwrites(fresh_keys):
    board = midgame()
    key = hooks.position_key(board, BLACK)
    hooks.table_put(key, 123.0, E, 2, [(1, 1)])
    assert search(board, BLACK, 2) == {"moves": [(1, 1)], "val": 123.0}
    result = search(board, BLACK, 3)
    assert result["moves"] != [(1, 1)]
    assert hooks.table_entry(key) == (result["val"], E, 3, result["moves"])


@pytest.mark.parametrize(
    "flag, alpha, beta",
    [
        (L, -INF, 7.0),  # lower bound 7 meets beta 7
        (U, 7.0, INF),  # upper bound 7 meets alpha 7
        (ord("X"), 1.0, 1.0),  # an unknown flag returns only on an already closed window
    ],
)
def test_bounds_that_close_the_window_return_the_entry(fresh_keys, flag, alpha, beta):
    board = midgame()
    key = hooks.position_key(board, BLACK)
    hooks.table_put(key, 7.0, flag, 9, [(1, 4)])
    assert search(board, BLACK, 5, alpha, beta) == {"moves": [(1, 4)], "val": 7.0}
    assert hooks.table_entry(key) == (7.0, flag, 9, [(1, 4)])  # a probe never changes it


@pytest.mark.parametrize("flag", [L, U, ord("X")])
def test_bounds_that_leave_the_window_open_search_and_overwrite(fresh_keys, flag):
    board = midgame()
    key = hooks.position_key(board, BLACK)
    hooks.table_put(key, 0.5, flag, 9, [(1, 4)])
    result = search(board, BLACK, 2, -100.0, 100.0)
    assert (1, 4) not in result["moves"]
    value, stored_flag, depth, moves = hooks.table_entry(key)
    assert (value, depth, moves) == (result["val"], 2, result["moves"])


def test_entries_below_the_root_give_their_value_but_never_their_moves(fresh_keys):
    board = start_board()
    child = hooks.position_key(play(board, BLACK, 3, 2), WHITE)
    hooks.table_put(child, 1000.0, E, 5, [(9, 9)])
    assert search(board, BLACK, 2) == {"moves": [(3, 2)], "val": 1000.0}


def test_a_bound_narrows_the_window_handed_to_the_children(fresh_keys):
    board = midgame()
    exact = search(board, BLACK, 3)
    hooks.table_clear()
    key = hooks.position_key(board, BLACK)
    # A lower bound just above the true value, with a legal move so that the
    # root takes it: the narrowed window makes the search fail low, and the
    # store judges that against the caller's window (the full one), so the
    # value stored is exact, not an upper bound.
    hooks.table_put(key, exact["val"] + 1.0, L, 3, [exact["moves"][0]])
    result = search(board, BLACK, 3)
    assert result["val"] <= exact["val"]
    assert hooks.table_entry(key)[1] == E


def test_a_node_that_cuts_off_still_stores(fresh_keys):
    board = midgame()
    first = search(board, BLACK, 1)["moves"][0]
    hooks.table_clear()
    result = search(board, BLACK, 3, 5.0, 5.0)
    assert result["moves"] == [first]
    value, flag, depth, moves = hooks.table_entry(hooks.position_key(board, BLACK))
    assert (value, depth, moves) == (result["val"], 3, [first])
    assert flag == (U if value <= 5.0 else L)


def test_leaves_never_store_and_depth_zero_never_looks(fresh_keys):
    lone = make_board(black=[(0, 0)], white=[(1, 1)])  # white has no move
    assert search(lone, WHITE, 3) == {"moves": [], "val": 0.0}
    assert hooks.table_size() == 0
    board = midgame()
    hooks.table_put(hooks.position_key(board, BLACK), 999.0, E, 5, [(0, 0)])
    assert search(board, BLACK, 0) == {"moves": [], "val": hooks.evaluate(board, BLACK)}


def test_negative_depth_accepts_entries_of_any_greater_depth(fresh_keys):
    board = midgame()
    key = hooks.position_key(board, WHITE)
    hooks.table_put(key, -3.0, E, 1, [(2, 5)])
    assert search(board, WHITE, -1) == {"moves": [(2, 5)], "val": -3.0}


def test_the_lowest_depth_is_stored_for_every_node_of_the_search(fresh_keys):
    # A search to the end from the lowest depth: its children stay at that
    # depth rather than wrapping round to the highest.
    board = kestomi.Board()
    rng = random.Random(4)
    while sum(row.count(0) for row in board.cells) > 9 and not board.is_game_over():
        if board.must_pass():
            board.push_pass()
        else:
            board.push(rng.choice(board.legal_moves()))
    search(board.cells, board.turn, -(2**31))
    assert hooks.table_size() > 1
    assert {hooks.table_entry(key)[2] for key in hooks.table_keys()} == {-(2**31)}


def test_transpositions_share_one_entry(fresh_keys):
    # Two move orders reaching one position give one key.
    board = start_board()
    a = play(play(play(board, BLACK, 3, 2), WHITE, 2, 2), BLACK, 2, 3)
    b = play(play(play(board, BLACK, 2, 3), WHITE, 2, 2), BLACK, 3, 2)
    assert a == b
    search(board, BLACK, 4)
    assert hooks.table_entry(hooks.position_key(a, WHITE)) is not None


def random_moves(rng):
    """Move lists of every kind the table keeps: short ones of on-board
    squares, long ones, and ones with squares only a file can hold."""
    kind = rng.randrange(5)
    if kind == 0:
        return []
    if kind <= 2:
        return [(rng.randrange(8), rng.randrange(8)) for _ in range(rng.randint(1, 2))]
    if kind == 3:
        return [(rng.randrange(8), rng.randrange(8)) for _ in range(rng.randint(3, 70))]
    odd = [(-1, 3), (8, 0), (3, 8), (2**31 - 1, -(2**31)), (0, -7)]
    return [
        rng.choice(odd) if rng.random() < 0.5 else (rng.randrange(8), rng.randrange(8))
        for _ in range(rng.randint(1, 6))
    ]


def test_the_table_holds_one_entry_per_key_through_growth_overwrites_and_clears():
    rng = random.Random(6)
    for _ in range(2):  # the second round runs in the memory the first one left
        model = {}
        for _ in range(6000):
            # Random keys, keys that differ only in their top bits, and small ones.
            key = rng.choice([rng.getrandbits(64), rng.randrange(64) << 58, rng.randrange(500)])
            entry = (
                rng.uniform(-1e6, 1e6),
                rng.choice([E, L, U, 0, 255]),
                rng.randint(-(2**31), 2**31 - 1),
                random_moves(rng),
            )
            hooks.table_put(key, *entry)
            model[key] = entry
        assert hooks.table_size() == len(model)
        assert sorted(hooks.table_keys()) == sorted(model)
        assert all(hooks.table_entry(key) == entry for key, entry in model.items())
        hooks.table_clear()
        assert hooks.table_size() == 0 and hooks.table_keys() == []
        assert all(hooks.table_entry(key) is None for key in list(model)[:100])
    # A few entries in the memory of 6,000, then only as much as they need.
    survivors = dict(list(model.items())[:50])
    for key, entry in survivors.items():
        hooks.table_put(key, *entry)
    hooks.table_shrink()
    assert sorted(hooks.table_keys()) == sorted(survivors)
    assert all(hooks.table_entry(key) == entry for key, entry in survivors.items())


def test_entries_keep_their_place_across_segments_and_index_rebuilds():
    # Past the first few thousand entries the records lie in blocks of a
    # huge page each: fill well into the third such block, then read every
    # entry back, in the memory the first round left too.
    rng = random.Random(7)
    for _ in range(2):
        keys = list({rng.getrandbits(64) for _ in range(200_000)})
        for n, key in enumerate(keys):
            hooks.table_put(key, float(n), E, n, [(n % 8, n // 8 % 8)])
        assert hooks.table_size() == len(keys)
        assert all(
            hooks.table_entry(key) == (float(n), E, n, [(n % 8, n // 8 % 8)])
            for n, key in enumerate(keys)
        )
        hooks.table_clear()


# The search probes a node's key, searches the children (which store their own
# entries) and then stores through the writer its probe handed back.


def fresh_keys_for_writers(count, seed):
    rng = random.Random(seed)
    return [rng.getrandbits(64) for _ in range(count)]


@pytest.mark.parametrize("moves", [[], [(2, 3)], [(2, 3), (7, 7)], [(0, 0), (1, 0), (2, 0)]])
def test_a_writer_creates_then_updates_the_entry_it_probed(moves):
    key = 0x1234_5678_9ABC_DEF1
    found, writer = hooks.table_probe(key)
    assert found is None
    writer.store(1.5, L, 4, moves)
    assert hooks.table_entry(key) == (1.5, L, 4, moves)
    found, writer = hooks.table_probe(key)
    assert found == (1.5, L, 4, moves)
    writer.store(-2.0, U, 6, moves[:1])
    assert hooks.table_entry(key) == (-2.0, U, 6, moves[:1])
    assert hooks.table_size() == 1


@pytest.mark.parametrize(
    ("before", "writers", "order"),
    [
        # The index keeps its size, so many probes end at a free slot that
        # another writer fills first.
        (20, 40, "forwards"),
        (20, 40, "backwards"),
        # The stores in between outgrow the index: it is rebuilt, and every
        # slot a probe left is stale.
        (0, 300, "forwards"),
        (60, 300, "backwards"),
    ],
)
def test_writers_taken_together_each_store_their_own_key(before, writers, order):
    # From a table with no index yet, as in a new process: a cleared one
    # keeps the index and the room of the tests before, and would not grow.
    hooks.table_shrink()
    keys = fresh_keys_for_writers(before + writers, seed=before * 1000 + writers)
    for i, key in enumerate(keys[:before]):
        hooks.table_put(key, float(i), E, 1, [])
    taken = [(key, hooks.table_probe(key)) for key in keys[before:]]
    assert all(found is None for _key, (found, _writer) in taken)
    if order == "backwards":
        taken.reverse()
    for key, (_found, writer) in taken:
        writer.store(float(key % 1000), L, 2, [(key % 8, key // 8 % 8)])
    for i, key in enumerate(keys):
        want = (
            (float(i), E, 1, [])
            if i < before
            else (float(key % 1000), L, 2, [(key % 8, key // 8 % 8)])
        )
        assert hooks.table_entry(key) == want
    assert sorted(hooks.table_keys()) == sorted(keys)


def test_two_writers_for_one_key_make_one_entry():
    key = 0xFEED_FACE_CAFE_BEEF
    _, first = hooks.table_probe(key)
    _, second = hooks.table_probe(key)
    first.store(1.0, E, 1, [(0, 0)])
    second.store(2.0, U, 3, [(1, 1)])
    assert hooks.table_keys() == [key]
    assert hooks.table_entry(key) == (2.0, U, 3, [(1, 1)])


@pytest.mark.parametrize("shrink", [False, True])
@pytest.mark.parametrize("found", [False, True])
def test_a_writer_kept_past_a_clear_stores_into_the_table_as_it_is_now(shrink, found):
    # Records of a cleared table are gone, and shrinking frees their memory:
    # a writer from before must look again, not write where they were.
    keys = fresh_keys_for_writers(100, seed=7)
    for key in keys:
        hooks.table_put(key, 0.0, E, 1, [])
    key = keys[50] if found else 0x0BAD_F00D
    _, writer = hooks.table_probe(key)
    hooks.table_clear()
    if shrink:
        hooks.table_shrink()
    writer.store(3.0, E, 2, [(4, 4)])
    assert hooks.table_keys() == [key]
    assert hooks.table_entry(key) == (3.0, E, 2, [(4, 4)])


def test_a_writer_refuses_a_square_off_the_board():
    _, writer = hooks.table_probe(99)
    with pytest.raises(ValueError, match=r"not \(8, 0\)"):
        writer.store(0.0, E, 1, [(8, 0)])
    assert hooks.table_size() == 0
