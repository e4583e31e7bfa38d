"""Times minimax_moves on fixed suites of positions.

    python3 bench/search.py [--depths 4 6 8] [--empties 12 14] [--loaded]
                            [--against REV] [--rounds N] [--stats [DIR]]

The midgame suite is 12 positions reached by seeded random play, 18 to 34
plies in, searched to each of --depths. --empties adds exhaustive searches
(depth -1) of 8 positions with that many empty squares, also reached by
seeded random play. Each search starts from fresh keys and an empty table
(where the module has init), so every figure is one whole search. --loaded
adds the midgame searches once more, one after another after init of
a big AI data file (build/bench/selfplay-d8.bin: four depth-8 self-play
games after four random plies each, 73 MB, 2.2 million entries, made once by
this tree and kept), where
nearly every probe of the table misses the processor's caches. With
--against REV, that git revision is built into a temporary directory and
both builds are run alternately, each in its own process on the same
positions, one case at a time, and the ratio of their times is printed.
--stats counts the work of each search with a test build (evaluations,
nodes, table entries and bytes) and prints evaluations per second and table
bytes per entry. Run it inside the toolchain (tools/bench does; it builds
the test variant too).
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
# After the module's directory on PYTHONPATH (a worker's), and this tree's
# build for the Board's rules in this process.
sys.path += [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]

from kestomi import Board  # noqa: E402


def random_line(rng, done):
    """Plays seeded random moves from the start until done(board, plies) or
    neither side can move; returns the board and the plies played."""
    board, plies = Board(), 0
    while not done(board, plies) and not board.is_game_over():
        if board.must_pass():
            board.push_pass()
            continue
        board.push(rng.choice(board.legal_moves()))
        plies += 1
    return board, plies


def empty_squares(board):
    return 64 - sum(board.count())


def suite_boards(count=12, seed=2026):
    """The suite's positions as boards: seeded random play, 18 to 34 plies in."""
    rng = random.Random(seed)
    boards = []
    while len(boards) < count:
        target = 18 + round(16 * len(boards) / (count - 1))
        board, plies = random_line(rng, lambda _, plies, target=target: plies >= target)
        if plies == target and board.legal_moves():
            boards.append(board)
    return boards


def suite(count=12, seed=2026):
    """The suite as (cells, side to move) pairs, the form minimax_moves takes."""
    return [(board.cells, board.turn) for board in suite_boards(count, seed)]


def endgame_suite(empties, count=8, seed=12):
    """`count` positions with `empties` empty squares and a move to make."""
    rng = random.Random(seed * 1000 + empties)
    positions = []
    while len(positions) < count:
        board, _ = random_line(rng, lambda board, _: empty_squares(board) <= empties)
        if empty_squares(board) == empties and board.legal_moves():
            positions.append((board.cells, board.turn))
    return positions


BIG_FILE = os.path.join(CHECKOUT, "build", "bench", "selfplay-d8.bin")


def self_play(games, choose):
    """Plays `games` games, each opening with four seeded random plies so
    that the games differ, then the moves `choose(board)` names."""
    for game in range(games):
        rng = random.Random(game)
        board, plies = Board(), 0
        while not board.is_game_over():
            if board.must_pass():
                board.push_pass()
                continue
            board.push(rng.choice(board.legal_moves()) if plies < 4 else choose(board))
            plies += 1


def grow(path, games=4, depth=8):
    """Self-play with the _kestomi on sys.path: `games` games at `depth`, the
    table kept from game to game and saved to `path`."""
    import _kestomi

    _kestomi.init(path)
    self_play(
        games,
        lambda board: _kestomi.minimax_moves(board.cells, board.turn, depth, -math.inf, math.inf)[
            "moves"
        ][0],
    )
    _kestomi.save(path)


def make_big_file(module_dir):
    """Makes BIG_FILE with this tree's module, unless it is there already."""
    if os.path.exists(BIG_FILE):
        return
    os.makedirs(os.path.dirname(BIG_FILE), exist_ok=True)
    print(f"making {BIG_FILE} (four depth-8 self-play games, once)", file=sys.stderr)
    growing = BIG_FILE + ".growing"
    subprocess.run(
        [sys.executable, __file__, "--grow", growing],
        env=dict(os.environ, PYTHONPATH=module_dir),
        check=True,
    )
    os.rename(growing, BIG_FILE)


def cases(depths, empties, loaded):
    """The cases to time, as (name, positions, depth, data file or None)."""
    out = [(f"depth {d}", suite(), d, None) for d in depths]
    if loaded:
        out += [(f"depth {d} loaded", suite(), d, BIG_FILE) for d in depths]
    out += [(f"{n} empty", endgame_suite(n), -1, None) for n in empties]
    return out


