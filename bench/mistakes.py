"""How far a player can believe the review's mid-game mistakes: the share of
those it names that lose what it says when the position is solved exactly.

    tools/bench bench/mistakes.py --archive ARCHIVE.txt.xz [--games 500] [--empties 21-23]
        [--depth 8] [--workers 4] [--evaluation learned|seed]

Takes held-out archive games, none of them used to tune anything: every
game whose line number (from 1) is divisible by 20 among the archive's
last 20 * GAMES lines (the learned evaluation's fit leaves out every
twentieth line too). The review judges the moves played from the positions
of --empties empty squares (a range above the review's exact endgame, so
that every value is an estimate, and cheap to solve) at --depth, with its
default thresholds and check; then every move named a mistake, by the
first search alone or after the check, is solved exactly: the position and
the position after the move played. Prints, for each way of naming, how
many it named and what share of them lose the disc threshold (2 discs) or
more, and the mean loss it stated beside the mean exact loss.
"""

import argparse
import dataclasses
import lzma
import os
import sys
import time
from collections.abc import Iterator
from statistics import fmean

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]
os.environ["PYTHONPATH"] = os.pathsep.join(sys.path)  # for the engine's workers

from kestomi import Board, Limit, parse_square  # noqa: E402
from kestomi.evaluation.choice import DEFAULT_EVALUATION, EVALUATIONS  # noqa: E402
from kestomi.game.score import disc_loss  # noqa: E402
from kestomi.review.moves import Judging, Reviewed  # noqa: E402
from kestomi.runs import runner as _runs  # noqa: E402
from kestomi.runs.jobs import analyse_game  # noqa: E402


def held_out(path: str, games: int) -> list[tuple[int, str]]:
    """(line number, moves) of the held-out games among the last 20 * games lines."""
    with lzma.open(path, "rt") as stream:
        lines = stream.read().splitlines()
    first = len(lines) - 20 * games + 1
    return [
        (number, lines[number - 1].split()[1])
        for number in range(max(first, 1), len(lines) + 1)
        if number % 20 == 0
    ]


def plies_between(board: Board, low: int, high: int) -> frozenset[int]:
    """The moves of the game played from positions of `low` to `high` empty squares."""
    plies, ply = set(), 0
    for position, move in zip(board.history(), board.move_stack, strict=False):
        if move is None:
            continue
        ply += 1
        if low <= 64 - sum(position.count()) <= high:
            plies.add(ply)
    return frozenset(plies)


def solve_losses(searcher, board: Board, plies: dict[int, str]) -> Iterator[tuple[int, int]]:
    """(ply, exact loss in discs) for each move of `plies` (ply -> move name)."""
    solve = Limit(depth=60)
    history = [b for b, m in zip(board.history(), board.move_stack, strict=False) if m is not None]
    for ply, name in sorted(plies.items()):
        position = history[ply - 1]
        best = searcher.play(position, solve, exact_from=60).score
        after = position.copy()
        after.push(parse_square(name))
        played = searcher.play(after, solve, exact_from=60).score
        yield ply, disc_loss(best, played, position.turn)


def unchecked(move: Reviewed) -> Reviewed:
    """The move as the first search alone judged it."""
    return dataclasses.replace(move, check=None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--archive", required=True)
    parser.add_argument("--games", type=int, default=500)
    parser.add_argument("--empties", default="21-23")
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--evaluation", choices=EVALUATIONS, default=DEFAULT_EVALUATION)
    args = parser.parse_args()
    low, high = map(int, args.empties.split("-"))
    judging = Judging()
    games = held_out(args.archive, args.games)
    print(
        f"load average {os.getloadavg()[0]:.2f} at the start; {len(games)} held-out games "
        f"(lines {games[0][0]} to {games[-1][0]} of {args.archive}, every 20th)",
        flush=True,
    )
    boards = {n: Board.from_moves(moves) for n, moves in games}
    started = time.monotonic()
    lines: list[dict] = []
    jobs = [
        _runs.Job(
            n, analyse_game, (n, board, plies, args.depth, None, 19, judging, args.evaluation)
        )
        for n, board in boards.items()
        if (plies := plies_between(board, low, high))
    ]
    _runs.local_runner(args.workers, None, None).run(jobs, lambda key, line: lines.append(line))
    reviewed = [Reviewed.from_line(line) for line in lines]
    print(
        f"{len(reviewed)} moves from {low}-{high} empty squares reviewed at depth {args.depth} "
        f"in {time.monotonic() - started:.0f} s (load average {os.getloadavg()[0]:.2f})",
        flush=True,
    )
    first = [m for m in reviewed if judging.names(unchecked(m))]
    checked = [m for m in reviewed if judging.names(m)]
    wanted: dict[int, dict[int, str]] = {}
    for m in {(m.game, m.ply): m for m in first + checked}.values():
        wanted.setdefault(m.game, {})[m.ply] = m.move_name
    started = time.monotonic()
    exact: dict[tuple[int, int], int] = {}
    solves = [_runs.Job(n, solve_losses, (boards[n], plies)) for n, plies in sorted(wanted.items())]
    _runs.local_runner(args.workers, None, None).run(
        solves, lambda game, result: exact.__setitem__((game, result[0]), result[1])
    )
    print(
        f"{len(exact)} named moves solved exactly in {time.monotonic() - started:.0f} s "
        f"(load average {os.getloadavg()[0]:.2f})",
        flush=True,
    )
    unit = "evaluation units" if args.evaluation == "seed" else "discs (estimated)"
    for name, named, stated in (
        (f"by the first search (depth {args.depth})", first, lambda m: unchecked(m).loss_units),
        (f"after the check ({judging.check_plies} plies deeper)", checked, lambda m: m.loss_units),
    ):
        losses = [exact[m.game, m.ply] for m in named]
        real = sum(1 for loss in losses if loss >= judging.disc_threshold)
        share = 100 * real / len(losses) if losses else 0.0
        print(
            f"named {name}: {len(named)} ({len(named) / max(len(games), 1):.2f} a game); "
            f"{real} lose {judging.disc_threshold} discs or more when solved ({share:.1f} %); "
            f"mean loss stated {fmean(map(stated, named)) if named else 0:.2f} {unit}, "
            f"mean exact loss {fmean(losses) if losses else 0:.2f} discs"
        )


if __name__ == "__main__":
    main()
