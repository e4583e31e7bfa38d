"""Times minimax_moves on a fixed suite of midgame positions.

    python3 bench/search.py [--depths 4 6 8] [--against REV] [--rounds N] [--stats [DIR]]

The suite is 12 positions reached by seeded random play, 18 to 34 plies in.
Each search starts from fresh keys and an empty table (where the module has
init), so every figure is one whole search. With --against REV, that git
revision is built into a temporary directory and both builds are run
alternately, each in its own process on the same positions, one depth at a
time, and the ratio of their times is printed. --stats counts the work of each search with a
test build (evaluations, nodes, table entries and bytes) and prints
evaluations per second and table bytes per entry. Run it inside the
toolchain (tools/bench does; it builds the test variant too).
"""

import argparse
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
sys.path.append(os.path.join(CHECKOUT, "src"))  # after the module's directory

from kestomi import Board  # noqa: E402


def suite_boards(count=12, seed=2026):
    """The suite's positions as boards: seeded random play, 18 to 34 plies in."""
    rng = random.Random(seed)
    boards = []
    while len(boards) < count:
        target = 18 + round(16 * len(boards) / (count - 1))
        board, plies = Board(), 0
        while plies < target and not board.is_game_over():
            if board.must_pass():
                board.push_pass()
                continue
            board.push(rng.choice(board.legal_moves()))
            plies += 1
        if plies == target and board.legal_moves():
            boards.append(board)
    return boards


def suite(count=12, seed=2026):
    """The suite as (cells, side to move) pairs, the form minimax_moves takes."""
    return [(board.cells, board.turn) for board in suite_boards(count, seed)]


def worker(depths, stats):
    """Runs the suite with the _kestomi on sys.path; prints seconds per depth
    as JSON, or with `stats` (a test build) the work per search instead."""
    import _kestomi

    missing = os.path.join(tempfile.gettempdir(), f"kestomi-bench-{os.getpid()}-none.bin")
    out = {}
    for depth in depths:
        total = 0.0
        work = {"evaluations": 0, "nodes": 0, "entries": 0, "bytes": 0}
        for board, player in suite():
            if hasattr(_kestomi, "init"):
                _kestomi.init(missing)  # fresh keys, empty table
            if stats:
                _kestomi._testing.table_shrink()  # grow from nothing, as in a new process
                _kestomi._testing.reset_search_stats()
            start = time.perf_counter()
            _kestomi.minimax_moves(board, player, depth, -math.inf, math.inf)
            total += time.perf_counter() - start
            if stats:
                counts = _kestomi._testing.search_stats()
                work["evaluations"] += counts["evaluations"]
                work["nodes"] += counts["nodes"]
                work["entries"] += _kestomi._testing.table_size()
                work["bytes"] += _kestomi._testing.table_bytes()
        out[depth] = work if stats else total / len(suite())
    print(json.dumps(out))


def build_revision(rev, into, tree=None):
    """Builds `rev` (exported with git, or already exported into `tree`)
    below `into`; returns the directory that holds its module."""
    src = os.path.join(into, "src")
    if tree:
        shutil.copytree(tree, src)
    else:
        os.makedirs(src)
        archive = subprocess.run(
            ["git", "-C", CHECKOUT, "archive", rev], check=True, capture_output=True
        ).stdout
        subprocess.run(["tar", "-x", "-C", src], input=archive, check=True)
    out = (
        subprocess.run(
            [os.path.join(src, "tools", "build"), "release"],
            check=True,
            capture_output=True,
            text=True,
        )
        .stdout.strip()
        .splitlines()[-1]
    )
    return out


def run_worker(module_dir, depths, stats=False):
    env = dict(os.environ, PYTHONPATH=module_dir)
    out = subprocess.run(
        [sys.executable, __file__, "--worker", "--depths", *map(str, depths)]
        + (["--stats"] if stats else []),
        env=env,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return {int(k): v for k, v in json.loads(out).items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--depths", type=int, nargs="+", default=[4, 6, 8])
    parser.add_argument(
        "--against", metavar="REV", help="git revision to compare with, side by side"
    )
    parser.add_argument(
        "--against-tree", help=argparse.SUPPRESS
    )  # REV already exported (tools/bench)
    parser.add_argument(
        "--rounds", type=int, default=1, help="alternating rounds (median is shown)"
    )
    parser.add_argument("--module-dir", default=os.path.join(CHECKOUT, "build", "release"))
    parser.add_argument(
        "--print-suite",
        action="store_true",
        help="print the positions (side to move, 64 cells row by row) and stop",
    )
    parser.add_argument(
        "--stats",
        metavar="TEST_MODULE_DIR",
        nargs="?",
        const=os.path.join(CHECKOUT, "build", "test"),
        help="also count the work per search with a test build (default build/test) "
        "and print evaluations per second and table bytes per entry",
    )
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        return worker(args.depths, args.stats)
    if args.print_suite:
        for board, player in suite():
            print(player, "".join(str(cell) for row in board for cell in row))
        return None

    builds = {"this tree": args.module_dir}
    with tempfile.TemporaryDirectory(prefix="kestomi-bench-") as tmp:
        if args.against:
            builds[args.against] = build_revision(args.against, tmp, args.against_tree)
        samples = {name: {d: [] for d in args.depths} for name in builds}
        # One depth at a time, the builds back to back, so that both see
        # the machine in much the same state.
        for _ in range(args.rounds):
            for depth in args.depths:
                for name, module_dir in builds.items():
                    samples[name][depth].append(run_worker(module_dir, [depth])[depth])
    print(f"{len(suite())} positions, time per search (median of {args.rounds} round(s))")
    header = f"{'depth':>5}" + "".join(f"{name:>16}" for name in builds)
    print(header + (f"{'ratio':>10}" if args.against else ""))
    for depth in args.depths:
        medians = [statistics.median(samples[name][depth]) for name in builds]
        line = f"{depth:>5}" + "".join(f"{m * 1000:>13.3f} ms" for m in medians)
        if args.against:
            line += f"{medians[1] / medians[0]:>9.1f}x"
        print(line)
    if args.stats:
        work = run_worker(args.stats, args.depths, stats=True)
        count = len(suite())
        print("this tree's work per search (counted by a test build; time from the figures above)")
        print(
            f"{'depth':>5}{'evaluations':>14}{'nodes':>10}{'evals/s':>12}{'entries':>10}{'bytes/entry':>13}"
        )
        for depth in args.depths:
            w = work[depth]
            seconds = statistics.median(samples["this tree"][depth])
            per_entry = w["bytes"] / w["entries"] if w["entries"] else float("nan")
            print(
                f"{depth:>5}{w['evaluations'] / count:>14.0f}{w['nodes'] / count:>10.0f}"
                f"{w['evaluations'] / count / seconds:>12.3g}{w['entries'] / count:>10.0f}"
                f"{per_entry:>13.1f}"
            )


if __name__ == "__main__":
    main()
