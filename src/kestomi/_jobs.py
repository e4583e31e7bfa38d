"""The jobs of the run tools, as the workers of a run execute them: a game to
review and a game to play. Each is called with a `Searcher` and yields its
results; it imports nothing of the tools that drive the run."""

from __future__ import annotations

import random
from collections.abc import Iterator
from typing import Any

from ._board import Board
from ._squares import BLACK, SIDE_NAMES, Square, square_name

type Line = dict[str, Any]
"""A move's line of a review, its fields in the order of `analyse.FIELDS`."""


def move_line(game: int, ply: int, board: Board, move: Square, values: Any) -> Line:
    """The line of `move`, played by the side to move on `board`, from the
    analysis `values` of that position (legal move -> value, seen from black)."""
    mover = board.turn
    pick = max if mover == BLACK else min
    value = pick(values.values())
    played = values[move]
    return {
        "game": game,
        "ply": ply,
        "side": SIDE_NAMES[mover],
        "move": square_name(move),
        "best": [square_name(m) for m, v in values.items() if v == value],
        "value": value,
        "played_value": played,
        "loss": value - played if mover == BLACK else played - value,
        "depth": values.depth,
    }


def analyse_game(
    searcher: Any,
    game: int,
    moves: tuple[Square, ...],
    plies: frozenset[int],
    depth: int | None,
    seconds: float | None,
) -> Iterator[Line]:
    """The lines of the game's moves whose numbers are in `plies`."""
    from ._service import Limit

    limit = Limit(depth=depth, time=seconds)
    board = Board()
    for ply, move in enumerate(moves, 1):
        if board.must_pass():
            board.push_pass()
        if ply in plies:
            yield move_line(game, ply, board, move, searcher.analyse(board, limit))
        board.push(move)


def play_game(
    searcher: Any,
    index: int,
    seed: int,
    random_plies: int,
    depth: int | None,
    seconds: float | None,
) -> Iterator[str]:
    """Game `index` of a self-play run, as a transcript."""
    from ._service import Limit

    limit = Limit(depth=depth, time=seconds)
    rng = random.Random(f"{seed}:{index}")
    board = Board()
    plies = 0
    while not board.is_game_over():
        if board.must_pass():
            board.push_pass()
            continue
        if plies < random_plies:
            move = rng.choice(board.legal_moves())
        else:
            move = rng.choice(sorted(searcher.play(board, limit).moves))
        board.push(move)
        plies += 1
    yield board.transcript()