def worker(case_names, depths, empties, loaded, stats):
    """Runs the cases named with the _kestomi on sys.path; prints seconds per
    search of each as JSON, or with `stats` (a test build) the work instead."""
    import _kestomi

    missing = os.path.join(tempfile.gettempdir(), f"kestomi-bench-{os.getpid()}-none.bin")
    out = {}
    for name, positions, depth, data in cases(depths, empties, loaded):
        if name not in case_names:
            continue
        total = 0.0
        work = {"evaluations": 0, "nodes": 0, "entries": 0, "bytes": 0}
        if data:
            _kestomi.init(data)  # once: the searches follow one another on it
        for board, player in positions:
            if not data and hasattr(_kestomi, "init"):
                _kestomi.init(missing)  # fresh keys, empty table
            if stats:
                if not data:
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
        out[name] = work if stats else total / len(positions)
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


def run_worker(module_dir, names, args, stats=False):
    # `_kestomi` from `module_dir`; this tree's `_kestomi_rules` behind it, for
    # the rules of the Board that reaches the positions (an older revision has none).
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([module_dir, args.module_dir]))
    out = subprocess.run(
        [sys.executable, __file__, "--worker", "--cases", *names]
        + ["--depths", *map(str, args.depths), "--empties", *map(str, args.empties)]
        + (["--loaded"] if args.loaded else [])
        + (["--stats"] if stats else []),
        env=env,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--depths", type=int, nargs="*", default=[4, 6, 8])
    parser.add_argument(
        "--empties",
        type=int,
        nargs="*",
        default=[],
        help="also search positions with this many empty squares to the end",
    )
    parser.add_argument(
        "--loaded",
        action="store_true",
        help="also search the midgame suite after init of a big file",
    )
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
    parser.add_argument("--cases", nargs="*", help=argparse.SUPPRESS)
    parser.add_argument("--grow", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.grow:
        return grow(args.grow)
    if args.worker:
        return worker(args.cases, args.depths, args.empties, args.loaded, args.stats)
    if args.print_suite:
        for _, positions, _, _ in cases(args.depths[:1], args.empties, False):
            for board, player in positions:
                print(player, "".join(str(cell) for row in board for cell in row))
        return None
    if args.loaded:
        make_big_file(args.module_dir)
    names = [name for name, *_ in cases(args.depths, args.empties, args.loaded)]
    counts = {
        name: len(positions)
        for name, positions, *_ in cases(args.depths, args.empties, args.loaded)
    }

    builds = {"this tree": args.module_dir}
    with tempfile.TemporaryDirectory(prefix="kestomi-bench-") as tmp:
        if args.against:
            builds[args.against] = build_revision(args.against, tmp, args.against_tree)
        samples = {build: {name: [] for name in names} for build in builds}
        # One case at a time, the builds back to back, so that both see
        # the machine in much the same state.
        for _ in range(args.rounds):
            for name in names:
                for build, module_dir in builds.items():
                    samples[build][name].append(run_worker(module_dir, [name], args)[name])
    print(f"time per search (median of {args.rounds} round(s))")
    header = f"{'case':<20}{'positions':>10}" + "".join(f"{build:>16}" for build in builds)
    print(header + (f"{'ratio':>10}" if args.against else ""))
    for name in names:
        medians = [statistics.median(samples[build][name]) for build in builds]
        line = f"{name:<20}{counts[name]:>10}" + "".join(f"{m * 1000:>13.3f} ms" for m in medians)
        if args.against:
            line += f"{medians[1] / medians[0]:>9.1f}x"
        print(line)
    if args.stats:
        work = run_worker(args.stats, names, args, stats=True)
        print("this tree's work per search (counted by a test build; time from the figures above)")
        print(
            f"{'case':<20}{'evaluations':>14}{'nodes':>10}{'evals/s':>12}{'entries':>10}{'bytes/entry':>13}"
        )
        for name in names:
            w = work[name]
            count = counts[name]
            seconds = statistics.median(samples["this tree"][name])
            per_entry = w["bytes"] / w["entries"] if w["entries"] else float("nan")
            print(
                f"{name:<20}{w['evaluations'] / count:>14.0f}{w['nodes'] / count:>10.0f}"
                f"{w['evaluations'] / count / seconds:>12.3g}{w['entries'] / count:>10.0f}"
                f"{per_entry:>13.1f}"
            )


if __name__ == "__main__":
    main()
