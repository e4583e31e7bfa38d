"""Times the search by the game's rules (_kestomi_rules.search) of this tree
beside another revision's, and its learned evaluation beside the seed's.

    tools/bench bench/rules_cost.py [--against REV] [--depths 6 8] [--empties 12]
                                    [--loaded] [--warm] [--value] [--cpu] [--weights FILE]
                                    [--rounds 3] [--stats]

On the midgame suite of bench/search.py at each of --depths (search, every
best move; with --value also search_value, the value alone), and to the end
on --empties positions, each search from fresh keys and an empty table;
with --loaded also the midgame searches one after another on a big table
(a file of six games of rules self-play at depth 8, made once,
build/bench/rules-selfplay.bin), where most probes miss the caches.
Each case runs in a process of its own for each build, the builds back to
back, --rounds times (the median is shown). A fresh process's first
searches also pay for bringing in the table's memory page by page (the
bounded table takes 64 MiB: a few milliseconds a search at depth 6); with
--warm each process first searches its case's positions once, untimed, as
an engine that has searched before finds its table. --cpu times the
searching thread's processor time instead of the clock's, which a machine
shared with other work inflates less. The learned search
runs in this tree only, over the weights of --weights (default the
package's shipped file; "random" for seeded random ones, "squares" for a
plain evaluation of square weights and mobility in the learned form:
tests/learned_weights.py). --stats counts nodes, evaluations and table use
per search with the test build.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from search import CHECKOUT, build_revision, endgame_suite, self_play, suite_boards  # noqa: E402

sys.path.append(os.path.join(CHECKOUT, "tests"))

from rules_reference import masks  # noqa: E402

BIG_FILE = os.path.join(CHECKOUT, "build", "bench", "rules-selfplay.bin")
SHIPPED_WEIGHTS = os.path.join(CHECKOUT, "src", "kestomi", "evaluation", "weights.bin")


def midgame():
    return [(*masks(board.cells), board.turn) for board in suite_boards()]


def endgame(empties):
    return [(*masks(cells), player) for cells, player in endgame_suite(empties)]


def cases(args):
    """(name, positions, depth, evaluation, loaded, value alone) of every case."""
    evaluations = ["seed"] + (["learned"] if args.weights else [])
    out = []
    for evaluation in evaluations:
        for d in args.depths:
            out.append((f"{evaluation} depth {d}", midgame(), d, evaluation, False, False))
            if args.value:
                out.append((f"{evaluation} depth {d} value", midgame(), d, evaluation, False, True))
        if args.loaded:
            out += [
                (f"{evaluation} depth {d} loaded", midgame(), d, evaluation, True, False)
                for d in args.depths
            ]
        out += [
            (f"{evaluation} {n} empty", endgame(n), -1, evaluation, False, False)
            for n in args.empties
        ]
    return out


def grow(path, games=6):
    """Self-play by the rules search at depth 8 with its table kept."""
    import _kestomi_rules as rules

    def choose(board):
        first = rules.search(*masks(board.cells), board.turn, 8)[0][0]
        return first % 8, first // 8

    rules.init(path)
    self_play(games, choose)
    rules.save(path)


def worker(args):
    import _kestomi_rules as rules

    chosen = [case for case in cases(args) if case[0] in args.cases]
    if any(case[3] == "learned" for case in chosen):
        rules.load_evaluation(args.weights)
    missing = os.path.join(tempfile.gettempdir(), f"kestomi-bench-{os.getpid()}-none.bin")
    out = {}
    clock = time.thread_time if args.cpu else time.perf_counter

    for name, positions, depth, evaluation, loaded, value in chosen:
        run = rules.search_value if value else rules.search

        def search(black, white, player, depth, evaluation, run=run):
            if evaluation == "seed":
                run(black, white, player, depth)  # as an older module takes it
            else:
                run(black, white, player, depth, evaluation)

        total, work = 0.0, {"nodes": 0, "evaluations": 0, "probes": 0, "entries": 0}
        if args.warm and not loaded:
            for black, white, player in positions:
                rules.init(missing)
                search(black, white, player, depth, evaluation)
        if loaded:
            rules.init(BIG_FILE)  # once: the searches follow one another on it
        for black, white, player in positions:
            if not loaded:
                rules.init(missing)  # fresh keys, empty table
            if args.stats:
                rules._testing.reset_search_stats()
            start = clock()
            search(black, white, player, depth, evaluation)
            total += clock() - start
            if args.stats:
                counts = rules._testing.search_stats()
                for key in ("nodes", "evaluations", "probes"):
                    work[key] += counts[key]
                work["entries"] += rules._testing.table_size()
        out[name] = work if args.stats else total / len(positions)
    print(json.dumps(out))


def run_worker(module_dir, names, args, stats=False):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([module_dir, os.path.join(CHECKOUT, "src")]))
    command = [sys.executable, __file__, "--worker", "--cases", *names]
    command += ["--depths", *map(str, args.depths), "--empties", *map(str, args.empties)]
    command += (["--loaded"] if args.loaded else []) + (["--stats"] if stats else [])
    command += (["--warm"] if args.warm else []) + (["--value"] if args.value else [])
    command += ["--cpu"] if args.cpu else []
    command += ["--weights", args.weights] if args.weights else []
    out = subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--depths", type=int, nargs="*", default=[6, 8])
    parser.add_argument("--empties", type=int, nargs="*", default=[])
    parser.add_argument("--loaded", action="store_true")
    parser.add_argument("--warm", action="store_true")
    parser.add_argument("--value", action="store_true")
    parser.add_argument("--cpu", action="store_true")
    parser.add_argument("--against", metavar="REV")
    parser.add_argument("--against-tree", help=argparse.SUPPRESS)
    parser.add_argument("--weights", help="learned weights (default: the package's, if built)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--stats", action="store_true")
    parser.add_argument("--module-dir", default=os.path.join(CHECKOUT, "build", "release"))
    parser.add_argument("--test-module-dir", default=os.path.join(CHECKOUT, "build", "test"))
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--cases", nargs="*", help=argparse.SUPPRESS)
    parser.add_argument("--grow", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.grow:
        return grow(args.grow)
    if args.weights is None and not args.worker and os.path.exists(SHIPPED_WEIGHTS):
        args.weights = SHIPPED_WEIGHTS
    if args.weights in ("random", "squares"):
        import learned_weights

        path = os.path.join(CHECKOUT, "build", "bench", f"{args.weights}-weights.bin")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if args.weights == "random":
            learned_weights.random_weights_file(path, 5)
        else:
            learned_weights.square_weights_file(path)
        args.weights = path
    if args.worker:
        return worker(args)
    if args.loaded and not os.path.exists(BIG_FILE):
        print(f"making {BIG_FILE} (rules self-play at depth 8, once)", file=sys.stderr)
        os.makedirs(os.path.dirname(BIG_FILE), exist_ok=True)
        env = dict(os.environ, PYTHONPATH=args.module_dir)
        subprocess.run(
            [sys.executable, __file__, "--grow", BIG_FILE + ".growing"], env=env, check=True
        )
        os.rename(BIG_FILE + ".growing", BIG_FILE)

    all_cases = cases(args)
    builds = {"this tree": args.module_dir}
    with tempfile.TemporaryDirectory(prefix="kestomi-bench-") as tmp:
        if args.against:
            builds[args.against] = build_revision(args.against, tmp, args.against_tree)
        samples = {build: {name: [] for name, *_ in all_cases} for build in builds}
        for _ in range(args.rounds):
            for name, _, _, evaluation, *_ in all_cases:
                for build, module_dir in builds.items():
                    if evaluation == "seed" or build == "this tree":
                        samples[build][name].append(run_worker(module_dir, [name], args)[name])
    print(
        f"{'processor time' if args.cpu else 'time'} per search (median of {args.rounds} round(s)"
        f"{', the table warm' if args.warm else ''}); "
        f"load average {os.getloadavg()[0]:.1f}"
    )
    header = f"{'case':<26}{'positions':>10}" + "".join(f"{build:>16}" for build in builds)
    print(header + (f"{'ratio':>10}" if args.against else ""))
    for name, positions, *_ in all_cases:
        medians = [statistics.median(s) if (s := samples[b][name]) else None for b in builds]
        line = f"{name:<26}{len(positions):>10}"
        line += "".join(f"{m * 1000:>13.2f} ms" if m else f"{'':>16}" for m in medians)
        if args.against and medians[1]:
            line += f"{medians[1] / medians[0]:>9.2f}x"
        print(line)
    if args.stats:
        work = run_worker(args.test_module_dir, [n for n, *_ in all_cases], args, stats=True)
        print("this tree's work per search (a test build)")
        print(f"{'case':<26}{'nodes':>12}{'evaluations':>14}{'probes':>12}{'entries':>10}")
        for name, positions, *_ in all_cases:
            w, n = work[name], len(positions)
            print(
                f"{name:<26}{w['nodes'] / n:>12.0f}{w['evaluations'] / n:>14.0f}"
                f"{w['probes'] / n:>12.0f}{w['entries'] / n:>10.0f}"
            )


if __name__ == "__main__":
    main()
