"""Times searches to the end of every line by the number of empty squares,
the figures behind Board.solve's max_empties.

    tools/bench bench/solve.py [--empties 10 12 14 16] [--positions 25] [--no-table]

Each position comes from a random game (fixed seed) and is searched from fresh
keys and an empty table, or with the table off (--no-table).
"""

import argparse
import math
import os
import random
import sys
import tempfile
import time

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The release build that tools/bench makes, and the package from the tree
# (after it: src/_kestomi holds the binding's sources, not the module).
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]

import _kestomi  # noqa: E402
import kestomi  # noqa: E402


def position(rng, empties):
    """A position of a random game with `empties` empty squares and a move to play."""
    while True:
        board = kestomi.Board()
        while 64 - sum(board.count()) > empties and not board.is_game_over():
            if board.must_pass():
                board.push_pass()
            else:
                board.push(rng.choice(board.legal_moves()))
        if 64 - sum(board.count()) == empties and board.legal_moves():
            return board


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--empties", type=int, nargs="+", default=[10, 12, 14, 16])
    parser.add_argument("--positions", type=int, default=25)
    parser.add_argument("--no-table", action="store_true", help="search with zero keys")
    args = parser.parse_args()
    missing = os.path.join(tempfile.gettempdir(), f"kestomi-bench-{os.getpid()}-none.bin")
    rng = random.Random(2026)
    print(f"{args.positions} positions each, seconds per search to the end")
    print("empties    median       max")
    for empties in args.empties:
        times = []
        for _ in range(args.positions):
            board = position(rng, empties)
            if not args.no_table:
                _kestomi.init(missing)  # fresh keys, empty table
            start = time.perf_counter()
            _kestomi.minimax_moves(board.cells, board.turn, -1, -math.inf, math.inf)
            times.append(time.perf_counter() - start)
        times.sort()
        print(f"{empties:7d} {times[len(times) // 2]:9.3f} {times[-1]:9.3f}", flush=True)


if __name__ == "__main__":
    main()
