"""Times save and init of an AI data file of a million or more entries.

    tools/bench bench/ai_file.py [--positions 48] [--depth 8] [--against REV]

One process grows the table by searching a suite of midgame positions (the
table kept from search to search) and times save; a fresh process times
init of that file into an empty table. Each reports how much its resident
memory grew per table entry. With --against REV the same is done with that
revision's build, side by side.
"""

import argparse
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from search import CHECKOUT, build_revision, suite  # noqa: E402


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def entry_count(path):
    with open(path, "rb") as f:
        f.seek(1047)
        return struct.unpack("<I", f.read(4))[0]


def grow_and_save(path, positions, depth):
    import _kestomi

    _kestomi.init(path + ".missing")  # fresh keys, empty table
    before = resident_bytes()
    start = time.perf_counter()
    for board, player in suite(positions):
        _kestomi.minimax_moves(board, player, depth, -math.inf, math.inf)
    searching = time.perf_counter() - start
    grown = resident_bytes() - before
    start = time.perf_counter()
    _kestomi.save(path)
    saving = time.perf_counter() - start
    entries = entry_count(path)
    return {"entries": entries, "search": searching, "save": saving, "bytes": grown / entries}


def load(path):
    import _kestomi

    before = resident_bytes()
    start = time.perf_counter()
    _kestomi.init(path)
    loading = time.perf_counter() - start
    return {"init": loading, "bytes": (resident_bytes() - before) / entry_count(path)}


def run(module_dir, *args):
    env = dict(os.environ, PYTHONPATH=module_dir)
    out = subprocess.run(
        [sys.executable, __file__, "--worker", *map(str, args)],
        env=env,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--positions", type=int, default=48, help="suite positions searched (default 48)"
    )
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument(
        "--against", metavar="REV", help="git revision to compare with, side by side"
    )
    parser.add_argument(
        "--against-tree", help=argparse.SUPPRESS
    )  # REV already exported (tools/bench)
    parser.add_argument("--module-dir", default=os.path.join(CHECKOUT, "build", "release"))
    parser.add_argument("--worker", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        what, path, *rest = args.worker
        result = grow_and_save(path, *map(int, rest)) if what == "save" else load(path)
        print(json.dumps(result))
        return

    with tempfile.TemporaryDirectory(prefix="kestomi-bench-") as tmp:
        builds = {"this tree": args.module_dir}
        if args.against:
            builds[args.against] = build_revision(
                args.against, os.path.join(tmp, "build"), args.against_tree
            )
        print(
            f"{'build':>12}{'entries':>10}{'search s':>10}{'save s':>9}{'init s':>9}"
            f"{'bytes/entry grown':>19}{'loaded':>8}"
        )
        for name, module_dir in builds.items():
            path = os.path.join(tmp, "ai.bin")
            saved = run(module_dir, "save", path, args.positions, args.depth)
            loaded = run(module_dir, "load", path)
            print(
                f"{name:>12}{saved['entries']:>10}{saved['search']:>10.2f}{saved['save']:>9.3f}"
                f"{loaded['init']:>9.3f}{saved['bytes']:>19.1f}{loaded['bytes']:>8.1f}"
            )
            os.remove(path)


if __name__ == "__main__":
    main()
