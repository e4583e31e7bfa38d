"""Times the search by the game's rules (_kestomi_rules) beside the seed's
(_kestomi), on the same positions, each from fresh keys and an empty table.

    tools/bench bench/rules.py [--empties 10 12 14] [--positions 15] [--depth 8] [--rounds 3]

Searches to the end of every line at each number of empty squares (random
games, fixed seed), and searches `--depth` plies deep on the middle-game
suite of bench/search.py. The two searches take turns on each position, so
that a load on the machine falls on both alike. The rules tree is the larger:
it plays the passes that the seed's search stops at, and search() confirms
every best move by a search of its own (search_value does not).
"""

import argparse
import math
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The release build that tools/bench makes, before the tree (src/_kestomi
# holds the binding's sources, not the module).
sys.path[:0] = [HERE, os.path.join(os.path.dirname(HERE), "build", "release")]

from search import CHECKOUT, endgame_suite, suite_boards  # noqa: E402

sys.path.append(os.path.join(CHECKOUT, "tests"))

from rules_reference import masks  # noqa: E402

import _kestomi  # noqa: E402
import _kestomi_rules  # noqa: E402

MISSING = os.path.join(tempfile.gettempdir(), f"kestomi-bench-{os.getpid()}-none.bin")


def timed(call, init):
    init(MISSING)  # fresh keys, empty table
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def searches(cells, player, depth):
    """The three searches of one position, by name."""
    black, white = masks(cells)
    return {
        "seed minimax": (
            lambda: _kestomi.minimax_moves(cells, player, depth, -math.inf, math.inf),
            _kestomi.init,
        ),
        "rules search": (
            lambda: _kestomi_rules.search(black, white, player, depth),
            _kestomi_rules.init,
        ),
        "rules value": (
            lambda: _kestomi_rules.search_value(black, white, player, depth),
            _kestomi_rules.init,
        ),
    }


def run(label, positions, depth, rounds):
    times = {}
    for cells, player in positions:
        best = {}
        for _ in range(rounds):
            for name, (call, init) in searches(cells, player, depth).items():
                t = timed(call, init)
                best[name] = min(best.get(name, t), t)
        for name, t in best.items():
            times.setdefault(name, []).append(t)
    seed = times["seed minimax"]
    for name, ts in times.items():
        ratio = statistics.median(t / s for t, s in zip(ts, seed, strict=True))
        print(
            f"{label:<16} {name:<13} {len(ts):>3} {statistics.median(ts) * 1000:10.2f} ms"
            f" {max(ts) * 1000:10.2f} ms {ratio:8.2f}x",
            flush=True,
        )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--empties", type=int, nargs="*", default=[10, 12, 14])
    parser.add_argument("--positions", type=int, default=15)
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=3, help="best of this many per position")
    args = parser.parse_args()
    print("per position the best of the rounds; median and max over the positions, and the")
    print("median of each position's time over the seed search's")
    print(f"{'case':<16} {'search':<13} {'n':>3} {'median':>13} {'max':>13} {'vs seed':>9}")
    for empties in args.empties:
        run(f"{empties} empty, end", endgame_suite(empties, args.positions), -1, args.rounds)
    if args.depth:
        middle = [(board.cells, board.turn) for board in suite_boards()]
        run(f"middle, depth {args.depth}", middle, args.depth, args.rounds)


if __name__ == "__main__":
    main()
