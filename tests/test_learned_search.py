"""The search by the game's rules over the learned evaluation
(evaluation="learned"), against a plain minimax with passes over the same
evaluation and a brute force of the whole game; its table kept apart from
the seed's and from _kestomi's; the evaluation keyword's errors."""

import math
import random
import subprocess
import sys

import pytest
from learned_weights import random_weights_file
from positions import reached
from rules_reference import masks, minimax, solved
from stored import RULES_KEY_SALT

import _kestomi
import _kestomi_rules
from kestomi import BLACK, WHITE, Board
from kestomi.evaluation import WEIGHTS as SHIPPED_WEIGHTS

hooks = _kestomi_rules._testing
FULL = -1


@pytest.fixture(scope="module", autouse=True)
def weights(tmp_path_factory):
    path = tmp_path_factory.mktemp("weights") / "random.bin"
    random_weights_file(path, 5)
    _kestomi_rules.load_evaluation(str(path))
    yield path
    _kestomi_rules.load_evaluation(SHIPPED_WEIGHTS)  # the shipped ones, for the tests after


pytestmark = pytest.mark.usefixtures("fresh_rules_keys")


def learned(cells, side):
    """The learned evaluation from black's side, with `side` to move."""
    black, white = masks(cells)
    return _kestomi_rules.evaluate(black, white, side)


def position(board: Board) -> tuple[int, int, int]:
    black, white = masks(board.cells)
    return black, white, board.turn


def search(board, depth, evaluation="learned"):
    moves, value, exact = _kestomi_rules.search(*position(board), depth, evaluation=evaluation)
    return value, sorted(moves), exact


# A pass in the best line, and a game that ends with empty squares.
PASSES = Board.from_string("XOOOOOO-XXXXXOO-XXXOXOOOXOXXOXOOXXXOOOX-XXOOOO-XXOXXXO--OOOOOO-- X")
EARLY_END = Board.from_string("XXXXXXXXOOOOOOOOXXXXXXXXOOOOOOOOXXXXXXXX-OOOOOOO--OOOOOO----OOO- X")


def boards(count, empties, seed):
    rng = random.Random(seed)
    return [reached(rng, empties) for _ in range(count)]


@pytest.mark.parametrize("depth", [1, 2, 3, 4])
def test_depth_limited_search_is_minimax_with_passes_over_the_learned_evaluation(depth):
    few = depth == 4  # the plain minimax takes a second a position there
    cases = boards(3 if few else 10, 40, depth) + boards(3 if few else 6, 26, depth)
    cases += boards(4, 12, depth)
    cases += [PASSES, EARLY_END]
    for board in cases:
        expected = minimax(board.cells, board.turn, depth, learned)
        for table in (True, False):
            if not table:
                hooks.set_keys([0] * 64, [0] * 64, 0, 0)
            hooks.table_clear()
            assert search(board, depth)[:2] == expected, (str(board), table)
            hooks.table_clear()
            value, exact = _kestomi_rules.search_value(*position(board), depth, "learned")
            assert value == expected[0], (str(board), table)


def test_a_table_of_earlier_depths_leaves_the_answers_as_they_are():
    # Each depth searched in turn on one table, as the package deepens.
    for board in boards(3, 34, 9):
        for depth in (1, 2, 3, 4):
            assert search(board, depth)[:2] == minimax(board.cells, board.turn, depth, learned)


@pytest.mark.parametrize("empties, seed", [(7, 1), (9, 2)])
def test_to_the_end_it_is_the_game_played_out(empties, seed):
    for board in boards(6, empties, seed) + [PASSES]:
        assert search(board, FULL) == (*solved(board), True), str(board)


def test_estimates_are_discs_and_the_end_of_the_game_its_count():
    board = boards(1, 44, 3)[0]
    value, _, exact = search(board, 1)
    assert not exact and abs(value) <= 64 and value * 128 == int(value * 128)
    over = Board.from_string("XO------XX------X-------" + "-" * 40 + " X")
    over.push((2, 0))  # black's c1 turns white's last disc
    assert _kestomi_rules.search(*position(over), 3, "learned") == ([], 100064.0, True)


