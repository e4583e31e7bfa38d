"""A match of the learned evaluation against the seed's: the same search,
the same depth or the same time, from many openings, each played with both
colours.

    tools/bench bench/match.py [--openings 50] [--random-plies 8] [--seed 1]
                               [--depths 6,8] [--seconds 0.2] [--jobs 3]

The openings are the positions after --random-plies random moves of seeded
games, all different. From each, the learned evaluation plays black in one
game and white in the other, against the seed's. At each of --depths both
sides play the first best move of `Board.best_moves(depth)` over their
evaluation; with --seconds both play `Engine.play` with `Limit(time=S)`, one
engine (one worker) for each process, the evaluation chosen per call.
Printed, for each match: the learned evaluation's wins, draws and losses,
its mean disc margin (the final count, the empty squares to the winner) and
that by colour, and the seconds it took. Games run in --jobs processes.
"""

import argparse
import os
import random
import statistics
import sys
import time
from concurrent.futures import ProcessPoolExecutor

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]

import kestomi  # noqa: E402
from kestomi import BLACK, WHITE, Board  # noqa: E402

_engine = None  # each process's engine, for the timed match


def openings(count, plies, seed):
    """`count` different positions after `plies` random moves, each with a move to play."""
    rng = random.Random(seed)
    seen, found = set(), []
    while len(found) < count:
        board = Board()
        for _ in range(plies):
            board.pass_if_stuck()
            if board.is_game_over():
                break
            board.push(rng.choice(board.legal_moves()))
        board.pass_if_stuck()
        if board.is_game_over() or str(board) in seen:
            continue
        seen.add(str(board))
        found.append(board.transcript())
    return found


def choose(board, evaluation, depth, seconds):
    if seconds is None:
        return board.best_moves(depth, evaluation=evaluation).moves[0]
    global _engine
    if _engine is None:
        _engine = kestomi.Engine()
    return _engine.play(board, kestomi.Limit(time=seconds), evaluation=evaluation).moves[0]


def play(transcript, learned_side, depth, seconds):
    """The learned side's final margin, the empty squares counted for the winner."""
    board = Board.from_moves(transcript)
    sides = {learned_side: "learned", 3 - learned_side: "seed"}
    while not board.is_game_over():
        if board.pass_if_stuck():
            continue
        board.push(choose(board, sides[board.turn], depth, seconds))
    black, white = board.count()
    margin = black - white
    if margin:
        margin += (64 - black - white) * (1 if margin > 0 else -1)
    return margin if learned_side == BLACK else -margin


def report(name, margins, seconds):
    wins = sum(m > 0 for m in margins.values())
    draws = sum(m == 0 for m in margins.values())
    losses = len(margins) - wins - draws
    by_colour = {
        side: statistics.mean(m for (_, s), m in margins.items() if s == side)
        for side in (BLACK, WHITE)
    }
    print(
        f"{name}: {len(margins)} games, learned {wins} wins, {draws} draws, {losses} losses; "
        f"mean margin {statistics.mean(margins.values()):+.2f} discs "
        f"(as black {by_colour[BLACK]:+.2f}, as white {by_colour[WHITE]:+.2f}); "
        f"{seconds:.0f} s, load average {os.getloadavg()[0]:.2f}",
        flush=True,
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--openings", type=int, default=50)
    parser.add_argument("--random-plies", type=int, default=8)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--depths", default="6,8", help="comma-separated; empty for none")
    parser.add_argument("--seconds", type=float, default=0.2, help="0 for no timed match")
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    starts = openings(args.openings, args.random_plies, args.seed)
    print(
        f"{len(starts)} openings after {args.random_plies} random moves (seed {args.seed}), "
        f"each played with both colours; {os.cpu_count()} cores, {args.jobs} processes, "
        f"load average {os.getloadavg()[0]:.2f} at the start",
        flush=True,
    )
    matches = [(f"depth {d}", int(d), None) for d in filter(None, args.depths.split(","))]
    if args.seconds > 0:
        matches.append((f"{args.seconds:g} s a move", None, args.seconds))
    with ProcessPoolExecutor(args.jobs) as pool:
        for name, depth, seconds in matches:
            started = time.monotonic()
            games = [(t, side) for t in starts for side in (BLACK, WHITE)]
            results = pool.map(
                play, *zip(*games, strict=True), [depth] * len(games), [seconds] * len(games)
            )
            report(name, dict(zip(games, results, strict=True)), time.monotonic() - started)


if __name__ == "__main__":
    main()
