"""Plays the engine against itself to grow an AI data file, and keeps the games.

    python -m kestomi.selfplay --games N (--depth D | --time S)
        --random-plies K --seed S --data FILE -o GAMES.txt
        [--workers N] [--scheduler ADDRESS] [--max-data-size SIZE]

Each game opens with K random moves, then both sides play the engine's best
move for --depth plies or --time seconds a move (one of the equally best,
drawn at random). Game I draws from a generator seeded with S and I, so a
seed gives the same openings on any number of workers. GAMES.txt gets the
games as transcripts, one a line, in the order of their numbers; a second
run on it while one runs is refused and leaves it as it is.

The games run on --workers local engine workers (default one a core), or
with --scheduler on a running Dask cluster. The workers start from FILE
(a missing FILE starts afresh) and their tables are merged into it at the
end, the deepest entry of each key kept, within --max-data-size (default
64M) of its deepest entries. Ctrl-C or SIGTERM stops the run:
the finished games are written whole and the tables are still merged.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import Final

from kestomi._command import (
    Parser,
    check_data,
    data_size_option,
    non_negative,
    open_held,
    positive_int,
    progress_bar,
    run_command,
    runner,
    search_options,
)

PROG: Final = "python -m kestomi.selfplay"


class InOrder:
    """Writes the games to a file as lines in the order of their numbers, each
    written whole and synced. The file is held by one run alone: a second run
    on it is refused while this one has it open, before it is emptied."""

    def __init__(self, path: str) -> None:
        self.fd = open_held(
            path, os.O_WRONLY, "GAMES names the file of the transcripts", "writing its games into"
        )
        self.next = 0
        self.waiting: dict[int, str] = {}

    def start(self) -> None:
        """Empties the file of an earlier run's games."""
        os.ftruncate(self.fd, 0)

    def add(self, index: int, transcript: str) -> None:
        self.waiting[index] = transcript
        while self.next in self.waiting:
            self._write(self.waiting.pop(self.next))
            self.next += 1

    def _write(self, line: str) -> None:
        data = (line + "\n").encode()
        while data:
            data = data[os.write(self.fd, data) :]
        os.fsync(self.fd)

    def close(self) -> None:
        """Writes the finished games that wait for an unfinished one, too."""
        for index in sorted(self.waiting):
            self._write(self.waiting.pop(index))
        os.close(self.fd)


def main(argv: list[str] | None = None) -> int:
    parser = Parser(prog=PROG, description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", type=positive_int, required=True, metavar="N")
    search_options(parser, None)
    parser.add_argument(
        "--random-plies", type=non_negative, required=True, metavar="K",
        help="random moves that open each game",
    )  # fmt: skip
    parser.add_argument("--seed", type=int, required=True, metavar="S")
    parser.add_argument("--data", required=True, metavar="FILE", help="the AI data file to grow")
    data_size_option(parser)
    parser.add_argument("-o", "--output", required=True, metavar="GAMES", help="transcripts")
    options = parser.parse_args(argv)
    return run_command(PROG, run, options, f"the finished games are in {options.output}")


def run(options: argparse.Namespace) -> int:
    out = InOrder(options.output)  # first: a second run on GAMES touches nothing
    try:
        return play(options, out)
    finally:
        out.close()


def play(options: argparse.Namespace, out: InOrder) -> int:
    from kestomi.runs import runner as _runs  # the engine: not for --help
    from kestomi.runs.jobs import play_game

    data = check_data(PROG, options.data, options.max_data_size)
    work = runner(options, data, PROG)
    jobs = [
        _runs.Job(
            i,
            play_game,
            (
                i,
                options.seed,
                options.random_plies,
                options.depth,
                options.time,
                options.evaluation,
            ),  # fmt: skip
        )
        for i in range(options.games)
    ]
    out.start()
    bar = progress_bar(options.games, 0)
    try:

        def write(index: int, transcript: str) -> None:
            out.add(index, transcript)
            if bar is not None:
                bar.update()

        work.run(jobs, write)
    finally:
        if bar is not None:
            bar.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
