"""Whether the merge at the end of a review keeps what another revision's
merge keeps of the same copies: the entries, and the depth and flag of each.

    tools/bench bench/review_merge.py --against REV [--games 20] [--workers 4]
                                      [--depth 8] [--records FILE.txt.xz]

Reviews the first --games games of the archive with python -m
kestomi.analyse --data F on this tree, stopping the tool at its merge (the
moment "merging") to copy F and the engines' saved copies aside; once the
tool has merged them, REV's merge_files merges the copies aside within the
same bound, and the two files are compared: their entries, the keys of
each, the depth and flag each keeps, and whether the bytes are the same.
"""

import argparse
import lzma
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(CHECKOUT, "src"))

from kestomi.datafile.format import read_header, record_runs  # noqa: E402
from kestomi.runs.parts import saved_copies  # noqa: E402

ARCHIVE = os.path.join(os.path.dirname(os.path.dirname(CHECKOUT)), "shared", "data",
                       "wthor-1977-2009.txt.xz")  # fmt: skip
BOUND = 64 * 1024 * 1024


def entries(path):
    """{key: (depth, flag)} of a whole file."""
    kept = {}
    with open(path, "rb") as stream:
        _, count = read_header(stream)
        for _, heads in record_runs(stream, count):
            for key, _, flag, depth, _ in heads:
                kept[key] = (depth, flag)
    return kept


def built(tree):
    done = subprocess.run([os.path.join(tree, "tools", "build"), "release"],
                          check=True, capture_output=True, text=True)  # fmt: skip
    return dict(os.environ, PYTHONPATH=os.pathsep.join([done.stdout.strip(), f"{tree}/src"]))


def review_caught_at_the_merge(env, directory, records, workers, depth):
    """Runs the review; returns its data file and the copies of what its merge read."""
    data, aside = os.path.join(directory, "ai.bin"), os.path.join(directory, "aside")
    os.mkdir(aside)
    say_read, say_write = os.pipe()
    go_read, go_write = os.pipe()
    command = [sys.executable, "-m", "kestomi.analyse", records, "-o",
               os.path.join(directory, "out.jsonl"), "--depth", str(depth), "--workers",
               str(workers), "--data", data]  # fmt: skip
    tool = subprocess.Popen(command, env=dict(env, KESTOMI_MOMENTS=f"{say_write}:{go_read}"),
                            pass_fds=(say_write, go_read), stdout=subprocess.DEVNULL)  # fmt: skip
    os.close(say_write)
    os.close(go_read)
    sources = []
    with os.fdopen(say_read) as said:
        for line in said:
            if line == "merging\n":
                parts = [os.path.join(os.path.dirname(data), name)
                         for name in os.listdir(directory) if name.startswith("ai.bin.parts-")]  # fmt: skip
                for n, path in enumerate([data, *saved_copies(parts[0])]):
                    sources.append(os.path.join(aside, f"{n}.bin"))
                    shutil.copyfile(path, sources[-1])
            os.write(go_write, b"\n")
    os.close(go_write)
    if tool.wait() != 0:
        sys.exit(f"the review failed with status {tool.returncode}")
    return data, sources


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", type=int, default=20)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument("--records", default=ARCHIVE)
    parser.add_argument("--against", required=True)
    parser.add_argument("--against-tree", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.against_tree is None:
        sys.exit("run it as tools/bench bench/review_merge.py --against REV")
    here, there = built(CHECKOUT), built(args.against_tree)
    with lzma.open(args.records, "rt") as stream:
        games = [line.split()[-1] for _, line in zip(range(args.games), stream, strict=False)]
    with tempfile.TemporaryDirectory() as directory:
        records = os.path.join(directory, "games.txt")
        with open(records, "w") as stream:
            stream.write("\n".join(games) + "\n")
        merged, sources = review_caught_at_the_merge(
            here, directory, records, args.workers, args.depth
        )
        if not sources:
            sys.exit("the review did not come to its merge")
        reference = os.path.join(directory, "reference.bin")
        subprocess.run(
            [sys.executable, "-c",
             "import sys; from kestomi.datafile.merge import merge_files; "
             "merge_files(sys.argv[3:], sys.argv[1], max_file_size=int(sys.argv[2]))",
             reference, str(BOUND), *sources],
            env=there, check=True,
        )  # fmt: skip
        ours, theirs = entries(merged), entries(reference)
        same = sum(1 for key, kept in ours.items() if theirs.get(key) == kept)
        deeper = sum(1 for key, kept in ours.items() if key in theirs and kept > theirs[key])
        with open(merged, "rb") as a, open(reference, "rb") as b:
            identical = a.read() == b.read()
        print(f"{args.games} games on {args.workers} workers at depth {args.depth}: the merge "
              f"read {len(sources)} files of {sum(map(os.path.getsize, sources)) / 2**20:.1f} MB; "
              f"this tree wrote {len(ours)} entries ({os.path.getsize(merged) / 2**20:.1f} MB), "
              f"{args.against}'s merge of the same {len(theirs)} "
              f"({os.path.getsize(reference) / 2**20:.1f} MB); keys in both "
              f"{len(ours.keys() & theirs.keys())}, with the same depth and flag {same}, deeper "
              f"here {deeper}; the bytes {'the same' if identical else 'differ'}")  # fmt: skip


if __name__ == "__main__":
    main()
