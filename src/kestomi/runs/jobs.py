"""The jobs of the run tools, as the workers of a run execute them: a game to
review and a game to play. Each is called with a `Searcher` and yields its
results; it imports nothing of the tools that drive the run."""

from __future__ import annotations

import random
from collections.abc import Iterator
from typing import Any

from kestomi.game.board import Board
from kestomi.game.score import disc_loss
from kestomi.game.squares import SIDE_NAMES, Square, square_name

type Line = dict[str, Any]
"""A move's line of a review, its fields in the order of `analyse.FIELDS`."""


def move_line(game: int, ply: int, board: Board, move: Square, values: Any) -> Line:
    """The line of `move`, played by the side to move on `board`, from the
    analysis `values` of that position (legal move -> Score)."""
    mover = board.turn
    seen = {m: score.pov(mover) for m, score in values.items()}
    best = max(seen.values())
    played = seen[move]
    return {
        "game": game,
        "ply": ply,
        "side": SIDE_NAMES[mover],
        "move": square_name(move),
        "best": [square_name(m) for m, score in seen.items() if score.value == best.value],
        "value": best.to_json(),
        "played_value": played.to_json(),
        "loss": best.relative - played.relative,
        "loss_discs": disc_loss(best, played, mover),
        "depth": values.depth,
    }


def analyse_game(
    searcher: Any,
    game: int,
    moves: tuple[Square, ...],
    plies: frozenset[int],
    depth: int | None,
    seconds: float | None,
    exact_from: int | None = None,
) -> Iterator[Line]:
    """The lines of the game's moves whose numbers are in `plies`; the
    positions of at most `exact_from` empty squares solved exactly."""
    from kestomi.engine.service import Limit

    limit = Limit(depth=depth, time=seconds)
    board = Board()
    for ply, move in enumerate(moves, 1):
        board.pass_if_stuck()
        if ply in plies:
            values = searcher.analyse(board, limit, exact_from=exact_from)
            yield move_line(game, ply, board, move, values)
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
    from kestomi.engine.service import Limit

    limit = Limit(depth=depth, time=seconds)
    rng = random.Random(f"{seed}:{index}")
    board = Board()
    plies = 0
    while not board.is_game_over():
        if board.pass_if_stuck():
            continue
        if plies < random_plies:
            move = rng.choice(board.legal_moves())
        else:
            move = rng.choice(sorted(searcher.play(board, limit).moves))
        board.push(move)
        plies += 1
    yield board.transcript()
