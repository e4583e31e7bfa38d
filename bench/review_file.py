"""What a long review does to its AI data file: size, memory, and the merge
after its last line.

    tools/bench bench/review_file.py [--games 40] [--depth 9] [--workers 2]
                                     [--max-data-size SIZE] [--against REV]

Reviews --games whole seeded random games (the same every run) with
python -m kestomi.analyse at --depth on --workers local engine workers,
with an AI data file that starts empty, and samples every half second the
data file's size and the resident memory of the tool and all its
processes. Prints the wall time, the seconds from the last line written to
the tool's exit (the final save and merge), the peak memory of the whole
tree, the peak during that final stretch, and the file's size at the end.
With --against REV the same review runs on that revision's tree instead
(built there first), for a before and after.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from analyse import ENV, games  # noqa: E402


def tree_memory(root):
    """Bytes resident in `root` and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stream:
                fields = stream.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/statm") as stream:
                total += int(stream.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except OSError:
            continue
    return total


def line_count(path):
    try:
        with open(path, "rb") as stream:
            return sum(1 for _ in stream)
    except OSError:
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", type=int, default=40)
    parser.add_argument("--depth", type=int, default=9)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--max-data-size", help="the tool's bound; its default when not given")
    parser.add_argument("--against", help=argparse.SUPPRESS)
    parser.add_argument("--against-tree", help=argparse.SUPPRESS)
    args = parser.parse_args()
    env = dict(ENV)
    if args.against_tree:
        tree = args.against_tree
        built = subprocess.run(
            [os.path.join(tree, "tools", "build"), "release"],
            check=True, capture_output=True, text=True,
        )  # fmt: skip
        env["PYTHONPATH"] = os.pathsep.join([built.stdout.strip(), os.path.join(tree, "src")])
    label = args.against or "this tree"
    print(f"{label}: {args.games} games at depth {args.depth} on {args.workers} workers, "
          f"load average {os.getloadavg()[0]:.2f} at the start", flush=True)  # fmt: skip
    with tempfile.TemporaryDirectory() as directory:
        records = os.path.join(directory, "games.txt")
        with open(records, "w") as stream:
            stream.write("\n".join(games(args.games, 60)) + "\n")
        data, out = os.path.join(directory, "ai.bin"), os.path.join(directory, "out.jsonl")
        command = [sys.executable, "-m", "kestomi.analyse", records, "-o", out,
                   "--depth", str(args.depth), "--workers", str(args.workers), "--data", data]  # fmt: skip
        if args.max_data_size:
            command += ["--max-data-size", args.max_data_size]
        started = time.monotonic()
        tool = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
        peak = file_peak = lines = 0
        last_line_at = started
        final_peak = 0
        while tool.poll() is None:
            memory = tree_memory(tool.pid)
            peak = max(peak, memory)
            with_lines = line_count(out)
            if with_lines > lines:
                lines, last_line_at, final_peak = with_lines, time.monotonic(), 0
            final_peak = max(final_peak, memory)
            if os.path.exists(data):
                file_peak = max(file_peak, os.path.getsize(data))
            time.sleep(0.5)
        ended = time.monotonic()
        if tool.returncode != 0:
            sys.exit(f"the review failed with status {tool.returncode}")
        size = os.path.getsize(data) if os.path.exists(data) else 0
        print(f"{line_count(out)} moves in {ended - started:.0f} s; "
              f"{ended - last_line_at:.1f} s from the last line to the end", flush=True)  # fmt: skip
        print(f"peak memory of the tool and its workers: {peak / 2**20:.0f} MB; "
              f"after the last line: {final_peak / 2**20:.0f} MB")  # fmt: skip
        print(f"data file: {size / 2**20:.1f} MB at the end (at most {file_peak / 2**20:.1f} MB "
              "seen during the run, which writes it only at its end); "
              f"load average {os.getloadavg()[0]:.2f} at the end")  # fmt: skip


if __name__ == "__main__":
    main()
