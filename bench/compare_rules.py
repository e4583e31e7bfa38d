"""Checks that this tree's search by the game's rules answers exactly as
another revision's does.

    tools/bench bench/compare_rules.py --against REV [--depth 10] [--positions 24]

Both builds run the same script, each in its own process, on positions of
seeded random games from the opening to the last empty squares:
_kestomi_rules.search and search_value at every depth from 1 to --depth
and to the end (depth -1 where few squares are empty), without keys (no
table), with a table cleared before each search, and with one table that
grows over a run of depths on each position; a whole game of self-play that
keeps its table; searches that meet a file's entries that no search makes
(NaN, -0.0 and infinite values, unknown flags, any depth) under the keys of
the positions and of those a move or two on; and, once each build has saved
a table grown over depths up to 5, searches in this tree after loading
REV's file (into a table of 256 MiB, which holds it all), against REV's
after loading its own. Every value (bit for bit), move list (in
order) and exactness must match.

With --targets, this tree runs once for every copy of its hot code that the
processor runs (or for the ones named), through the test build's hook that
forces a copy, and each run is held against REV.
"""

import argparse
import json
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from compare import key_file, position_key, supported_targets  # noqa: E402
from search import CHECKOUT, build_revision, random_line  # noqa: E402

sys.path.append(os.path.join(CHECKOUT, "tests"))

from rules_reference import masks  # noqa: E402

from kestomi import Board  # noqa: E402

# The rules search's entries are keyed with this mixed in (rules_search.hpp).
SEED_SALT = 0x6A09E667F3BCC909
SURE = 2**31 - 1
LOADED_TABLE = 256 << 20


def positions(count, seed=31):
    """Boards from seeded random games, spread from 6 to 58 plies in."""
    rng = random.Random(seed)
    boards = []
    while len(boards) < count:
        target = 6 + (len(boards) * 52) // max(1, count - 1)
        board, plies = random_line(rng, lambda _, p, target=target: p >= target)
        if plies == target and not board.is_game_over():
            boards.append(board)
    return boards


def empties(board):
    return 64 - sum(board.count())


def depths_for(board, deepest):
    """Every depth from 1 to `deepest`, and the end of the game where it is near."""
    return list(range(1, deepest + 1)) + ([-1] if empties(board) <= 14 else [])


def bits(value):
    return struct.pack("<d", value).hex()


def salted_key(keys, board):
    return position_key(keys, board.cells, board.turn) ^ SEED_SALT


def odd_file(path, seed, boards):
    """Seeded keys, and records no search makes under the rules search's keys
    of `boards`, of the positions a move on and of those two moves on."""
    rng = random.Random(seed)
    keys = [rng.getrandbits(64) for _ in range(130)]
    met = []
    for board in boards:
        met.append(board)
        for move in board.legal_moves():
            after = board.copy()
            after.push(move)
            met.append(after)
            if after.must_pass():
                after.push_pass()
            for reply in after.legal_moves()[:3]:
                two = after.copy()
                two.push(reply)
                met.append(two)
    records = []
    for board in met:
        if rng.random() < 0.4:
            continue
        value = rng.choice(
            [math.nan, -math.nan, math.inf, -math.inf, 0.0, -0.0, 100012.0, rng.uniform(-300, 300)]
        )
        flag = rng.choice(b"EEELLUUX\0")
        depth = rng.choice([-1, 0, 1, 2, 3, 5, 30, SURE])
        n = rng.choice([0, 1, 2, 5])
        squares = [(rng.randrange(-2, 10), rng.randrange(-2, 10)) for _ in range(n)]
        records.append(
            struct.pack("<QdBiI", salted_key(keys, board), value, flag, depth, n)
            + b"".join(struct.pack("<ii", x, y) for x, y in squares)
        )
    with open(path, "wb") as f:
        ordered = keys[0:128:2] + keys[1:128:2] + keys[128:]
        f.write(b"KSTMI\0\1" + struct.pack("<130Q", *ordered) + struct.pack("<I", len(records)))
        f.write(b"".join(records))


