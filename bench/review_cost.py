"""What a review costs with and without an AI data file, on 1, 2 and 4
workers: the wall time, the time from its last line to its exit (the final
save and merge), the peak memory of the tool and all its processes, and the
data file at the end.

    tools/bench bench/review_cost.py [--games 100] [--workers 1 2 4] [--depth 8]
                                     [--records FILE.txt.xz] [--against REV]

Reviews the first --games games of the archive (one transcript a line after
its result, as ../shared/data/wthor-1977-2009.txt.xz holds them) with
python -m kestomi.analyse at --depth (its default exact endgames included),
each run a fresh program with a fresh output and, for the runs with --data,
a data file that starts empty. Memory and the file's size are sampled every
half second. Name the archive with --records on the command line when the
toolchain's root runs it (it sees the directories of the files named). With
--against REV the same runs use that revision's tree
(built there first), for a before and after.
"""

import argparse
import lzma
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from review_file import line_count, tree_memory  # noqa: E402

ARCHIVE = os.path.join(os.path.dirname(os.path.dirname(CHECKOUT)), "shared", "data",
                       "wthor-1977-2009.txt.xz")  # fmt: skip


def review(tree_env, directory, records, workers, depth, data):
    """One run: its seconds, the seconds after its last line, its peak memory
    and the data file's size at the end (None without one)."""
    out = os.path.join(directory, f"out-{workers}-{bool(data)}.jsonl")
    command = [sys.executable, "-m", "kestomi.analyse", records, "-o", out,
               "--depth", str(depth), "--workers", str(workers)]  # fmt: skip
    path = None
    if data:
        path = os.path.join(directory, f"ai-{workers}.bin")
        command += ["--data", path]
    started = time.monotonic()
    tool = subprocess.Popen(command, env=tree_env, stdout=subprocess.DEVNULL)
    peak, lines, last_line_at = 0, 0, started
    while tool.poll() is None:
        peak = max(peak, tree_memory(tool.pid))
        if (now := line_count(out)) > lines:
            lines, last_line_at = now, time.monotonic()
        time.sleep(0.5)
    ended = time.monotonic()
    if tool.returncode != 0:
        sys.exit(f"the review failed with status {tool.returncode}")
    size = os.path.getsize(path) if path else None
    return ended - started, ended - last_line_at, peak, size, line_count(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", type=int, default=100)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument("--records", default=ARCHIVE)
    parser.add_argument("--against", help=argparse.SUPPRESS)
    parser.add_argument("--against-tree", help=argparse.SUPPRESS)
    args = parser.parse_args()
    tree = args.against_tree or CHECKOUT
    built = subprocess.run(
        [os.path.join(tree, "tools", "build"), "release"],
        check=True, capture_output=True, text=True,
    )  # fmt: skip
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([built.stdout.strip(), f"{tree}/src"]))
    with lzma.open(args.records, "rt") as stream:
        games = [line.split()[-1] for _, line in zip(range(args.games), stream, strict=False)]
    print(f"{args.against or 'this tree'}: the first {len(games)} games of "
          f"{os.path.basename(args.records)} at depth {args.depth}", flush=True)  # fmt: skip
    with tempfile.TemporaryDirectory() as directory:
        records = os.path.join(directory, "games.txt")
        with open(records, "w") as stream:
            stream.write("\n".join(games) + "\n")
        for workers in args.workers:
            for data in (False, True):
                load = os.getloadavg()[0]
                seconds, after, peak, size, moves = review(
                    env, directory, records, workers, args.depth, data
                )
                file = f"data file {size / 2**20:.1f} MB" if data else "no data file"
                print(f"{workers} workers, {'with' if data else 'without'} --data: {moves} moves "
                      f"in {seconds:.0f} s, {after:.1f} s from the last line to the exit, peak "
                      f"memory {peak / 2**20:.0f} MB, {file}; load average {load:.1f} at the "
                      f"start, {os.getloadavg()[0]:.1f} at the end", flush=True)  # fmt: skip


if __name__ == "__main__":
    main()
