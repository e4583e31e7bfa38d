"""Times the exact endgame solver (_kestomi_rules.solve) on the endgame test
positions and on positions of seeded random games, with one thread and two.

    tools/bench bench/endgame.py [--numbers 40-44] [--empties 16 18] [--positions 50]
                                 [--threads 1 2] [--endgames FILE] [--cap SECONDS]
                                 [--evaluation learned|seed]

For each test position: its time, nodes and nodes per second, and its value
and best moves checked against the file (the listed moves of the best value).
Each test position is solved in a process of its own, so that no solve
starts from a table that an earlier one filled. The random positions (a
fixed seed per number of empty squares) are solved one after another in one
process per thread count; for them the median and the longest time, and
whether each answer (value and best moves) is that of the first thread
count. Each run ends with its total time, nodes and nodes per second, and
how many times as fast as the first thread count's run it was (for the
test positions, also each position's). A test position not solved within
--cap seconds is stopped and listed as not finished, outside the totals.
With --evaluation learned (the default) each solving process loads the
package's learned weights first, which order the solver's moves; with seed
it loads none.

    tools/bench bench/endgame.py --numbers 40-44 --empties   # the test positions only
    tools/bench bench/endgame.py --numbers '' --empties 16 18 # the random positions only
    tools/bench bench/endgame.py --endgames bench/tied_endgames.txt --numbers 1-16 --empties
                                 # tournament positions with several best moves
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


def load_weights(evaluation):
    if evaluation == "learned":
        from kestomi import evaluation as weights

        weights.load()


def solve_timed(black, white, player, threads):
    # A first solve of a finished game makes the table, outside the timing.
    _kestomi_rules.solve(0, 1, 1, 1)
    start = time.perf_counter()
    moves, discs, nodes = _kestomi_rules.solve(black, white, player, threads)
    return time.perf_counter() - start, moves, discs, nodes


def solve_in_child(args, black, white, player, threads):
    """Solves in a fresh process: (seconds, moves, discs, nodes), or None
    past the cap."""
    try:
        done = subprocess.run(
            [sys.executable, __file__, "--child", args.evaluation]
            + [str(black), str(white), str(player), str(threads)],
            env=ENV,
            capture_output=True,
            text=True,
            check=True,
            timeout=args.cap,
        )
    except subprocess.TimeoutExpired:
        return None
    return json.loads(done.stdout)


def summary(args, seconds, nodes, base, extra=""):
    """The line of a run's totals; `base` is the first thread count's time."""
    speedup = (
        "" if base is None else f", {base / seconds:.2f}x as fast as {args.threads[0]} thread(s)"
    )
    print(
        f"  in all {seconds:.3f} s, {nodes / 1e6:.1f} M nodes, "
        f"{nodes / seconds / 1e6:.1f} M nodes/s{extra}{speedup}",
        flush=True,
    )


def run_test_positions(args, threads, base):
    """Solves the test positions; returns each one's time by number."""
    times = {}
    total_nodes = wrong = 0
    unfinished = []
    print(f"test positions #{args.numbers}, {threads} thread(s), {args.evaluation} order")
    first, last = (int(n) for n in args.numbers.split("-"))
    for number, black, white, player, empties, values in test_positions(args.endgames, first, last):
        solve = solve_in_child(args, black, white, player, threads)
        if solve is None:
            unfinished.append(number)
            print(f"  #{number} {empties} empties: not finished within {args.cap:g} s", flush=True)
            continue
        seconds, moves, discs, nodes = solve
        own = discs if player == 1 else -discs
        best = max(values.values())
        expected = {m for m, v in values.items() if v == best}
        right = own == best and {name(s) for s in moves} == expected
        wrong += not right
        times[number] = seconds
        total_nodes += nodes
        speedup = "" if base is None or number not in base else f" {base[number] / seconds:5.2f}x"
        print(
            f"  #{number} {empties} empties: {own:+3d} {','.join(name(s) for s in moves):12s}"
            f" {seconds:8.3f} s {nodes / 1e6:10.1f} M nodes {nodes / seconds / 1e6:6.1f} M nodes/s"
            f"{speedup}  {'ok' if right else f'WRONG (file: {best:+d} {",".join(sorted(expected))})'}",
            flush=True,
        )
    extra = f", {wrong} wrong"
    if unfinished:
        extra += f", not finished: {', '.join(f'#{n}' for n in unfinished)}"
    summary(
        args,
        sum(times.values()),
        total_nodes,
        base and sum(base[n] for n in times if n in base),
        extra,
    )
    return times


def run_random_positions(args, empties, threads, base):
    """Solves the seeded positions with this many empty squares; returns
    (their answers, their total time)."""
    rng = random.Random(2600 + empties)
    boards = [reached(rng, empties) for _ in range(args.positions)]
    jobs = [(*cell_masks(b.cells), b.turn) for b in boards]
    done = subprocess.run(
        [sys.executable, __file__, "--child-list", args.evaluation, json.dumps(jobs), str(threads)],
        env=ENV,
        capture_output=True,
        text=True,
        check=True,
    )
    results = json.loads(done.stdout)
    times = sorted(r[0] for r in results)
    answers = [(sorted(r[1]), r[2]) for r in results]
    differ = 0 if base is None else sum(a != b for a, b in zip(answers, base[0], strict=True))
    print(
        f"{args.positions} positions of random games at {empties} empties, {threads} thread(s): "
        f"median {times[len(times) // 2]:.3f} s, max {times[-1]:.3f} s"
    )
    summary(
        args,
        sum(times),
        sum(r[3] for r in results),
        base and base[1],
        "" if base is None else f", {differ} answers unlike those of {args.threads[0]} thread(s)",
    )
    return answers, sum(times)


def main():
    if sys.argv[1:2] == ["--child"]:
        load_weights(sys.argv[2])
        black, white, player, threads = (int(a) for a in sys.argv[3:7])
        print(json.dumps(solve_timed(black, white, player, threads)))
        return
    if sys.argv[1:2] == ["--child-list"]:
        load_weights(sys.argv[2])
        threads = int(sys.argv[4])
        print(json.dumps([solve_timed(b, w, p, threads) for b, w, p in json.loads(sys.argv[3])]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--numbers", default="40-44", help="test positions FIRST-LAST")
    parser.add_argument("--empties", type=int, nargs="*", default=[16, 18])
    parser.add_argument("--positions", type=int, default=50)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--endgames", default=ENDGAMES)
    parser.add_argument(
        "--cap", type=float, default=None, help="seconds a test position may take (no cap)"
    )
    parser.add_argument("--evaluation", choices=["learned", "seed"], default="learned")
    args = parser.parse_args()
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores", flush=True)
    # Each kind of position with every thread count in turn, the later runs
    # measured against the first.
    if args.numbers:
        base = None
        for threads in args.threads:
            times = run_test_positions(args, threads, base)
            base = base or times
    for empties in args.empties:
        base = None
        for threads in args.threads:
            answers = run_random_positions(args, empties, threads, base)
            base = base or answers
    print(f"load average {os.getloadavg()[0]:.2f} at the end", flush=True)


if __name__ == "__main__":
    main()
