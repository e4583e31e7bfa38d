"""Moves analysed per second by python -m kestomi.analyse, and its own cost.

    tools/bench bench/analyse.py [--depth 8] [--games 24] [--plies 60] [--skip-cluster]

Reviews the first --plies moves of --games seeded random games (the same
every run) at --depth on 1 and on 2 local engine workers and on a Dask
cluster of a scheduler and 2 workers started on 127.0.0.1, each run a fresh
program with a fresh output and no AI data file, and prints the moves per
second of each and the ratios to one worker. Then the driver's cost per
move: the processor time of the analysing process itself (its engine
workers not counted) over a run at --depth, and the wall time per move of a
depth-1 run, where the searches cost next to nothing.
"""

import argparse
import contextlib
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
MODULE_DIR = os.path.join(CHECKOUT, "build", "release")
sys.path[:0] = [MODULE_DIR, os.path.join(CHECKOUT, "src")]

from kestomi import Board  # noqa: E402

ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))


def games(count, plies, seed=2026):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        board, moves = Board(), 0
        while not board.is_game_over() and moves < plies:
            if board.must_pass():
                board.push_pass()
                continue
            board.push(rng.choice(board.legal_moves()))
            moves += 1
        out.append(board.transcript())
    return out


def timed_run(directory, records, depth, *where):
    """Wall seconds of one whole run of the tool, and the moves it wrote."""
    out = os.path.join(directory, f"out-{time.monotonic_ns()}.jsonl")
    command = [sys.executable, "-m", "kestomi.analyse", records, "-o", out, "--depth", str(depth)]
    started = time.perf_counter()
    subprocess.run([*command, *where], check=True, env=ENV, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - started
    with open(out) as stream:
        return elapsed, sum(1 for _ in stream)


def driver_cost(directory, records, depth, where=("--workers", "1")):
    """Processor seconds of the analysing process alone, wall seconds, and
    moves: the tool runs in this process, whose own usage leaves out its
    engine workers (and Dask's workers), which are processes of their own."""
    from kestomi import analyse

    out = os.path.join(directory, f"driver-{time.monotonic_ns()}.jsonl")
    before, started = resource.getrusage(resource.RUSAGE_SELF), time.perf_counter()
    with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
        status = analyse.main([records, "-o", out, "--depth", str(depth), *where])
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_SELF)
    assert status == 0, status
    with open(out) as stream:
        moves = sum(1 for _ in stream)
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    return cpu, wall, moves


def start_cluster(directory):
    scheduler_file = os.path.join(directory, "scheduler.json")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": ENV}
    processes = [
        subprocess.Popen(
            [
                "dask",
                "scheduler",
                "--host",
                "127.0.0.1",
                "--port",
                "0",
                "--no-dashboard",
                "--scheduler-file",
                scheduler_file,
            ],
            start_new_session=True,
            **quiet,
        )  # fmt: skip
    ]
    for _ in range(2):
        processes.append(
            subprocess.Popen(
                [
                    "dask",
                    "worker",
                    "--scheduler-file",
                    scheduler_file,
                    "--nworkers",
                    "1",
                    "--nthreads",
                    "1",
                    "--no-dashboard",
                    "--host",
                    "127.0.0.1",
                ],
                start_new_session=True,
                **quiet,
            )  # fmt: skip
        )
    import distributed

    deadline = time.monotonic() + 60
    while not os.path.exists(scheduler_file) and time.monotonic() < deadline:
        time.sleep(0.1)
    with distributed.Client(scheduler_file=scheduler_file, timeout=60) as client:
        client.wait_for_workers(2, timeout=60)
        return client.scheduler.address, processes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument("--games", type=int, default=24)
    parser.add_argument("--plies", type=int, default=60)
    parser.add_argument("--skip-cluster", action="store_true")
    args = parser.parse_args()
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at the start")
    with tempfile.TemporaryDirectory() as directory:
        records = os.path.join(directory, "games.txt")
        with open(records, "w") as stream:
            stream.write("\n".join(games(args.games, args.plies)) + "\n")
        rates = {}
        cases = [("1 local worker", ["--workers", "1"]), ("2 local workers", ["--workers", "2"])]
        processes = []
        try:
            if not args.skip_cluster:
                address, processes = start_cluster(directory)
                cases.append(("Dask, 2 workers", ["--scheduler", address]))
            for name, where in cases:
                elapsed, moves = timed_run(directory, records, args.depth, *where)
                rates[name] = moves / elapsed
                print(
                    f"depth {args.depth}, {name}: {moves} moves in {elapsed:.2f} s, "
                    f"{rates[name]:.2f} moves/s, {rates[name] / rates['1 local worker']:.2f}x"
                    " one worker",
                    flush=True,
                )
        finally:
            for process in processes:
                os.killpg(process.pid, 9)
                process.wait()
        cpu, wall, moves = driver_cost(directory, records, args.depth)
        print(
            f"driver at depth {args.depth}: {1e3 * cpu / moves:.2f} ms of processor time a move "
            f"in the analysing process ({cpu:.2f} s over {moves} moves, {wall:.2f} s wall)"
        )
        cpu, wall, moves = driver_cost(directory, records, 1)
        print(
            f"driver at depth 1: {1e3 * wall / moves:.2f} ms wall a move, "
            f"{1e3 * cpu / moves:.2f} ms of processor time in the analysing process"
        )


if __name__ == "__main__":
    main()