def worker(args):
    import _kestomi_rules as rules

    if args.target:
        rules._testing.use_target(args.target)
    out = []
    missing = os.path.join(args.tmp, "missing.bin")

    def run(board, depth):
        black, white = masks(board.cells)
        moves, value, exact = rules.search(black, white, board.turn, depth)
        only, only_exact = rules.search_value(black, white, board.turn, depth)
        out.append([bits(value), moves, exact, bits(only), only_exact])
        return moves

    boards = positions(args.positions)
    if args.phase == "load":
        if hasattr(rules, "set_table_size"):
            # Room to spare, so that no bucket of the bounded table overflows
            # and every entry of the file answers as it did.
            rules.set_table_size(LOADED_TABLE)
        rules.init(args.load)
        for board in boards:
            for depth in [1, 4, 2, 6]:
                run(board, depth)
        print(json.dumps(out))
        return

    # No table: every key is zero in a fresh process.
    for board in boards:
        for depth in depths_for(board, args.depth):
            run(board, depth)

    # A table cleared before each search, on seeded keys.
    key_file(os.path.join(args.tmp, "keys.bin"), 1)
    for board in boards:
        for depth in depths_for(board, args.depth):
            rules.init(missing)  # an empty table
            rules.init(os.path.join(args.tmp, "keys.bin"))
            run(board, depth)

    # One table over a run of depths on each position, then saved.
    rules.init(missing)
    rules.init(os.path.join(args.tmp, "keys.bin"))
    for board in boards:
        for depth in [1, 3, 2, args.depth, args.depth - 1, 1, -1 if empties(board) <= 14 else 5]:
            run(board, depth)

    # A whole game that keeps its table.
    rules.init(missing)
    key_file(os.path.join(args.tmp, "game.bin"), 2)
    rules.init(os.path.join(args.tmp, "game.bin"))
    board = Board()
    while not board.is_game_over():
        if board.must_pass():
            board.push_pass()
            continue
        moves = run(board, args.game_depth)
        board.push((moves[0] % 8, moves[0] // 8))

    # Searches that meet odd entries.
    rules.init(missing)
    odd_file(os.path.join(args.tmp, "odd.bin"), 3, boards)
    rules.init(os.path.join(args.tmp, "odd.bin"))
    for board in boards:
        for depth in [1, 2, 3, 4]:
            run(board, depth)

    # The file for the other build to load: a table grown over shallower
    # depths, of some hundred thousand entries.
    rules.init(missing)
    rules.init(os.path.join(args.tmp, "keys.bin"))
    for board in boards:
        for depth in [1, 3, 2, 5, 4, -1 if empties(board) <= 12 else 2]:
            run(board, depth)
    rules.save(os.path.join(args.tmp, "grown.bin"))
    print(json.dumps(out))


def run(module_dir, args, tmp, target=None, load=None):
    os.makedirs(tmp, exist_ok=True)
    # `_kestomi_rules` from `module_dir`; this tree's package behind it for the
    # Board that reaches the positions.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([module_dir, os.path.join(CHECKOUT, "src")]))
    command = [sys.executable, __file__, "--worker", "--tmp", tmp]
    command += ["--depth", str(args.depth), "--game-depth", str(args.game_depth)]
    command += ["--positions", str(args.positions)]
    command += (["--target", target] if target else []) + (["--load", load] if load else [])
    out = subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def report(label, mine, theirs):
    same = sum(a == b for a, b in zip(mine, theirs, strict=False))
    print(
        f"{label}: {same} of {len(theirs)} identical"
        + ("" if len(mine) == len(theirs) else f" (this tree gave {len(mine)})")
    )
    for i, (a, b) in enumerate(zip(mine, theirs, strict=False)):
        if a != b:
            print(f"  first difference, call {i}: this tree {a}, the other {b}")
            break
    return same == len(mine) == len(theirs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--against", metavar="REV", help="git revision to compare with")
    parser.add_argument("--against-tree", help=argparse.SUPPRESS)  # exported by tools/bench
    parser.add_argument("--depth", type=int, default=10, help="deepest search (default 10)")
    parser.add_argument("--game-depth", type=int, default=6, help="self-play depth (default 6)")
    parser.add_argument("--positions", type=int, default=24, help="positions (default 24)")
    parser.add_argument("--module-dir", default=os.path.join(CHECKOUT, "build", "release"))
    parser.add_argument("--targets", nargs="*", metavar="NAME")
    parser.add_argument("--test-module-dir", default=os.path.join(CHECKOUT, "build", "test"))
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--tmp", help=argparse.SUPPRESS)
    parser.add_argument("--target", help=argparse.SUPPRESS)
    parser.add_argument("--load", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.phase = "load" if args.load else "all"
    if args.worker:
        return worker(args)
    if not args.against:
        parser.error("--against REV is required")

    with tempfile.TemporaryDirectory(prefix="kestomi-compare-rules-") as tmp:
        other = build_revision(args.against, os.path.join(tmp, "build"), args.against_tree)
        theirs = run(other, args, os.path.join(tmp, "other"))
        their_file = os.path.join(tmp, "other", "grown.bin")
        theirs_loaded = run(other, args, os.path.join(tmp, "other-load"), load=their_file)
        runs = [(None, args.module_dir)]
        if args.targets is not None:
            names = args.targets or supported_targets(args.test_module_dir)
            runs = [(name, args.test_module_dir) for name in names]
        ok = True
        for target, module_dir in runs:
            if target:
                print(f"target {target}:")
            where = os.path.join(tmp, target or "this")
            ok &= report("searches", run(module_dir, args, where, target), theirs)
            loaded = run(module_dir, args, where + "-load", target, load=their_file)
            ok &= report(f"after loading {args.against}'s file", loaded, theirs_loaded)
        print("identical" if ok else "DIFFERENT")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