@pytest.mark.parametrize("player", [BLACK, WHITE])
def test_an_even_game_is_zero_from_either_side(player):
    # A full board, 32 discs each, and a finished game: 0.0, never -0.0.
    black = sum(1 << s for s in range(64) if (s // 8 + s % 8) % 2 == 0)
    white = ~black & (2**64 - 1)
    for call in (_kestomi_rules.search, _kestomi_rules.search_value):
        value = call(black, white, player, 3, "learned")[-2]
        assert value == 0.0 and math.copysign(1.0, value) == 1.0


def keys_after(search_call):
    hooks.table_clear()
    search_call()
    return set(hooks.table_keys())


def test_an_entry_of_one_evaluation_never_answers_a_probe_of_another(tmp_path):
    board = boards(1, 30, 4)[0]
    seed_keys = keys_after(lambda: search(board, 3, "seed"))
    learned_keys = keys_after(lambda: search(board, 3, "learned"))
    assert seed_keys and learned_keys and not seed_keys & learned_keys
    # Entries of either search under the other's keys, holding what no
    # search of it would find: each answers as it does with no table.
    for evaluation, others in (("seed", learned_keys), ("learned", seed_keys)):
        hooks.table_clear()
        alone = search(board, 3, evaluation)
        hooks.table_clear()
        for key in others:
            hooks.table_put(key, 100064.0, ord("E"), 2**31 - 1, None)
        assert search(board, 3, evaluation) == alone
    # _kestomi's entries on the same keys meet neither.
    _kestomi_rules.save(str(tmp_path / "keys.bin"))
    _kestomi.init(str(tmp_path / "keys.bin"))
    _kestomi._testing.table_clear()
    _kestomi.minimax_moves(board.cells, board.turn, 3, -float("inf"), float("inf"))
    _kestomi.save(str(tmp_path / "seed.bin"))
    minimax_keys = set(_kestomi._testing.table_keys())
    assert minimax_keys and not minimax_keys & (seed_keys | learned_keys)
    _kestomi._testing.table_clear()


def test_the_learned_keys_change_with_the_weights(tmp_path):
    board = boards(1, 30, 6)[0]
    salt = keys_after(lambda: search(board, 1)).pop() ^ hooks.position_key(board.cells, board.turn)
    assert salt != RULES_KEY_SALT
    random_weights_file(tmp_path / "other.bin", 6)
    _kestomi_rules.load_evaluation(str(tmp_path / "other.bin"))
    other = keys_after(lambda: search(board, 1)).pop() ^ hooks.position_key(board.cells, board.turn)
    assert other not in (salt, RULES_KEY_SALT)


@pytest.mark.parametrize(
    "evaluation, error, words",
    [
        ("pattern", ValueError, "evaluation must be 'seed' or 'learned', got 'pattern'"),
        ("Seed", ValueError, "got 'Seed'"),
        (1, TypeError, "incompatible function arguments"),
    ],
)
def test_an_evaluation_that_is_none_of_the_two_is_refused(evaluation, error, words):
    for call in (_kestomi_rules.search, _kestomi_rules.search_value):
        with pytest.raises(error, match=words):
            call(*position(Board()), 2, evaluation=evaluation)


def test_the_learned_search_before_any_weights_is_refused_in_words():
    # A fresh interpreter: weights once loaded stay for the process.
    probe = (
        "import _kestomi_rules\n"
        "try:\n"
        "    _kestomi_rules.search(0x0000000810000000, 0x0000001008000000, 1, 2, 'learned')\n"
        "except RuntimeError as error:\n"
        "    print(error)\n"
        "print(_kestomi_rules.search_value(0x0000000810000000, 0x0000001008000000, 1, 2))\n"
    )
    out = subprocess.run(
        [sys.executable, "-c", probe], check=True, capture_output=True, text=True
    ).stdout
    assert "evaluation='learned' needs the learned evaluation's weights" in out
    assert "load_evaluation(path)" in out
    assert out.splitlines()[-1].startswith("(")  # the seed's search still answers
