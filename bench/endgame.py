"""Times the exact endgame solver (_kestomi_rules.solve) on the endgame test
positions and on positions of seeded random games, with one thread and two.

    tools/bench bench/endgame.py [--numbers 40-44] [--empties 16 18] [--positions 50]
                                 [--threads 1 2] [--endgames FILE]

For each test position: its time, nodes and nodes per second, and its value
and best moves checked against the file (the listed moves of the best value).
Each test position is solved in a process of its own, so that no solve
starts from a table that an earlier one filled. The random positions (a
fixed seed per number of empty squares) are solved one after another in one
process per thread count; for them the median and the longest time.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import time

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The release build that tools/bench makes, and the package from the tree.
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]
sys.path.append(os.path.join(CHECKOUT, "tests"))

from positions import reached  # noqa: E402

import _kestomi_rules  # noqa: E402

ENDGAMES = os.path.join(CHECKOUT, "bench", "endgames.txt")
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))


def name(square):
    return "abcdefgh"[square % 8] + str(square // 8 + 1)


def masks(squares):
    black = sum(1 << i for i, c in enumerate(squares) if c == "X")
    white = sum(1 << i for i, c in enumerate(squares) if c == "O")
    return black, white


def cell_masks(cells):
    flat = [c for row in cells for c in row]
    return masks("".join(".XO"[c] for c in flat))


def test_positions(path, first, last):
    """(number, black, white, player, empties, {move: value}) for each listed position."""
    for line in open(path):
        fields = line.split()
        if not fields or line.startswith("#") or not first <= int(fields[0]) <= last:
            continue
        values = {m: int(v) for m, v in zip(fields[4::2], fields[5::2], strict=True)}
        black, white = masks(fields[1])
        yield int(fields[0]), black, white, 1 if fields[2] == "X" else 2, int(fields[3]), values


def solve_timed(black, white, player, threads):
    # A first solve of a finished game makes the table, outside the timing.
    _kestomi_rules.solve(0, 1, 1, 1)
    start = time.perf_counter()
    moves, discs, nodes = _kestomi_rules.solve(black, white, player, threads)
    return time.perf_counter() - start, moves, discs, nodes


def solve_in_child(black, white, player, threads):
    """Solves in a fresh process: (seconds, moves, discs, nodes)."""
    done = subprocess.run(
        [sys.executable, __file__, "--child", str(black), str(white), str(player), str(threads)],
        env=ENV,
        capture_output=True,
        text=True,
        check=True,
    )
    return json.loads(done.stdout)


def run_test_positions(args, threads):
    total_time = total_nodes = wrong = 0
    print(f"test positions #{args.numbers}, {threads} thread(s)")
    first, last = (int(n) for n in args.numbers.split("-"))
    for number, black, white, player, empties, values in test_positions(args.endgames, first, last):
        seconds, moves, discs, nodes = solve_in_child(black, white, player, threads)
        own = discs if player == 1 else -discs
        best = max(values.values())
        expected = {m for m, v in values.items() if v == best}
        right = own == best and {name(s) for s in moves} == expected
        wrong += not right
        total_time += seconds
        total_nodes += nodes
        print(
            f"  #{number} {empties} empties: {own:+3d} {','.join(name(s) for s in moves):12s}"
            f" {seconds:8.3f} s {nodes / 1e6:10.1f} M nodes {nodes / seconds / 1e6:6.1f} M nodes/s"
            f"  {'ok' if right else f'WRONG (file: {best:+d} {",".join(sorted(expected))})'}",
            flush=True,
        )
    print(
        f"  in all {total_time:.3f} s, {total_nodes / 1e6:.1f} M nodes, "
        f"{total_nodes / total_time / 1e6:.1f} M nodes/s, {wrong} wrong",
        flush=True,
    )


def run_random_positions(args, threads):
    print(f"{args.positions} positions of random games, {threads} thread(s)")
    print("  empties    median       max   M nodes/s")
    for empties in args.empties:
        rng = random.Random(2600 + empties)
        boards = [reached(rng, empties) for _ in range(args.positions)]
        jobs = [(*cell_masks(b.cells), b.turn) for b in boards]
        done = subprocess.run(
            [sys.executable, __file__, "--child-list", json.dumps(jobs), str(threads)],
            env=ENV,
            capture_output=True,
            text=True,
            check=True,
        )
        results = json.loads(done.stdout)
        times = sorted(r[0] for r in results)
        nodes = sum(r[3] for r in results)
        print(
            f"  {empties:7d} {times[len(times) // 2]:9.3f} {times[-1]:9.3f} "
            f"{nodes / sum(times) / 1e6:11.1f}",
            flush=True,
        )


def main():
    if sys.argv[1:2] == ["--child"]:
        black, white, player, threads = (int(a) for a in sys.argv[2:6])
        print(json.dumps(solve_timed(black, white, player, threads)))
        return
    if sys.argv[1:2] == ["--child-list"]:
        threads = int(sys.argv[3])
        print(json.dumps([solve_timed(b, w, p, threads) for b, w, p in json.loads(sys.argv[2])]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--numbers", default="40-44", help="test positions FIRST-LAST")
    parser.add_argument("--empties", type=int, nargs="*", default=[16, 18])
    parser.add_argument("--positions", type=int, default=50)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--endgames", default=ENDGAMES)
    args = parser.parse_args()
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores", flush=True)
    for threads in args.threads:
        if args.numbers:
            run_test_positions(args, threads)
        if args.empties:
            run_random_positions(args, threads)


if __name__ == "__main__":
    main()
