"""A player's year reviewed as the documentation's one command does it: the
time of the whole review, and of its pages after the last move's line.

    tools/bench bench/year.py --archive ARCHIVE.txt.xz [--games 69] [--workers 4]
        [--plot] [--keep DIR]

Makes a year of the federation's files, WTH_2009.wtb with WTHOR.JOU and
WTHOR.TRN beside it, from --games real archive games (consecutive lines,
ahead of the held-out part that bench/mistakes.py measures on), one player
in every game, black and white in turn, against twelve opponents in three
tournaments; then runs

    python -m kestomi.analyse WTH_2009.wtb -o me.jsonl --player "Hobo Jean" --report report

with --workers (and --plot plots with --plot), and prints the wall time,
the moves reviewed, the time from the bar's end (the last line) to the
exit, the pages' (and plots') share of the whole, and the load average.
--keep DIR leaves the files and the pages in DIR.
"""

import argparse
import lzma
import os
import subprocess
import sys
import tempfile
import threading
import time

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(CHECKOUT, "build", "release"), os.path.join(CHECKOUT, "src")]

from kestomi import records  # noqa: E402
from kestomi.game.squares import parse_square  # noqa: E402

PLAYER = "Hobo Jean"
OPPONENTS = [
    "Levy Ben", "Levy Ron", "Mardi Anne", "Okada Ken", "Brun Paul", "Sato Mai",
    "Kim Lee", "Roux Eva", "Vidal Luc", "Moreau Ines", "Park Jin", "Noel Rose",
]  # fmt: skip
EVENTS = ["Paris Open 2009", "Club Championship 2009", "Grand Prix Lyon 2009"]
FIRST_LINE = 80_001  # well before the last 10,000 lines, which bench/mistakes.py holds out


def make_year(archive: str, count: int, directory: str) -> str:
    with lzma.open(archive, "rt") as stream:
        lines = stream.read().splitlines()[FIRST_LINE - 1 : FIRST_LINE - 1 + count]
    games = []
    for n, line in enumerate(lines):
        score, moves = line.split()
        black_discs = int(score.split("-")[0])
        squares = tuple(parse_square(moves[i : i + 2]) for i in range(0, len(moves), 2))
        opponent = OPPONENTS[n % len(OPPONENTS)]
        black, white = (PLAYER, opponent) if n % 2 == 0 else (opponent, PLAYER)
        games.append(
            records.Game(
                moves=squares,
                black_name=black,
                white_name=white,
                black_discs=black_discs,
                event=EVENTS[n * len(EVENTS) // count],
                date="2009",
            )  # fmt: skip
        )
    path = os.path.join(directory, "WTH_2009.wtb")
    records.write_wthor(path, games)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--archive", required=True)
    parser.add_argument("--games", type=int, default=69)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--plot", action="store_true", help="draw the plots too")
    parser.add_argument("--keep")
    args = parser.parse_args()
    directory = args.keep or tempfile.mkdtemp(prefix="kestomi-year-")
    os.makedirs(directory, exist_ok=True)
    make_year(args.archive, args.games, directory)
    out = os.path.join(directory, "me.jsonl")
    if os.path.exists(out):
        os.remove(out)
    command = [
        sys.executable, "-m", "kestomi.analyse", "WTH_2009.wtb", "-o", "me.jsonl",
        "--player", PLAYER, "--report", "report", "--workers", str(args.workers),
    ]  # fmt: skip
    if args.plot:
        command += ["--plot", "plots"]
    print(
        f"load average {os.getloadavg()[0]:.2f} at the start; {' '.join(command[1:])}", flush=True
    )
    last_line = [time.monotonic()]
    started = time.monotonic()
    process = subprocess.Popen(
        command, cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )  # fmt: skip

    def watch() -> None:  # when OUT last grew: the last move's line
        size = -1
        while process.poll() is None:
            now = os.path.getsize(out) if os.path.exists(out) else 0
            if now != size:
                size, last_line[0] = now, time.monotonic()
            time.sleep(0.05)

    watcher = threading.Thread(target=watch)
    watcher.start()
    status = process.wait()
    ended = time.monotonic()
    watcher.join()
    with open(out) as stream:
        moves = sum(1 for _ in stream)
    whole, after = ended - started, ended - last_line[0]
    written = "pages and plots" if args.plot else "pages"
    print(
        f"status {status}: {args.games} games, {moves} moves of {PLAYER}'s reviewed in "
        f"{whole:.1f} s on {args.workers} workers; {written} and the rest after the last line "
        f"{after:.1f} s ({after / whole:.1%} of the whole); load average "
        f"{os.getloadavg()[0]:.2f} at the end"
    )
    if args.keep:
        print(f"the files and pages are in {directory}")


if __name__ == "__main__":
    main()
