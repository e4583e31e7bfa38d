"""Times the board's move rule and the reading of a .wtb database.

    tools/bench bench/records.py [--games N] [--rounds R] [--against REV] [--against-build DIR]
    tools/bench bench/records.py --fields [--sizes N,N,...] [--against REV] [--timeout S]

- random games on `Board`: each ply is a `legal_moves()`, a `push` of one of
  them (a pass with `must_pass()`/`push_pass()` where the side has none) and,
  once the game is over, its `pop`; plies a second of CPU, counting moves
  played;
- reading N random games written to a `.wtb`, a `.pgn` and a `.ggf` (every
  move checked, the games made `records.Game`s): games a second of CPU.

With --fields, instead: the reading of a record with one long field, for each
reader (a PGN header, a PGN comment, a line of PGN annotations, a GGF name, a
GGF move field of `;`, a transcript line) at each size (default 10^5, 10^6 and 10^7 characters): CPU
seconds and nanoseconds a character, which stay level where the reading is
linear in its input. A reading past --timeout seconds (default 120) is
stopped and shown as such.

Each round runs in a process of its own. With --against REV the package of
that revision (on this tree's modules, which it leaves alone) runs beside
this tree's, the rounds alternating; with --against-build DIR this tree's
package on the modules built in DIR (say, a copy of build/release from
before a change to the module) runs beside it likewise. The best round of
each is printed, the machine's load beside it.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)
BUILD = os.path.join(CHECKOUT, "build", "release")


def play_random_games(board_type, games: int, seed: int) -> tuple[int, float]:
    """Moves played and the CPU seconds that `games` random games took, each
    taken back to the start after its end."""
    rng = random.Random(seed)
    picks = [rng.randrange(1 << 30) for _ in range(1 << 16)]
    mask = len(picks) - 1
    plies = 0
    started = time.process_time()
    for _ in range(games):
        board = board_type()
        while True:
            legal = board.legal_moves()
            if legal:
                board.push(legal[picks[plies & mask] % len(legal)])
                plies += 1
            elif board.must_pass():
                board.push_pass()
            else:
                break
        for _ in board.move_stack:
            board.pop()
    return plies, time.process_time() - started


def random_boards(board_type, games: int, seed: int) -> list:
    rng = random.Random(seed)
    boards = []
    for _ in range(games):
        board = board_type()
        while not board.is_game_over():
            if board.must_pass():
                board.push_pass()
            else:
                board.push(rng.choice(board.legal_moves()))
        boards.append(board)
    return boards


FORMATS = (".wtb", ".pgn", ".ggf")


def one_round(games: int, seed: int, files: str) -> dict[str, float]:
    """Run in a child whose path holds the package measured; `files` is the
    stem of the record files, one a format."""
    from kestomi import Board, records

    plies, seconds = play_random_games(Board, games // 2, seed)
    figures = {"plies": plies / seconds}
    for suffix in FORMATS:
        started = time.process_time()
        read = list(records.read(files + suffix))
        read_seconds = time.process_time() - started
        assert len(read) == games and all(game.error is None for game in read)
        figures[suffix] = games / read_seconds
    return figures


def child(build: str, source: str, games: int, seed: int, files: str) -> dict[str, float]:
    code = (
        "import json, sys; sys.path[:0] = sys.argv[1:3]; sys.path.append(sys.argv[3]);"
        "import records as bench;"
        "print(json.dumps(bench.one_round(int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])))"
    )
    out = subprocess.run(
        [sys.executable, "-c", code, build, source, HERE, str(games), str(seed), files],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out)


# A record with one field of `n` characters, by the reader and field: its
# file name and text. Each is one game that reads without damage but for
# the move field of `;`, which is named as no square.
LONG_FIELDS = {
    "PGN header": ("long.pgn", lambda n: f'[Event "{"x" * n}"]\n1. F5 D6\n\n'),
    "PGN comment": ("long.pgn", lambda n: f"1. F5 {{{'x' * n}}} D6\n\n"),
    # A token every third character, none of them damage: the most work a character.
    "PGN annotations": ("long.pgn", lambda n: "1. F5 " + "$1 " * (n // 3) + "D6\n\n"),
    "GGF name": ("long.ggf", lambda n: f"(;GM[Othello]PB[{'x' * n}]B[f5]W[d6];)\n"),
    "GGF move field": ("long.ggf", lambda n: f"(;GM[Othello]B[f5{';' * n}]W[d6];)\n"),
    "transcript": ("long.txt", lambda n: "f5d6" + " " * n + "c3\n"),
}


def read_seconds(path: str) -> float:
    """Run in a child whose path holds the package measured."""
    from kestomi import records

    started = time.process_time()
    games = list(records.read(path))
    seconds = time.process_time() - started
    assert len(games) == 1, f"{path}: {len(games)} games"
    return seconds


def field_child(source: str, path: str, timeout: float) -> float | None:
    """The CPU seconds of one reading, or None when it passed `timeout`."""
    code = (
        "import sys; sys.path[:0] = sys.argv[1:3]; sys.path.append(sys.argv[3]);"
        "import records as bench; print(bench.read_seconds(sys.argv[4]))"
    )
    try:
        out = subprocess.run(
            [sys.executable, "-c", code, BUILD, source, HERE, path],
            check=True,
            capture_output=True,
            text=True,
            timeout=timeout,
        ).stdout
    except subprocess.TimeoutExpired:
        return None
    return float(out)


def long_fields(sources: dict[str, str], sizes: list[int], timeout: float) -> None:
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"{'reading':>16}{'characters':>12}" + "".join(f"{n:>24}" for n in sources))
    print(f"{'':>28}" + f"{'s':>12}{'ns/char':>12}" * len(sources))
    with tempfile.TemporaryDirectory() as directory:
        for field, (file_name, text) in LONG_FIELDS.items():
            for size in sizes:
                path = os.path.join(directory, file_name)
                with open(path, "w") as stream:
                    stream.write(text(size))
                row = f"{field:>16}{size:>12,}"
                for source in sources.values():
                    seconds = field_child(source, path, timeout)
                    if seconds is None:
                        row += f"{'> ' + str(timeout):>12}{'':>12}"
                    else:
                        row += f"{seconds:>12.3f}{seconds / size * 1e9:>12.1f}"
                print(row, flush=True)
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--against", metavar="REV", help="a git revision to compare with")
    parser.add_argument("--against-tree", help=argparse.SUPPRESS)
    parser.add_argument("--against-build", metavar="DIR", help="modules to compare with")
    parser.add_argument("--fields", action="store_true", help="time records with long fields")
    parser.add_argument("--sizes", default="100000,1000000,10000000", help="with --fields")
    parser.add_argument("--timeout", type=float, default=120.0, help="with --fields")
    options = parser.parse_args()
    here = os.path.join(CHECKOUT, "src")
    sources = {"this tree": (BUILD, here)}  # name: (modules, package)
    if options.against:
        sources[options.against] = (BUILD, os.path.join(options.against_tree, "src"))
    if options.against_build:
        sources[os.path.basename(os.path.normpath(options.against_build))] = (
            options.against_build,
            here,
        )

    if options.fields:
        sizes = [int(n) for n in options.sizes.split(",")]
        long_fields({n: source for n, (_, source) in sources.items()}, sizes, options.timeout)
        return

    sys.path[:0] = [BUILD, here]
    from kestomi import Board, records

    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    with tempfile.TemporaryDirectory() as directory:
        files = os.path.join(directory, "games")
        boards = random_boards(Board, options.games, 1)
        for suffix in FORMATS:
            records.write(files + suffix, boards)
        best: dict[str, dict[str, float]] = {name: {} for name in sources}
        for round_number in range(options.rounds):
            for name, (build, source) in sources.items():
                figures = child(build, source, options.games, round_number, files)
                for key, value in figures.items():
                    best[name][key] = max(best[name].get(key, 0.0), value)
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(
        f"best of {options.rounds} rounds, {options.games} games read, {options.games // 2} played"
    )
    print(f"{'':>16}{'Board plies/s':>16}" + "".join(f"{s + ' games/s':>16}" for s in FORMATS))
    for name, figures in best.items():
        columns = [figures["plies"], *(figures[suffix] for suffix in FORMATS)]
        print(f"{name:>16}" + "".join(f"{value:>16,.0f}" for value in columns))


if __name__ == "__main__":
    main()
