"""What confirming the best moves costs: best_moves' search against the
full-window search alone, on the same positions.

    tools/bench bench/exact_moves.py [--depths 4 6 8] [--positions 40] [--no-table]
    tools/bench bench/exact_moves.py --depths -1 --empties 12   # solve

Each position comes from a random game (fixed seed). Before each of the two
searches of a position the table starts empty under fresh keys (or the keys
are zero, so the table is off, with --no-table), so neither search profits
from the other. Prints the total time of each, the extra share, and how many
positions listed a move that the confirmation dropped.
"""

import argparse
import math
import os
import random
import sys
import tempfile
import time

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]
sys.path.append(os.path.join(CHECKOUT, "tests"))

from positions import reached  # noqa: E402

import _kestomi  # noqa: E402
from kestomi import _engine  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--depths", type=int, nargs="+", default=[4, 6, 8])
    parser.add_argument("--positions", type=int, default=40)
    parser.add_argument("--empties", type=int, default=None, help="default: 20 to 49 at random")
    parser.add_argument("--no-table", action="store_true", help="search with zero keys")
    args = parser.parse_args()
    missing = os.path.join(tempfile.gettempdir(), f"kestomi-bench-{os.getpid()}-none.bin")

    def fresh():
        if not args.no_table:
            _kestomi.init(missing)  # fresh keys, empty table

    print(f"{args.positions} positions a depth; seconds in all")
    print("depth  full window  confirmed  extra  dropped")
    for depth in args.depths:
        rng = random.Random(2026)
        plain = confirmed = 0.0
        dropped = 0
        for _ in range(args.positions):
            board = reached(rng, args.empties or rng.randrange(20, 50))
            fresh()
            start = time.perf_counter()
            listed = _kestomi.minimax_moves(board.cells, board.turn, depth, -math.inf, math.inf)
            plain += time.perf_counter() - start
            fresh()
            start = time.perf_counter()
            exact = _engine.search(board.cells, board.turn, depth)
            confirmed += time.perf_counter() - start
            dropped += len(exact.moves) < len(listed["moves"])
        print(
            f"{depth:5d} {plain:12.3f} {confirmed:10.3f} {confirmed / plain - 1:6.1%} {dropped:8d}",
            flush=True,
        )


if __name__ == "__main__":
    main()
