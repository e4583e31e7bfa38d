"""The search by the game's rules (_kestomi_rules.search and search_value)
against a brute force of the whole game and a plain minimax with passes."""

import random
import threading

import pytest
from positions import reached
from rules_reference import masks, minimax, solved

import _kestomi
import _kestomi_rules
from kestomi import BLACK, WHITE, Board

hooks = _kestomi_rules._testing
FULL = -1


pytestmark = pytest.mark.usefixtures("fresh_rules_keys")


def position(board: Board) -> tuple[int, int, int]:
    black, white = masks(board.cells)
    return black, white, board.turn


def search(board: Board, depth):
    moves, value, exact = _kestomi_rules.search(*position(board), depth)
    return value, sorted(moves), exact


# A pass in the best line, a game that ends with empty squares, a side wiped
# out: positions where stopping at a side without a move answers wrongly.
CRAFTED = {
    # h1 wins by 36 once the passes are played out.
    "passes decide": "XOOOOOO-XXXXXOO-XXXOXOOOXOXXOXOOXXXOOOX-XXOOOO-XXOXXXO--OOOOOO-- X",
    "a7 wins by 2": "OX-XXXXX-OXXXOOOOOOOXXOX-OOOXXXXOOOOXXOXOOOOXXXX--OXXXXX-OOOOO-- X",
    # Black's c1 turns white's last discs: a win by the whole board.
    "wipe-out": "XO------XX------X-------" + "-" * 40 + " X",
    # Black's h8 ends the game with empty squares left (neither side can
    # move after it); white's count wins.
    "ends with empties": "XXXXXXXXOOOOOOOOXXXXXXXXOOOOOOOOXXXXXXXX-OOOOOOO--OOOOOO----OOO- X",
}


def crafted(name):
    return Board.from_string(CRAFTED[name])


def random_positions(count, empties, seed):
    rng = random.Random(seed)
    return [reached(rng, empties) for _ in range(count)]


@pytest.mark.parametrize("name", sorted(CRAFTED))
def test_crafted_positions_are_solved_as_the_game_is_played(name):
    board = crafted(name)
    assert search(board, FULL) == (*solved(board), True)


def test_the_first_crafted_position_is_h1_winning_by_36():
    value, moves, exact = search(crafted("passes decide"), FULL)
    assert (value, moves, exact) == (100036.0, [7], True)


@pytest.mark.parametrize("empties, seed", [(6, 1), (8, 2), (10, 3)])
def test_random_endgames_match_the_brute_force(empties, seed):
    for board in random_positions(4 if empties == 10 else 10, empties, seed):
        value, moves = solved(board)
        assert search(board, FULL) == (value, moves, True), str(board)
        # As deep as the empty squares: every line ends the game, passes
        # included, since they do not count against the depth.
        assert search(board, empties) == (value, moves, True), str(board)
        assert _kestomi_rules.search_value(*position(board), FULL) == (value, True)


@pytest.mark.parametrize("depth", [1, 2, 3])
def test_depth_limited_search_is_minimax_with_passes_bit_for_bit(depth):
    boards = random_positions(12, 30, depth) + random_positions(8, 14, depth)
    boards += [crafted(name) for name in sorted(CRAFTED)]
    for board in boards:
        for table in (True, False):
            if not table:
                hooks.set_keys([0] * 64, [0] * 64, 0, 0)  # no table at all
            hooks.table_clear()
            value, moves = minimax(board.cells, board.turn, depth)
            got = search(board, depth)
            assert got[:2] == (value, moves), (str(board), table)


def test_a_position_whose_side_must_pass_has_a_value_and_no_moves():
    # White to move has no move; black's reply is searched at the full depth.
    board = crafted("passes decide")
    board.push((7, 0))
    while not board.must_pass():
        board.push(board.legal_moves()[0])
    moves, value, exact = _kestomi_rules.search(*position(board), FULL)
    assert moves == [] and exact and value == solved(board)[0]
    over = crafted("wipe-out")
    over.push((2, 0))
    assert over.is_game_over()
    assert _kestomi_rules.search(*position(over), 3) == ([], 100064.0, True)


