"""The engine against the plain oracle in reference.py, on random positions:
many that no game reaches (random fillings of every density) and many that
random play reaches. Each test runs for every copy of the hot code that this
processor runs (each_target)."""

import math
import random

import pytest
import reference
from conftest import BLACK, WHITE, start_board

import _kestomi

hooks = _kestomi._testing


def random_filling(rng):
    empty = rng.random()
    black = rng.random()
    return [
        [
            0 if rng.random() < empty else (BLACK if rng.random() < black else WHITE)
            for _ in range(8)
        ]
        for _ in range(8)
    ]


def random_game(rng):
    board, player = start_board(), BLACK
    for _ in range(rng.randrange(61)):
        moves = reference.legal_moves(board, player)
        if not moves:  # a pass
            player = 3 - player
            moves = reference.legal_moves(board, player)
            if not moves:
                break
        x, y, turned = rng.choice(moves)
        board, player = reference.play(board, player, x, y, turned), 3 - player
    return board


def positions(seed, count):
    rng = random.Random(seed)
    return [(random_filling if i % 2 else random_game)(rng) for i in range(count)]


@pytest.mark.parametrize("seed", range(4))
def test_legal_moves_flips_and_evaluation_match_the_oracle(each_target, seed):
    for board in positions(seed, 1000):
        for player in (BLACK, WHITE):
            assert hooks.legal_moves(board, player) == reference.legal_moves(board, player), (
                board,
                player,
            )
        for side in (0, BLACK, WHITE):
            assert hooks.evaluate(board, side).hex() == reference.evaluate(board, side).hex(), (
                board,
                side,
            )


def test_evaluation_of_every_disc_count_and_difference(each_target):
    # Boards with every count of black and white discs that fits, the discs
    # scattered at random: the count term of the evaluation for each pair.
    rng = random.Random(7)
    for discs in range(65):
        for black in range(discs + 1):
            squares = rng.sample(range(64), discs)
            board = [[0] * 8 for _ in range(8)]
            for i, s in enumerate(squares):
                board[s // 8][s % 8] = BLACK if i < black else WHITE
            assert hooks.evaluate(board, 0).hex() == reference.evaluate(board, 0).hex(), board


def windows(rng, value):
    """Full, closed, NaN and random windows, some of them around `value`."""
    spread = rng.choice([0.5, 5.0, 50.0])
    return [
        (-math.inf, math.inf),
        (value, value),
        (math.nan, math.inf),
        (value - spread * rng.random(), value + spread * rng.random()),
        (value + spread * rng.random(), math.inf),
        (-math.inf, value - spread * rng.random()),
    ]


@pytest.mark.parametrize("depth", [1, 2])
def test_search_without_table_matches_the_oracle(each_target, depth):
    rng = random.Random(depth)
    for board in positions(100 + depth, 150 if depth == 1 else 25):
        player = rng.choice([BLACK, WHITE])
        value, _ = reference.search(board, player, depth, -math.inf, math.inf)
        for alpha, beta in windows(rng, value):
            expected_value, expected_moves = reference.search(board, player, depth, alpha, beta)
            result = _kestomi.minimax_moves(board, player, depth, alpha, beta)
            assert result["val"].hex() == expected_value.hex(), (board, player, alpha, beta)
            assert result["moves"] == expected_moves, (board, player, alpha, beta)
