"""The cost of an exact solve by the number of empty squares, beside that of
a search to each depth: the figures `Engine` decides from when it solves a
position rather than searching it (src/kestomi/_solving.py).

    tools/bench bench/solve_cost.py [--empties 10-20] [--depth 12] [--random 8]
                                    [--records FILE] [--evaluation seed|learned]

At each number of empty squares the positions are those of the games of
--records (by default the sample tournament games) and of --random seeded
random games. Each is solved with one thread (_kestomi_rules.solve) and
searched to each depth from 1 to --depth (_kestomi_rules.search, one depth a
call, as `Engine.analyse` searches, over --evaluation). Printed: the solve's median, mean,
90th percentile and longest time, the median search time at each depth, and
the least depth whose median search takes as long as the median solve.
"""

import argparse
import os
import random
import statistics
import sys
import time

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]
sys.path.append(os.path.join(CHECKOUT, "tests"))

from positions import reached  # noqa: E402

import _kestomi_rules  # noqa: E402
from kestomi import Board, evaluation, records  # noqa: E402

RECORDS = os.path.join(CHECKOUT, "tests", "data", "sample-games.pgn")


def empties(board):
    return 64 - sum(board.count())


def position_at(moves, count):
    """The game's position with `count` empty squares and a move to play, or None."""
    board = Board()
    for move in moves:
        if empties(board) == count:
            break
        if board.must_pass():
            board.push_pass()
        board.push(move)
    if board.must_pass():
        board.push_pass()
    return board if empties(board) == count and board.legal_moves() else None


def search(black, white, turn, depth, evaluation):
    return _kestomi_rules.search(black, white, turn, depth, evaluation=evaluation)


def timed(call, *args):
    start = time.perf_counter()
    call(*args)
    return time.perf_counter() - start


def span(text):
    low, _, high = text.partition("-")
    return list(range(int(low), int(high or low) + 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--empties", type=span, default=span("10-20"))
    parser.add_argument("--depth", type=int, default=12)
    parser.add_argument("--random", type=int, default=8, help="random positions at each count")
    parser.add_argument("--records", default=RECORDS)
    parser.add_argument("--evaluation", choices=("seed", "learned"), default="seed")
    args = parser.parse_args()
    if args.evaluation == "learned":
        evaluation.load()
    games = [game.moves for game in records.read(args.records) if not game.error]
    print(
        f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores; "
        f"searches over the {args.evaluation} evaluation",
        flush=True,
    )
    print("times in ms; solve: median mean p90 longest; search: median at depth 1, 2, ...")
    _kestomi_rules.solve(0, 1, 1)  # the solver's table is made outside the timing
    for count in args.empties:
        rng = random.Random(2700 + count)
        boards = [b for b in (position_at(g, count) for g in games) if b is not None]
        boards += [reached(rng, count) for _ in range(args.random)]
        solves, searches = [], []
        for board in boards:
            black, white = board.bitboards
            solves.append(timed(_kestomi_rules.solve, black, white, board.turn))
            searches.append(
                [
                    timed(search, black, white, board.turn, depth, args.evaluation)
                    for depth in range(1, min(args.depth, count) + 1)
                ]
            )
        solves.sort()
        solve = statistics.median(solves)
        by_depth = [statistics.median(column) for column in zip(*searches, strict=True)]
        equal = next((d for d, t in enumerate(by_depth, 1) if t >= solve), None)
        print(
            f"{count:2d} empties, {len(boards)} positions: solve {solve * 1e3:.3f} "
            f"{statistics.fmean(solves) * 1e3:.3f} {solves[len(solves) * 9 // 10] * 1e3:.3f} "
            f"{solves[-1] * 1e3:.3f}; search {' '.join(f'{t * 1e3:.3f}' for t in by_depth)}; "
            f"as costly as the solve from depth {equal or f'beyond {len(by_depth)}'}",
            flush=True,
        )


if __name__ == "__main__":
    main()