def test_a_value_is_exact_only_when_every_line_reached_the_end():
    board = random_positions(1, 12, 7)[0]
    assert search(board, 2)[2] is False
    # Answered from what the first call stored, which rests on leaves too.
    assert search(board, 2)[2] is False
    assert _kestomi_rules.search_value(*position(board), 1)[1] is False
    assert search(board, FULL)[2] is True
    # What the full search stored is sure at every depth: a shallow search
    # of the same position now answers from it, exact.
    value, moves, _ = search(board, FULL)
    assert _kestomi_rules.search_value(*position(board), 2) == (value, True)
    assert search(board, 2) == (value, moves, True)


def test_the_table_learns_across_calls():
    board = random_positions(1, 14, 11)[0]
    hooks.reset_search_stats()
    first = search(board, FULL)
    nodes = hooks.search_stats()["nodes"]
    assert hooks.table_size() > 0
    hooks.reset_search_stats()
    assert search(board, FULL) == first
    assert hooks.search_stats()["nodes"] < nodes / 4


def test_every_best_move_is_named_where_several_tie():
    # From the start all four moves are alike; at depth 1 each is a best move.
    board = Board()
    value, moves = minimax(board.cells, BLACK, 1)
    assert len(moves) == 4
    assert search(board, 1) == (value, moves, False)


def seed_search(board):
    return _kestomi.minimax_moves(board.cells, board.turn, -1, -float("inf"), float("inf"))


def test_an_entry_of_one_search_never_answers_the_others_probe(tmp_path):
    # Where the two rules differ: the seed's search ends a line at a pass.
    board = crafted("passes decide")
    _kestomi_rules.save(str(tmp_path / "keys.bin"))
    _kestomi.init(str(tmp_path / "keys.bin"))  # both modules on the same keys
    seed_hooks = _kestomi._testing

    seed = seed_search(board)
    seed_keys = set(seed_hooks.table_keys())
    game = search(board, FULL)
    game_keys = set(hooks.table_keys())
    assert seed["val"] != game[0]
    assert seed_keys and game_keys and not seed_keys & game_keys

    # Each module loads the other's file, entries and all, and still
    # answers by its own rule.
    _kestomi_rules.save(str(tmp_path / "rules.bin"))
    _kestomi.save(str(tmp_path / "seed.bin"))
    seed_hooks.table_clear()
    _kestomi.init(str(tmp_path / "rules.bin"))
    assert set(seed_hooks.table_keys()) == game_keys
    assert seed_search(board) == seed
    hooks.table_clear()
    _kestomi_rules.init(str(tmp_path / "seed.bin"))
    assert set(hooks.table_keys()) == seed_keys
    assert search(board, FULL) == game


@pytest.mark.parametrize(
    "args, error, words",
    [
        ((1, 1, BLACK, 3), ValueError, "share squares"),
        ((1, 2, 3, 3), ValueError, "player must be 1 (black) or 2 (white), got 3"),
        ((1, 2, WHITE, 0), ValueError, "depth must be at least 1"),
        ((-1, 2, BLACK, 3), TypeError, "incompatible function arguments"),
        ((1 << 64, 2, BLACK, 3), TypeError, "incompatible function arguments"),
        ((1.0, 2, BLACK, 3), TypeError, "incompatible function arguments"),
    ],
)
def test_bad_arguments_are_refused(args, error, words):
    for call in (_kestomi_rules.search, _kestomi_rules.search_value):
        with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
            call(*args)


def test_searches_release_the_interpreter_lock_and_run_one_at_a_time():
    boards = random_positions(4, 13, 5)
    alone = [search(board, FULL) for board in boards]
    hooks.table_clear()
    results = [None] * len(boards)
    ticks = 0

    def run(i):
        results[i] = search(boards[i], FULL)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(boards))]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        ticks += 1
    assert results == alone
    assert ticks > 100  # this thread ran on while the searches did


@pytest.mark.parametrize("target", hooks.supported_targets())
def test_every_copy_of_the_hot_code_searches_alike(target):
    before = hooks.current_target()
    boards = random_positions(4, 8, 21) + random_positions(4, 24, 22)
    try:
        hooks.use_target(target)
        assert hooks.current_target() == target
        for board in boards[:4]:
            assert search(board, FULL) == (*solved(board), True)
        for board in boards[4:]:
            hooks.table_clear()
            assert search(board, 3)[:2] == minimax(board.cells, board.turn, 3)
    finally:
        hooks.use_target(before)
