"""Times a merge of two large AI data files and measures its peak memory.

    tools/bench bench/merge.py [--megabytes 1000] [--shared 0.5] [--dir DIR]

Makes two files of about the given size each under the same position keys,
with records like the engine's (mostly one move, some none or a few), a
share of the second file's keys also in the first at other depths; then
merges them in a fresh process and prints the wall time, the bytes read per
second and the merging process's peak resident memory, then times
`aidata check` and `info` of the merged file. The files are removed
afterwards.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "src"))

from kestomi.datafile.format import HEADER_SIZE  # noqa: E402

HEAD = 25
# Move counts of records, in proportions like those of a table grown by play.
MOVE_COUNTS = np.array([0, 1, 2, 3, 5])
MOVE_SHARES = np.array([0.15, 0.7, 0.1, 0.04, 0.01])


def write_file(path, keys, header, rng):
    """A file of one record per key, with random depths, flags and moves."""
    moves = rng.choice(MOVE_COUNTS, size=keys.size, p=MOVE_SHARES)
    sizes = HEAD + 8 * moves
    starts = np.concatenate([[0], np.cumsum(sizes)[:-1]])
    data = np.zeros(int(sizes.sum()), dtype=np.uint8)

    def put(offset, values, kind):
        raw = (
            np.ascontiguousarray(values.astype(kind))
            .view(np.uint8)
            .reshape(-1, np.dtype(kind).itemsize)
        )
        data[(starts + offset)[:, None] + np.arange(raw.shape[1])] = raw

    put(0, keys, "<u8")
    put(8, rng.normal(size=keys.size), "<f8")
    data[starts + 16] = rng.choice(np.frombuffer(b"ELU", dtype=np.uint8), size=keys.size)
    put(17, rng.integers(1, 12, size=keys.size), "<i4")
    put(21, moves, "<u4")
    with open(path, "wb") as f:
        f.write(header + np.uint32(keys.size).tobytes())
        f.write(data.tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--megabytes", type=float, default=1000)
    parser.add_argument("--shared", type=float, default=0.5, help="share of keys in both files")
    parser.add_argument("--dir", default=None, help="where the files go (default: a temporary)")
    args = parser.parse_args()
    rng = np.random.default_rng(7)
    mean_size = HEAD + 8 * float(MOVE_COUNTS @ MOVE_SHARES)
    entries = int(args.megabytes * 1e6 / mean_size)
    header = b"KSTMI\0\1" + rng.integers(0, 2**63, size=130, dtype=np.uint64).tobytes()
    with tempfile.TemporaryDirectory(dir=args.dir) as directory:
        first, second, out = (os.path.join(directory, n) for n in ("a.bin", "b.bin", "out.bin"))
        keys = rng.integers(1, 2**63, size=2 * entries, dtype=np.uint64)
        shared = int(entries * args.shared)
        start = time.perf_counter()
        write_file(first, keys[:entries], header, rng)
        write_file(
            second,
            np.concatenate([keys[:shared], keys[entries : 2 * entries - shared]]),
            header,
            rng,
        )
        del keys
        sizes = [os.path.getsize(p) for p in (first, second)]
        print(
            f"made two files of {sizes[0] / 1e6:.0f} and {sizes[1] / 1e6:.0f} MB, "
            f"{entries} entries each, {shared} keys in both, in {time.perf_counter() - start:.1f} s"
        )
        code = (
            "import sys; from kestomi.datafile.merge import merge_files; "
            "n = merge_files(sys.argv[1:3], sys.argv[3]); "
            # VmHWM, not ru_maxrss: the latter starts from the parent's at fork.
            "hwm = [l for l in open('/proc/self/status') if l.startswith('VmHWM:')][0]; "
            "print(n, int(hwm.split()[1]) * 1024)"
        )
        # The merge runs in the rules module, which tools/bench has built.
        module = os.path.join(HERE, "..", "build", "release")
        env = dict(
            os.environ, PYTHONPATH=os.pathsep.join([module, os.path.join(HERE, "..", "src")])
        )
        start = time.perf_counter()
        done = subprocess.run(
            [sys.executable, "-c", code, first, second, out],
            env=env,
            capture_output=True,
            text=True,
            check=True,
        )
        elapsed = time.perf_counter() - start
        written, peak = map(int, done.stdout.split())
        assert written == 2 * entries - shared, (written, entries, shared)
        print(
            f"merge: {elapsed:.1f} s, {sum(sizes) / elapsed / 1e6:.0f} MB/s read, "
            f"{written} entries written ({os.path.getsize(out) / 1e6:.0f} MB), "
            f"peak resident memory {peak / 1e6:.0f} MB "
            f"({peak / (2 * entries):.1f} bytes per input entry)"
        )
        assert os.path.getsize(out) > HEADER_SIZE
        for command in ("check", "info"):  # the streaming commands, on the merge's output
            start = time.perf_counter()
            subprocess.run(
                [sys.executable, "-m", "kestomi.aidata", command, out],
                env=env,
                stdout=subprocess.DEVNULL,
                check=True,
            )
            print(f"aidata {command} of the merged file: {time.perf_counter() - start:.1f} s")


if __name__ == "__main__":
    main()
