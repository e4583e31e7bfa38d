"""What the exact endgame costs a review: python -m kestomi.analyse on a
handful of tournament games at --depth, with --exact-from none and with each
--exact-from N asked for.

    tools/bench bench/exact_review.py [--depth 8] [--exact-from 14 16 18 20]
                                      [--games 6] [--workers 2] [--records FILE]

Each run is a fresh program with a fresh output and no AI data file. For
each: the wall time, the moves whose values are exact, and the time beyond
the run without the exact endgame, beside that run's time (what the
searches to --depth cost).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]
RECORDS = os.path.join(CHECKOUT, "tests", "data", "sample-games.pgn")
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))


def review(records, games, depth, exact_from, workers, directory):
    """(seconds, lines, exact lines) of one review run."""
    out = os.path.join(directory, f"review-{exact_from}.jsonl")
    command = [
        sys.executable, "-m", "kestomi.analyse", records, "-o", out, "--depth", str(depth),
        "--exact-from", str(exact_from), "--workers", str(workers),
    ]  # fmt: skip
    start = time.perf_counter()
    subprocess.run(command, env=ENV, check=True, capture_output=True)
    seconds = time.perf_counter() - start
    with open(out) as stream:
        lines = [json.loads(line) for line in stream]
    exact = sum(line["value"]["exact"] and line["played_value"]["exact"] for line in lines)
    return seconds, len(lines), exact


def first_games(records, count, directory):
    """A PGN file of the first `count` games of `records`."""
    from kestomi import records as reading

    path = os.path.join(directory, "games.txt")
    with open(path, "w") as out:
        for game in list(reading.read(records))[:count]:
            out.write("".join("abcdefgh"[x] + str(y + 1) for x, y in game.moves) + "\n")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument("--exact-from", type=int, nargs="+", default=[14, 16, 18, 20])
    parser.add_argument("--games", type=int, default=6)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--records", default=RECORDS)
    args = parser.parse_args()
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores", flush=True)
    with tempfile.TemporaryDirectory() as directory:
        games = first_games(args.records, args.games, directory)
        base, moves, exact = review(games, args.games, args.depth, "none", args.workers, directory)
        print(
            f"{args.games} games, {moves} moves, depth {args.depth}, {args.workers} workers\n"
            f"  --exact-from none: {base:7.2f} s, {exact:3d} moves exact",
            flush=True,
        )
        for count in args.exact_from:
            seconds, _, exact = review(
                games, args.games, args.depth, count, args.workers, directory
            )
            print(
                f"  --exact-from {count:4d}: {seconds:7.2f} s, {exact:3d} moves exact, "
                f"{seconds - base:+7.2f} s beyond none ({(seconds - base) / base:+.0%})",
                flush=True,
            )
    print(f"load average {os.getloadavg()[0]:.2f} at the end", flush=True)


if __name__ == "__main__":
    main()
