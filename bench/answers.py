"""Times the package's answers: Board.solve by the number of empty squares,
and Board.best_moves(8) in the middle game.

    tools/bench bench/answers.py [--tree DIR] [--empties 10 12 14] [--positions 25]
        [--midgame 12] [--depth 8]

Each position comes from a random game (fixed seed) and is searched from
fresh keys and an empty table. --tree DIR times the package of another
checkout instead (its release build in DIR/build/release), so that two
revisions can be run side by side on the same positions.
"""

import argparse
import importlib
import os
import random
import statistics
import sys
import tempfile
import time

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.append(os.path.join(CHECKOUT, "tests"))


def load_package(tree):
    # The release build first, then the package: src/_kestomi holds the
    # binding's sources, not the module.
    sys.path[:0] = [os.path.join(tree, "build", "release"), os.path.join(tree, "src")]
    kestomi = importlib.import_module("kestomi")
    # The module the package keeps its table in: the one its AI data file
    # loads into.
    try:
        data = importlib.import_module("kestomi.datafile.ai_data")
    except ModuleNotFoundError:  # a tree from before the package's rooms
        data = importlib.import_module("kestomi._data")
    table = next(
        module
        for name in ("_kestomi_rules", "_kestomi")
        if (module := getattr(data, name, None)) is not None
    )
    return kestomi, table


def timed(fresh, search, boards):
    times = []
    for board in boards:
        fresh()
        start = time.perf_counter()
        search(board)
        times.append(time.perf_counter() - start)
    return statistics.median(times), max(times), sum(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", default=CHECKOUT, help="the checkout whose package to time")
    parser.add_argument("--empties", type=int, nargs="+", default=[10, 12, 14])
    parser.add_argument("--positions", type=int, default=25)
    parser.add_argument("--midgame", type=int, default=12, help="middle-game positions")
    parser.add_argument("--depth", type=int, default=8)
    args = parser.parse_args()
    kestomi, table = load_package(os.path.abspath(args.tree))
    from positions import reached

    missing = os.path.join(tempfile.gettempdir(), f"kestomi-bench-{os.getpid()}-none.bin")

    def fresh():
        table.init(missing)  # fresh keys, empty table

    print(f"{args.tree}: {table.__name__}")
    print("search              positions    median s       max s     total s")
    rng = random.Random(2026)
    for empties in args.empties:
        boards = [reached(rng, empties) for _ in range(args.positions)]
        median, most, total = timed(fresh, lambda b: b.solve(max_empties=64), boards)
        print(f"solve {empties:2d} empties    {len(boards):9d} {median:11.4f} {most:11.4f} "
              f"{total:11.3f}", flush=True)  # fmt: skip
    rng = random.Random(2027)
    boards = [reached(rng, 60 - rng.randrange(18, 35)) for _ in range(args.midgame)]
    median, most, total = timed(fresh, lambda b: b.best_moves(args.depth), boards)
    print(f"best_moves({args.depth}) midgame {len(boards):9d} {median:11.4f} {most:11.4f} "
          f"{total:11.3f}", flush=True)  # fmt: skip


if __name__ == "__main__":
    main()
