"""The jobs of the run tools, as the workers of a run execute them: a game to
review and a game to play. Each is called with a `Searcher` and yields its
results; it imports nothing of the tools that drive the run."""

from __future__ import annotations

import random
from collections.abc import Iterator
from typing import Any

from kestomi.evaluation.choice import DEFAULT_EVALUATION
from kestomi.game.board import Board
from kestomi.game.score import disc_loss
from kestomi.game.squares import SIDE_NAMES, Square, square_name
from kestomi.review.moves import Check, Judging, Reviewed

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
        "check": None,
        "line": [],
    }


def analyse_game(
    searcher: Any,
    game: int,
    board: Board,
    plies: frozenset[int],
    depth: int | None,
    seconds: float | None,
    exact_from: int | None = None,
    judging: Judging | None = None,
    evaluation: str = DEFAULT_EVALUATION,
) -> Iterator[Line]:
    """The lines of the moves of the game that `board` ends (the board after
    its last move) whose numbers are in `plies`, each position taken back
    from it; the positions of at most `exact_from` empty squares solved
    exactly, the others searched over `evaluation`. With `judging`, a move
    it names a mistake on estimates is searched again deeper, and a mistake
    gets its better line."""
    from kestomi.engine.service import Limit

    limit = Limit(depth=depth, time=seconds)
    boards = board.history()
    ply = 0
    for entry, move in enumerate(board.move_stack):
        if move is None:
            continue
        ply += 1
        if ply in plies:
            position = boards[entry]
            options = {"exact_from": exact_from, "evaluation": evaluation}
            values = searcher.analyse(position, limit, **options)
            line = move_line(game, ply, position, move, values)
            if judging is not None:
                _judge(searcher, line, position, values.depth, limit, options, judging)
            yield line


def _judge(
    searcher: Any,
    line: Line,
    position: Board,
    depth: int,
    limit: Any,
    options: dict[str, Any],
    judging: Judging,
) -> None:
    """Adds to `line` the deeper check of a loss on estimates that `judging`
    names a mistake, and a mistake's better line; `options` those of every
    search (exact_from, evaluation)."""
    from kestomi.engine.service import Limit

    first = Reviewed.from_line(line)
    if not judging.names(first):
        return
    better = first.best[0]
    reply = None
    if judging.check_plies and first.loss_units is not None:
        deeper = depth + judging.check_plies
        # As a time limit allows: at most twice its seconds a move.
        child = Limit(depth=deeper - 1, time=None if limit.time is None else 2 * limit.time)
        found = {
            move: searcher.play(_after(position, move), child, **options)
            for move in (better, first.move)
        }
        reached = 1 + min(f.depth for f in found.values())
        check = Check(reached, found[better].score, found[first.move].score)
        line["check"] = check.to_json()
        if not judging.names(Reviewed.from_line(line)):
            return
        reply, depth = found[better], reached
    if judging.line_plies:
        line["line"] = _better_line(
            searcher, _after(position, better), reply, depth - 1, options, judging.line_plies
        )


def _after(position: Board, move: Square) -> Board:
    board = position.copy()
    board.push(move)
    return board


def _better_line(
    searcher: Any,
    board: Board,
    reply: Any,
    depth: int,
    options: dict[str, Any],
    plies: int,
) -> list[str]:
    """The better move played on `board` and the best replies after it, as
    names, each searched a ply less deep than the one before (most of them
    stand in the engine's table from the searches just made); `reply` is the
    search of `board` already made, or None."""
    from kestomi.engine.service import Limit

    names = [square_name(board.peek())]  # type: ignore[arg-type]
    while len(names) < plies and not board.is_game_over():
        if board.pass_if_stuck():
            names.append("pass")
            reply = None  # it searched the side that passed
            continue
        if reply is None:
            reply = searcher.play(board, Limit(depth=max(1, depth)), **options)
        if not reply.moves:
            break
        board.push(reply.moves[0])
        names.append(square_name(reply.moves[0]))
        reply, depth = None, depth - 1
    return names


def play_game(
    searcher: Any,
    index: int,
    seed: int,
    random_plies: int,
    depth: int | None,
    seconds: float | None,
    evaluation: str = DEFAULT_EVALUATION,
) -> Iterator[str]:
    """Game `index` of a self-play run, as a transcript, its searches over `evaluation`."""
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
            move = rng.choice(sorted(searcher.play(board, limit, evaluation=evaluation).moves))
        board.push(move)
        plies += 1
    yield board.transcript()
