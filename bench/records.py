"""Times the board's move rule and the reading of a .wtb database.

    tools/bench bench/records.py [--games N] [--rounds R] [--against REV] [--against-build DIR]

- random games on `Board`: each ply is a `legal_moves()`, a `push` of one of
  them (a pass with `must_pass()`/`push_pass()` where the side has none) and,
  once the game is over, its `pop`; plies a second of CPU, counting moves
  played;
- reading N random games written to a `.wtb` (every move checked, the games
  made `records.Game`s): games a second of CPU.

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


def one_round(games: int, seed: int, wtb: str) -> dict[str, float]:
    """Run in a child whose path holds the package measured."""
    from kestomi import Board, records

    plies, seconds = play_random_games(Board, games // 2, seed)
    started = time.process_time()
    read = list(records.read(wtb))
    read_seconds = time.process_time() - started
    assert len(read) == games and all(game.error is None for game in read)
    return {"plies": plies / seconds, "games": games / read_seconds}


def child(build: str, source: str, games: int, seed: int, wtb: str) -> dict[str, float]:
    code = (
        "import json, sys; sys.path[:0] = sys.argv[1:3]; sys.path.append(sys.argv[3]);"
        "import records as bench;"
        "print(json.dumps(bench.one_round(int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])))"
    )
    out = subprocess.run(
        [sys.executable, "-c", code, build, source, HERE, str(games), str(seed), wtb],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--against", metavar="REV", help="a git revision to compare with")
    parser.add_argument("--against-tree", help=argparse.SUPPRESS)
    parser.add_argument("--against-build", metavar="DIR", help="modules to compare with")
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

    sys.path[:0] = [BUILD, here]
    from kestomi import Board, records

    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    with tempfile.TemporaryDirectory() as directory:
        wtb = os.path.join(directory, "games.wtb")
        records.write(wtb, random_boards(Board, options.games, 1))
        best: dict[str, dict[str, float]] = {name: {} for name in sources}
        for round_number in range(options.rounds):
            for name, (build, source) in sources.items():
                figures = child(build, source, options.games, round_number, wtb)
                for key, value in figures.items():
                    best[name][key] = max(best[name].get(key, 0.0), value)
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(
        f"best of {options.rounds} rounds, {options.games} games read, {options.games // 2} played"
    )
    print(f"{'':>12}{'Board plies/s':>16}{'.wtb games/s':>16}")
    for name, figures in best.items():
        print(f"{name:>12}{figures['plies']:>16,.0f}{figures['games']:>16,.0f}")


if __name__ == "__main__":
    main()
