"""Checks that this tree's module answers exactly as another revision's does.

    tools/bench bench/compare.py --against REV [--depth N] [--game-depth N]

Both builds run the same script, each in its own process: searches of the
benchmark suite without keys (no table) and with fixed keys (the table grows
over the calls), under full, narrow, closed and NaN windows; a whole game of
self-play that keeps its table; and the loading and saving of an AI data
file with entries no search makes (off-board squares, 64-square lists,
unknown flags, NaN values, negative depths). Every returned value (bit for
bit) and move list must match, and every saved file must hold the same
header and the same records, in whatever order.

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

from search import CHECKOUT, build_revision, suite, suite_boards  # noqa: E402

from kestomi import BLACK, Board  # noqa: E402

HEADER = 1051


def key_file(path, seed):
    """An AI data file with seeded keys and no entries."""
    rng = random.Random(seed)
    keys = [rng.getrandbits(64) for _ in range(130)]
    with open(path, "wb") as f:
        f.write(b"KSTMI\0\1" + struct.pack("<130Q", *keys) + struct.pack("<I", 0))


def position_key(keys, board, player):
    key = keys[128] if player == BLACK else keys[129]
    for y in range(8):
        for x in range(8):
            if board[y][x]:
                key ^= keys[2 * (y * 8 + x) + board[y][x] - 1]
    return key


def odd_file(path, seed, boards):
    """Seeded keys and records that only a file can hold, some of them under
    the keys of `boards` and of the positions one move on."""
    rng = random.Random(seed)
    keys = [rng.getrandbits(64) for _ in range(130)]
    searched = []
    for board in boards:
        searched.append(position_key(keys, board.cells, board.turn))
        for move in board.legal_moves():
            after = board.copy()
            after.push(move)
            searched.append(position_key(keys, after.cells, after.turn))
    records = []
    for i in range(200 + len(searched)):
        n = rng.choice([0, 1, 2, 3, 7, 64])
        squares = [
            (rng.randrange(-3, 11), rng.randrange(-3, 11))
            if i % 3 == 0
            else (rng.randrange(8), rng.randrange(8))
            for _ in range(n)
        ]
        value = rng.choice([math.nan, math.inf, -math.inf, rng.uniform(-1e5, 1e5), 0.0, -0.0])
        flag = rng.choice(b"ELUX\0")
        depth = rng.choice([-(2**31), -1, 0, 1, 5, 2**31 - 1])
        key = searched[i - 200] if i >= 200 else rng.getrandbits(64) if i % 10 else i
        records.append(
            struct.pack("<QdBiI", key, value, flag, depth, n)
            + b"".join(struct.pack("<ii", x, y) for x, y in squares)
        )
    records.append(
        records[5][:8] + struct.pack("<dBiI", 1.5, ord("E"), 3, 1) + struct.pack("<ii", 2, 3)
    )
    with open(path, "wb") as f:
        # The file orders keys as black and white for each square in turn.
        ordered = keys[0:128:2] + keys[1:128:2] + keys[128:]
        f.write(b"KSTMI\0\1" + struct.pack("<130Q", *ordered) + struct.pack("<I", len(records)))
        f.write(b"".join(records))


def windows(value):
    return [
        (-math.inf, math.inf),
        (value - 1.0, value + 1.0),
        (value, value),
        (math.nan, math.nan),
        (value + 0.25, math.inf),
        (-math.inf, value - 0.25),
    ]


def worker(depth, game_depth, tmp, target):
    import _kestomi

    if target:
        _kestomi._testing.use_target(target)

    out = []

    def record(result):
        out.append([float(result["val"]).hex(), [list(m) for m in result["moves"]]])

    positions = suite()
    # No table: every key is zero in a fresh process.
    for board, player in positions:
        for d in range(1, depth + 1):
            full = _kestomi.minimax_moves(board, player, d, -math.inf, math.inf)
            record(full)
            for alpha, beta in windows(full["val"])[1:]:
                record(_kestomi.minimax_moves(board, player, d, alpha, beta))

    # Fixed keys; the table grows over the calls and answers later ones.
    key_file(os.path.join(tmp, "keys.bin"), 1)
    _kestomi.init(os.path.join(tmp, "keys.bin"))
    for board, player in positions:
        for d in [1, 3, 2, depth, depth - 1, 1]:
            full = _kestomi.minimax_moves(board, player, d, -math.inf, math.inf)
            record(full)
            for alpha, beta in windows(full["val"])[1:]:
                record(_kestomi.minimax_moves(board, player, d, alpha, beta))
    _kestomi.save(os.path.join(tmp, "searched.bin"))

    # A whole game that keeps its table, as examples/selfplay.py --data does.
    key_file(os.path.join(tmp, "game.bin"), 2)
    _kestomi.init(os.path.join(tmp, "game.bin"))
    board = Board()
    while not board.is_game_over():
        if board.must_pass():
            board.push_pass()
            continue
        result = _kestomi.minimax_moves(board.cells, board.turn, game_depth, -math.inf, math.inf)
        record(result)
        board.push(result["moves"][0])
    _kestomi.save(os.path.join(tmp, "game.bin"))

    # Odd records round-trip, and searches meet them.
    odd_file(os.path.join(tmp, "odd.bin"), 3, suite_boards()[:4])
    _kestomi.init(os.path.join(tmp, "odd.bin"))
    _kestomi.save(os.path.join(tmp, "odd-saved.bin"))
    for board, player in positions[:4]:
        record(_kestomi.minimax_moves(board, player, 3, -math.inf, math.inf))
    _kestomi.save(os.path.join(tmp, "odd-searched.bin"))
    print(json.dumps(out))


def file_contents(path):
    """(header, sorted records) of an AI data file."""
    with open(path, "rb") as f:
        data = f.read()
    header, (count,) = data[:HEADER], struct.unpack_from("<I", data, HEADER - 4)
    records, at = [], HEADER
    for _ in range(count):
        (n,) = struct.unpack_from("<I", data, at + 21)
        records.append(data[at : at + 25 + 8 * n])
        at += 25 + 8 * n
    assert at == len(data), f"{path}: {len(data) - at} bytes after the last record"
    return header, sorted(records)


FILES = ["searched.bin", "game.bin", "odd-saved.bin", "odd-searched.bin"]


def run(module_dir, args, tmp, target=None):
    os.makedirs(tmp)
    # `_kestomi` from `module_dir`; this tree's `_kestomi_rules` behind it, for
    # the rules of the Board that plays the game (an older revision has none).
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([module_dir, args.module_dir]))
    out = subprocess.run(
        [
            sys.executable,
            __file__,
            "--worker",
            "--depth",
            str(args.depth),
            "--game-depth",
            str(args.game_depth),
            "--tmp",
            tmp,
        ]
        + (["--target", target] if target else []),
        env=env,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out), {name: file_contents(os.path.join(tmp, name)) for name in FILES}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--against", metavar="REV", required=False, help="git revision to compare with"
    )
    parser.add_argument(
        "--against-tree", help=argparse.SUPPRESS
    )  # REV already exported (tools/bench)
    parser.add_argument("--depth", type=int, default=6, help="deepest suite search (default 6)")
    parser.add_argument(
        "--game-depth", type=int, default=6, help="search depth of the game (default 6)"
    )
    parser.add_argument("--module-dir", default=os.path.join(CHECKOUT, "build", "release"))
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument(
        "--targets",
        nargs="*",
        metavar="NAME",
        help="run this tree on each copy of its hot code (default: every one the "
        "processor runs), with the test build in --test-module-dir",
    )
    parser.add_argument("--test-module-dir", default=os.path.join(CHECKOUT, "build", "test"))
    parser.add_argument("--tmp", help=argparse.SUPPRESS)
    parser.add_argument("--target", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        return worker(args.depth, args.game_depth, args.tmp, args.target)
    if not args.against:
        parser.error("--against REV is required")

    with tempfile.TemporaryDirectory(prefix="kestomi-compare-") as tmp:
        other = build_revision(args.against, os.path.join(tmp, "build"), args.against_tree)
        theirs, their_files = run(other, args, os.path.join(tmp, "other"))
        if args.targets is None:
            return report(
                args, run(args.module_dir, args, os.path.join(tmp, "this")), theirs, their_files
            )
        targets = args.targets or supported_targets(args.test_module_dir)
        failed = 0
        for target in targets:
            print(f"target {target}:")
            mine = run(args.test_module_dir, args, os.path.join(tmp, target), target)
            failed += report(args, mine, theirs, their_files)
        return 1 if failed else 0


def supported_targets(module_dir):
    out = subprocess.run(
        [sys.executable, "-c", "import _kestomi; print(*_kestomi._testing.supported_targets())"],
        env=dict(os.environ, PYTHONPATH=module_dir),
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return out.split()


def report(args, this_tree, theirs, their_files):
    """Prints how this tree's results and files compare with REV's; 0 if
    they are identical."""
    mine, my_files = this_tree
    same = sum(a == b for a, b in zip(mine, theirs, strict=False))
    print(
        f"results: {same} of {len(theirs)} identical"
        + ("" if len(mine) == len(theirs) else f" (this tree gave {len(mine)})")
    )
    for i, (a, b) in enumerate(zip(mine, theirs, strict=False)):
        if a != b:
            print(f"  first difference, call {i}: this tree {a}, {args.against} {b}")
            break
    ok = same == len(mine) == len(theirs)
    for name in FILES:
        match = my_files[name] == their_files[name]
        ok = ok and match
        print(
            f"{name}: {len(their_files[name][1])} records, "
            f"{'identical up to order' if match else 'DIFFERENT'}"
        )
    print("identical" if ok else "DIFFERENT")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
