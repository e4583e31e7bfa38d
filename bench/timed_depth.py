"""The depth a timed engine reaches move after move, quiet and under a CPU
hog on every core it may use.

    taskset -c 0,1 tools/bench bench/timed_depth.py [--moves N] [--time S] [--hogs K]
        [--data PATH | --make-data MB] [--workers W] [--games G]

The case the documentation's claim rests on: --time 0.25 --workers 2 under
taskset -c of two cores, with a hog on each (the default).

Plays G games of N moves (engine against itself, each game's first moves
drawn at random from a seed of its own) at Limit(time=S) and prints the
depth of every move, the median, how many came back at depth 1, and the
lowest depth after each game's first move (when the workers have started)
and how many of those fell below depth 4; then the
same moves again with K busy processes beside it, each pinned to a core of
its own (by default as many as the cores the process may use, so pinned to
two cores with taskset this imitates a two-core machine under a hog on
both). The hogged run plays the quiet run's moves, so each of its depths is
that of the same position as the quiet depth it is set against.

With --data every game starts from a copy of PATH, as a user's engine starts
from its file; --make-data writes a file of about MB megabytes first (valid
records under keys of its own, which the games' positions never meet: what
it costs is the load, as a big file's does).
"""

import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]

import _kestomi_rules  # noqa: E402
import kestomi  # noqa: E402
from kestomi import Board, Limit, Square  # noqa: E402
from kestomi.datafile.format import HEADER_SIZE, KEYS_END  # noqa: E402

HOG = "import os, sys\nos.sched_setaffinity(0, {int(sys.argv[1])})\nwhile True: pass"
RANDOM_OPENING = 4  # plies drawn at random before the engine plays


def make_data(path: str, megabytes: int, scratch: str) -> None:
    """A whole AI data file of about `megabytes` MB: the keys of a fresh
    table and records of one move each under random keys."""
    fresh = os.path.join(scratch, "fresh.bin")
    _kestomi_rules.init(os.path.join(scratch, "never-made.bin"))  # keys of its own
    _kestomi_rules.save(fresh)
    with open(fresh, "rb") as stream:
        keys = stream.read(KEYS_END)
    record = struct.Struct("<QdBiIii")
    count = (megabytes << 20) // record.size
    draw = random.Random(1)
    with open(path, "wb") as out:
        out.write(keys + struct.pack("<I", count))
        for start in range(0, count, 1 << 16):
            chunk = [
                record.pack(
                    draw.getrandbits(64),
                    draw.uniform(-64, 64),
                    ord("E"),
                    draw.randint(1, 12),
                    1,
                    draw.randrange(8),
                    draw.randrange(8),
                )  # fmt: skip
                for _ in range(min(1 << 16, count - start))
            ]
            out.write(b"".join(chunk))
    size = os.path.getsize(path)
    print(f"data: {path}, {size / 2**20:.0f} MB, {(size - HEADER_SIZE) // record.size} entries")


def game(
    seed: int, moves: int, seconds: float, data: str | None, workers: int, script: list[Square]
) -> tuple[list[int], list[Square]]:
    """The depth of each engine move and the moves played: the engine's own,
    or those of `script` where it has them."""
    depths: list[int] = []
    played: list[Square] = []
    draw = random.Random(seed)
    board = Board()
    with kestomi.Engine(workers=workers, data=data) as engine:
        while len(depths) < moves and not board.is_game_over():
            if board.must_pass():
                board.push_pass()
                continue
            if len(played) < RANDOM_OPENING:
                move = draw.choice(board.legal_moves())
            else:
                result = engine.play(board, Limit(time=seconds))
                depths.append(result.depth)
                move = result.moves[0]
            if len(played) < len(script):
                move = script[len(played)]
            played.append(move)
            board.push(move)
    return depths, played


def report(name: str, games: list[list[int]]) -> None:
    """The depths of every move, and those after each game's first move,
    before which the engine's workers are still starting."""
    depths = [d for game in games for d in game]
    later = [d for game in games for d in game[1:]]
    ones = sum(d == 1 for d in depths)
    print(
        f"{name}: median depth {statistics.median(depths)}, {ones} of {len(depths)} at depth 1; "
        f"after each game's first move: lowest depth {min(later, default=0)}, "
        f"{sum(d < 4 for d in later)} of {len(later)} below depth 4"
    )


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--moves", type=int, default=40)
    parser.add_argument("--time", type=float, default=1.0)
    parser.add_argument("--hogs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--games", type=int, default=1)
    data_source = parser.add_mutually_exclusive_group()
    data_source.add_argument("--data")
    data_source.add_argument("--make-data", type=int, metavar="MB")
    parser.add_argument("--workers", type=int, default=1)
    args = parser.parse_args()
    cores = sorted(os.sched_getaffinity(0))
    print(f"cores usable: {cores}, load: {os.getloadavg()}")
    with tempfile.TemporaryDirectory() as scratch:
        source = args.data
        if args.make_data is not None:
            source = os.path.join(scratch, "source.bin")
            make_data(source, args.make_data, scratch)

        def copy() -> str | None:
            if source is None:
                return None
            target = os.path.join(scratch, "ai.bin")
            shutil.copyfile(source, target)
            return target

        quiet: list[list[int]] = []
        hogged: list[list[int]] = []
        for seed in range(args.games):
            depths, played = game(seed, args.moves, args.time, copy(), args.workers, [])
            hogs = [
                subprocess.Popen([sys.executable, "-c", HOG, str(cores[i % len(cores)])])
                for i in range(args.hogs)
            ]
            try:
                under, _ = game(seed, args.moves, args.time, copy(), args.workers, played)
            finally:
                for hog in hogs:
                    hog.kill()
                    hog.wait()
            print(f"game {seed}, load after: {os.getloadavg()}")
            print(f"  quiet:   {' '.join(f'{d:2}' for d in depths)}")
            print(f"  hogged:  {' '.join(f'{d:2}' for d in under)}")
            quiet.append(depths)
            hogged.append(under)
        report("quiet", quiet)
        report(f"{args.hogs} hogs", hogged)
        lost = [
            q - h for qs, hs in zip(quiet, hogged, strict=True) for q, h in zip(qs, hs, strict=True)
        ]
        print(
            f"depth lost to the hogs, move by move: median {statistics.median(lost)}, "
            f"most {max(lost)}, {sum(d >= 3 for d in lost)} of {len(lost)} moves lost 3 or more"
        )


if __name__ == "__main__":
    main()
