"""The depth a timed engine reaches move after move, quiet and under a CPU
hog on every core it may use.

    taskset -c 0,1 tools/bench bench/timed_depth.py [--moves N] [--time S] [--hogs K]
        [--data PATH] [--workers W]

Plays one game of N moves (engine against itself) at Limit(time=S) and
prints the depth of every move, the median and how many came back at depth
1; then the same game again with K busy processes beside it (by default as
many as the cores the process may use, so pinned to two cores with taskset
this imitates a two-core machine under a hog on both). With --data both
games start from a copy of PATH, as a user's engine starts from its file.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]

import kestomi  # noqa: E402
from kestomi import Board, Limit  # noqa: E402

HOG = "while True: pass"


def game(moves: int, seconds: float, data: str | None, workers: int) -> list[int]:
    depths = []
    board = Board()
    with kestomi.Engine(workers=workers, data=data) as engine:
        while len(depths) < moves and not board.is_game_over():
            if board.must_pass():
                board.push_pass()
                continue
            result = engine.play(board, Limit(time=seconds))
            depths.append(result.depth)
            board.push(result.moves[0])
    return depths


def report(name: str, depths: list[int]) -> None:
    ones = sum(d == 1 for d in depths)
    print(f"{name}: median depth {statistics.median(depths)}, {ones} of {len(depths)} at depth 1")
    print(f"  depths: {' '.join(map(str, depths))}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--moves", type=int, default=40)
    parser.add_argument("--time", type=float, default=1.0)
    parser.add_argument("--hogs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--data")
    parser.add_argument("--workers", type=int, default=1)
    args = parser.parse_args()
    print(f"cores usable: {sorted(os.sched_getaffinity(0))}, load: {os.getloadavg()}")
    with tempfile.TemporaryDirectory() as scratch:

        def copy() -> str | None:
            if args.data is None:
                return None
            target = os.path.join(scratch, "ai.bin")
            shutil.copyfile(args.data, target)
            return target

        report("quiet", game(args.moves, args.time, copy(), args.workers))
        hogs = [subprocess.Popen([sys.executable, "-c", HOG]) for _ in range(args.hogs)]
        try:
            report(f"{args.hogs} hogs", game(args.moves, args.time, copy(), args.workers))
        finally:
            for hog in hogs:
                hog.kill()
                hog.wait()


if __name__ == "__main__":
    main()
