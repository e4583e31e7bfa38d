"""What confirming the best moves costs: the rules search that best_moves
makes (every best move confirmed) against its value alone, on the same
positions.

    tools/bench bench/exact_moves.py [--depths 4 6 8] [--positions 40] [--no-table]
    tools/bench bench/exact_moves.py --depths -1 --empties 12   # solve

Each position comes from a random game (fixed seed). Before each of the two
searches of a position the table starts empty under fresh keys (or the keys
are zero, so the table is off, with --no-table), so neither search profits
from the other. Prints the total time of each, the extra share, and how many
positions have more than one best move.
"""

import argparse
import os
import random
import sys
import tempfile
import time

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]
sys.path.append(os.path.join(CHECKOUT, "tests"))

from positions import reached  # noqa: E402

import _kestomi_rules  # noqa: E402
from kestomi.game import search as _engine  # noqa: E402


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
            _kestomi_rules.init(missing)  # fresh keys, empty table

    print(f"{args.positions} positions a depth; seconds in all")
    print("depth   value only  confirmed  extra  several")
    for depth in args.depths:
        rng = random.Random(2026)
        plain = confirmed = 0.0
        several = 0
        for _ in range(args.positions):
            board = reached(rng, args.empties or rng.randrange(20, 50))
            black, white = _engine.masks([cell for row in board.cells for cell in row])
            fresh()
            start = time.perf_counter()
            _kestomi_rules.search_value(black, white, board.turn, depth)
            plain += time.perf_counter() - start
            fresh()
            start = time.perf_counter()
            moves, _, _ = _kestomi_rules.search(black, white, board.turn, depth)
            confirmed += time.perf_counter() - start
            several += len(moves) > 1
        print(
            f"{depth:5d} {plain:12.3f} {confirmed:10.3f} {confirmed / plain - 1:6.1%} {several:8d}",
            flush=True,
        )


if __name__ == "__main__":
    main()
