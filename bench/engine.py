"""Times kestomi.Engine, the engine in worker processes, on the 12 midgame
positions of bench/search.py.

    tools/bench bench/engine.py [--calls N] [--skip-time]

- the cost of one call through a worker against the in-process call, at
  depth 1 (median over N calls a position);
- a call right after a stopped one, which went to a new worker;
- analyse of every position at depth 8 on 2 workers against 1;
- play with a time limit of 1 s on each position: the median and the
  longest time a call took, and the depths it reached.

Without data the workers have no table, like the in-process calls here, so
both sides do the same searches.
"""

import argparse
import functools
import math
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
# The release build that tools/bench makes, and the package from the tree
# (after it: src/_kestomi holds the binding's sources, not the module).
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]
sys.path.append(HERE)

from search import suite_boards  # noqa: E402

import _kestomi  # noqa: E402
import kestomi  # noqa: E402
from kestomi import Limit  # noqa: E402


def per_call(call, calls):
    """Median seconds of `call()`, timed one at a time."""
    times = []
    for _ in range(calls):
        started = time.perf_counter()
        call()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def overhead(boards, calls):
    print(f"one call at depth 1, median of {calls} a position, median over the positions")
    with kestomi.Engine() as engine:
        engine.play(boards[0], Limit(depth=1))  # the worker has started
        local, worker = [], []
        for board in boards:
            search = (_kestomi.minimax_moves, board.cells, board.turn, 1, -math.inf, math.inf)
            local.append(per_call(functools.partial(*search), calls))
            worker.append(per_call(functools.partial(engine.play, board, Limit(depth=1)), calls))
    here, there = statistics.median(local), statistics.median(worker)
    print(f"  in process       {here * 1e6:8.1f} us")
    print(f"  through a worker {there * 1e6:8.1f} us   (+{(there - here) * 1e6:.1f} us)")


def after_a_stop(boards, rounds=5):
    """A stop kills the worker in the midst of its depth; the next call goes
    to the spare process that replaces it."""
    print(f"a call at depth 1 right after a stopped search, median of {rounds}")
    times = []
    with kestomi.Engine() as engine:
        for board in boards[:rounds]:
            threading.Timer(0.2, engine.stop).start()
            engine.play(board, Limit(depth=40))
            started = time.perf_counter()
            engine.play(board, Limit(depth=1))
            times.append(time.perf_counter() - started)
            time.sleep(1.0)  # the next spare starts
    print(f"  {statistics.median(times) * 1000:8.1f} ms (longest {max(times) * 1000:.1f} ms)")


def analyse_speedup(boards, depth):
    print(f"analyse of {len(boards)} positions at depth {depth}, seconds for all")
    took = {}
    for workers in (1, 2):
        with kestomi.Engine(workers=workers) as engine:
            engine.analyse(boards[0], Limit(depth=1))  # the workers have started
            started = time.perf_counter()
            for board in boards:
                engine.analyse(board, Limit(depth=depth))
            took[workers] = time.perf_counter() - started
        print(f"  {workers} worker{'s' if workers > 1 else ' '}  {took[workers]:8.3f} s")
    print(f"  speedup    {took[1] / took[2]:8.2f}x")


def timed_play(boards, seconds):
    print(f"play with Limit(time={seconds}) on each position")
    elapsed, depths = [], []
    with kestomi.Engine() as engine:
        engine.play(boards[0], Limit(depth=1))
        for board in boards:
            started = time.perf_counter()
            result = engine.play(board, Limit(time=seconds))
            elapsed.append(time.perf_counter() - started)
            depths.append(result.depth)
    print(f"  elapsed median {statistics.median(elapsed):.3f} s, longest {max(elapsed):.3f} s")
    print(f"  depths reached {' '.join(map(str, depths))}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=200, help="calls a position at depth 1")
    parser.add_argument("--skip-time", action="store_true", help="leave out the timed play")
    args = parser.parse_args()
    boards = suite_boards()
    print(f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())} on {os.cpu_count()} cores")
    overhead(boards, args.calls)
    after_a_stop(boards)
    analyse_speedup(boards, 8)
    if not args.skip_time:
        timed_play(boards, 1.0)


if __name__ == "__main__":
    main()
