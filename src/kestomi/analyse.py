"""Reviews recorded games move by move.

    python -m kestomi.analyse RECORDS... -o OUT.jsonl [--depth D | --time S]
        [--workers N] [--scheduler ADDRESS] [--data FILE [--max-data-size SIZE]]
        [--plot DIR] [--threshold LOSS] [--player NAME] [--event NAME]
        [--year YEAR] [--players JOU] [--tournaments TRN]

RECORDS are transcript, PGN or GGF files or .wtb databases
(kestomi.records); their games are numbered from 0 across all of them, in
order, damaged ones included (they are named on stderr and skipped).
--player NAME, --event NAME and --year YEAR review only the games of that
player (either side), tournament and year; names match in part and in any
case. A .wtb's names come from WTHOR.JOU and WTHOR.TRN beside it, or from
--players and --tournaments. For every move played,
OUT gets one JSON line:

    game          the game's number
    ply           the move's number in the game, from 1, passes not counted
    side          "black" or "white"
    move          the move played, like "f5"
    best          the exact best moves, as names
    value         the best score: {"value": black's raw value, "exact": true
                  when every line reached the end of the game, "discs":
                  black's final margin when exact (else null), "text": the
                  score in words from the mover's side}
    played_value  the score of the move played, in the same form
    loss          how much worse than the best the move is for its side, in
                  the engine's value units: >= 0, and 0 exactly when the move
                  is among the best
    loss_discs    the discs the move gives away when both scores are exact
                  (a final count each), else null
    depth         the depth searched

Each move's position is searched to --depth (default 8), or for --time
seconds; every legal move gets its value. The run can be resumed: run it
again with the same OUT and it goes on where the last one stopped, also
after kill -9, and never writes a move twice. Lines are appended whole, in
the order the moves finish. After the lines, a summary for each game and
side goes to stdout: the average loss of the moves valued by estimates, the
discs given away where both scores are exact, and the moves that lost more
than --threshold (default 10, in the engine's value units; a move that turns
a win into anything less always does). --plot DIR draws each game's values
over its moves into DIR/game-N.png.

The searches run on --workers local engine workers (default one a core), or
with --scheduler on the workers of a running Dask cluster. With --data, the
workers start from that AI data file and their tables are merged back into
it at the end (the deepest entry of each key kept), also after Ctrl-C; the
file is kept within --max-data-size (default 64M), its deepest entries kept.
One run at a time reviews into an OUT: a second is refused while the first
runs.
"""

from __future__ import annotations

import argparse
import fcntl
import json
import math
import os
import stat
import sys
import time
from collections import defaultdict
from collections.abc import Callable
from typing import Final

from . import _runs, records
from ._command import (
    BadInput,
    Parser,
    check_data,
    data_size_option,
    number_above,
    progress_bar,
    run_command,
    runner,
    search_options,
)
from ._jobs import Line, analyse_game
from ._score import Score
from ._squares import BLACK, SIDE_NAMES, WHITE, Square, parse_square, square_name

PROG: Final = "python -m kestomi.analyse"
FIELDS: Final = (
    "game",
    "ply",
    "side",
    "move",
    "best",
    "value",
    "played_value",
    "loss",
    "loss_discs",
    "depth",
)
DEFAULT_DEPTH: Final = 8
DEFAULT_THRESHOLD: Final = 10.0
SYNC_EVERY: Final = 1.0  # seconds
SYMLOG_FROM: Final = 100.0  # the plot turns logarithmic beyond this value

# ---- the output file -------------------------------------------------------------


class Output:
    """OUT, held by one run alone: a second run on it is refused while this
    one has it open (a lock on the file). Lines are appended whole, each with
    one write, so that a run killed at any moment leaves whole lines: what
    was written is the kernel's to keep. The file is synced at most every
    SYNC_EVERY seconds and at the end, since a sync takes milliseconds,
    longer than a shallow search; a crash of the machine loses at most the
    lines since the last sync, and a resumed run does them again."""

    def __init__(self, path: str) -> None:
        self.path = path
        try:
            if not stat.S_ISREG(os.stat(path).st_mode):
                raise BadInput(f"{path}: not a regular file; OUT names the file of the lines")
        except FileNotFoundError:
            pass
        except OSError as error:
            raise BadInput(f"{path}: {error.strerror}") from None
        self.created = not os.path.lexists(path)
        try:
            self.fd = os.open(path, os.O_RDWR | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o666)
        except OSError as error:
            raise BadInput(f"{path}: {error.strerror}") from None
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(self.fd)
            raise BadInput(
                f"{path}: another run is reviewing into it; wait for it to end, or give another -o"
            ) from None
        self.synced = time.monotonic()

    def read(self, games: dict[int, tuple[Square, ...]]) -> dict[tuple[int, int], Line]:
        """The lines a run has written, by (game, ply). A last line cut short by
        a killed run is cut off the file; lines that do not fit the games, or
        a move that is there twice, are bad input."""
        chunks = []
        os.lseek(self.fd, 0, os.SEEK_SET)
        while chunk := os.read(self.fd, 1 << 20):
            chunks.append(chunk)
        content = b"".join(chunks)
        whole = content.rfind(b"\n") + 1
        if whole < len(content):
            os.ftruncate(self.fd, whole)
            os.fsync(self.fd)
        lines: dict[tuple[int, int], Line] = {}
        first: dict[tuple[int, int], int] = {}
        where = f"{self.path} line"
        for number, raw in enumerate(content[:whole].splitlines(), 1):
            line = _parsed(raw)
            if line is None:
                raise BadInput(f"{where} {number}: not a line of {PROG}'s output")
            key = (line["game"], line["ply"])
            moves = games.get(line["game"])
            if moves is None or not 1 <= line["ply"] <= len(moves):
                raise BadInput(
                    f"{where} {number}: game {line['game']} has no move {line['ply']} in "
                    "these records; OUT belongs to other records"
                )
            if parse_square(line["move"]) != moves[line["ply"] - 1]:
                raise BadInput(
                    f"{where} {number}: game {line['game']} move {line['ply']} is "
                    f"{line['move']} there and {square_name(moves[line['ply'] - 1])} in these "
                    "records; OUT belongs to other records"
                )
            if key in lines:
                raise BadInput(
                    f"{where} {number}: game {key[0]} move {key[1]} is there twice (also on "
                    f"line {first[key]}), as two runs at once write it; keep one line a move, "
                    "or review into another -o"
                )
            lines[key] = line
            first[key] = number
        return lines

    def write(self, line: Line) -> None:
        data = (json.dumps(line) + "\n").encode()
        try:
            while data:  # one write, short only when the disk is full
                data = data[os.write(self.fd, data) :]
            if time.monotonic() - self.synced >= SYNC_EVERY:
                os.fsync(self.fd)
                self.synced = time.monotonic()
        except OSError as error:
            raise self._failed(error) from None

    def close(self) -> None:
        """Syncs and closes OUT; one this run made and wrote nothing into goes."""
        try:
            if self.created and os.fstat(self.fd).st_size == 0:
                os.unlink(self.path)
            os.fsync(self.fd)
        except OSError as error:
            raise self._failed(error) from None
        finally:
            os.close(self.fd)

    def _failed(self, error: OSError) -> OSError:
        return type(error)(
            error.errno,
            f"{error.strerror}; the whole lines before are kept: run again with the same -o "
            "to go on",
            self.path,
        )


def _parsed(raw: bytes) -> Line | None:
    """The line `raw` holds, or None if it is not one of the output's lines."""
    try:
        line = json.loads(raw)
    except ValueError, RecursionError:
        return None
    if not isinstance(line, dict) or tuple(line) != FIELDS:
        return None
    if not all(type(line[k]) is int and line[k] >= 0 for k in ("game", "ply", "depth")):
        return None
    if line["side"] not in SIDE_NAMES.values() or not isinstance(line["best"], list):
        return None
    if not _is_number(line["loss"]):
        return None
    loss_discs = line["loss_discs"]
    if loss_discs is not None and type(loss_discs) is not int:
        return None
    try:
        Score.from_json(line["value"])
        Score.from_json(line["played_value"])
    except ValueError, TypeError, KeyError:
        return None
    try:
        for square in (line["move"], *line["best"]):
            parse_square(square)
    except ValueError, TypeError:
        return None
    return line


def _is_number(value: object) -> bool:
    return type(value) in (int, float) and math.isfinite(value)  # type: ignore[arg-type]


# ---- the summary and the plots ---------------------------------------------------


def summary(lines: dict[tuple[int, int], Line], threshold: float) -> str:
    by_side: dict[tuple[int, str], list[Line]] = defaultdict(list)
    for key in sorted(lines):
        line = lines[key]
        by_side[line["game"], line["side"]].append(line)
    out = []
    for (game, side), moves in sorted(by_side.items()):
        estimated = [m["loss"] for m in moves if _both_estimates(m)]
        exact = [m["loss_discs"] for m in moves if m["loss_discs"] is not None]
        average = f"{sum(estimated) / len(estimated):.2f}" if estimated else "-"
        discs = sum(exact)
        bad = [f"{m['ply']} {m['move']} ({loss_words(m)})" for m in moves if m["loss"] > threshold]
        out.append(
            f"game {game} {side}: {len(moves)} moves, average loss {average} over "
            f"{len(estimated)} estimated, {discs} disc{'' if discs == 1 else 's'} given away "
            f"in {len(exact)} exact; lost more than {threshold:g}: "
            f"{', '.join(bad) if bad else 'none'}"
        )
    return "\n".join(out)


def _both_estimates(line: Line) -> bool:
    """Neither score of the line is a finished game's count or a proven win."""
    return all(
        Score.from_json(line[k]).winner() is None and not line[k]["exact"]
        for k in ("value", "played_value")
    )


def loss_words(line: Line) -> str:
    """A move's loss for a person: discs where both scores are exact, the
    estimate's units where both are estimates, else the two scores."""
    if line["loss_discs"] is not None:
        discs = line["loss_discs"]
        return f"{discs} disc{'' if discs == 1 else 's'}"
    if _both_estimates(line):
        return f"{line['loss']:.2f}"
    side = BLACK if line["side"] == SIDE_NAMES[BLACK] else WHITE
    best, played = (Score.from_json(line[k]).pov(side) for k in ("value", "played_value"))
    return f"from {best} to {played}"


def plot(lines: dict[tuple[int, int], Line], directory: str, threshold: float) -> list[str]:
    """One PNG a game: the best value and the played move's value over the
    moves, seen from black, the moves that lost more than `threshold` marked."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    os.makedirs(directory, exist_ok=True)
    by_game: dict[int, list[Line]] = defaultdict(list)
    for key in sorted(lines):
        by_game[key[0]].append(lines[key])
    written = []
    for game, moves in sorted(by_game.items()):
        figure, axes = pyplot.subplots(figsize=(9, 4.5), layout="constrained")
        plies = [m["ply"] for m in moves]
        axes.plot(plies, [m["value"]["value"] for m in moves], color="tab:blue", label="best value")
        axes.plot(
            plies, [m["played_value"]["value"] for m in moves], color="tab:orange", lw=1, ls="--",
            label="value of the move played",
        )  # fmt: skip
        for side, colour in (("black", "black"), ("white", "tab:red")):
            bad = [m for m in moves if m["side"] == side and m["loss"] > threshold]
            if not bad:
                continue
            axes.scatter(
                [m["ply"] for m in bad], [m["played_value"]["value"] for m in bad], color=colour,
                zorder=3, s=24, label=f"{side} lost more than {threshold:g}",
            )  # fmt: skip
        axes.axhline(0, color="grey", lw=0.6)
        # Won and lost endings score far beyond the middle game's values; a
        # game reviewed without them reads best on a plain scale.
        if max(abs(m[k]["value"]) for m in moves for k in ("value", "played_value")) > SYMLOG_FROM:
            axes.set_yscale("symlog", linthresh=SYMLOG_FROM)
        axes.set_xlabel("move")
        axes.set_ylabel("value, seen from black (> 0: black ahead)")
        # Near the end a search reaches no deeper than the moves left.
        axes.set_title(f"game {game}: searched up to depth {max(m['depth'] for m in moves)}")
        axes.set_xlim(0.5, max(plies) + 0.5)
        axes.grid(alpha=0.3)
        axes.legend(fontsize="small", loc="best")
        path = os.path.join(directory, f"game-{game}.png")
        figure.savefig(path, dpi=100)
        pyplot.close(figure)
        written.append(path)
    return written


# ---- the command ---------------------------------------------------------------


def main(argv: list[str] | None = None) -> int:
    parser = Parser(prog=PROG, description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "records", nargs="+", metavar="RECORDS", help="transcript, .pgn, .ggf or .wtb files"
    )
    parser.add_argument("-o", "--output", required=True, metavar="OUT", help="the JSON lines")
    search_options(parser, DEFAULT_DEPTH)
    parser.add_argument("--data", metavar="FILE", help="the AI data file to start from and grow")
    data_size_option(parser)
    parser.add_argument("--plot", metavar="DIR", help="write a PNG a game into DIR")
    parser.add_argument(
        "--threshold", type=number_above(0, or_equal=True), default=DEFAULT_THRESHOLD,
        help=f"the loss above which the summary names a move (default {DEFAULT_THRESHOLD:g})",
    )  # fmt: skip
    parser.add_argument("--player", metavar="NAME", help="only the games of this player")
    parser.add_argument("--event", metavar="NAME", help="only the games of this tournament")
    parser.add_argument("--year", type=int, metavar="YEAR", help="only the games of this year")
    parser.add_argument("--players", metavar="JOU", help="a .wtb's players' names file")
    parser.add_argument("--tournaments", metavar="TRN", help="a .wtb's tournaments' names file")
    options = parser.parse_args(argv)
    if options.depth is None and options.time is None:
        options.depth = DEFAULT_DEPTH
    return run_command(PROG, run, options, "run it again with the same -o to go on")


def read_games(
    paths: list[str],
    wanted: Callable[[records.Game], bool] = lambda game: True,
    names: dict[str, str | None] | None = None,
) -> dict[int, tuple[Square, ...]]:
    """The moves of the sound games `wanted` of `paths`, by number; `names`
    the names files of a .wtb (`players`, `tournaments`) when not beside it."""
    games: dict[int, tuple[Square, ...]] = {}
    number = 0
    for path in paths:
        try:
            for game in records.read(path, **(names or {})):
                if game.error:
                    print(f"{PROG}: skipped: {game.error}", file=sys.stderr)
                elif wanted(game):
                    games[number] = game.moves
                number += 1
        except (OSError, records.RecordFileError) as error:
            if isinstance(error, OSError):  # the file, or a names file beside it
                raise BadInput(f"{error.filename or path}: {error.strerror}") from None
            raise BadInput(str(error)) from None
    return games


def run(options: argparse.Namespace) -> int:
    if options.plot is not None:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise BadInput(
                "--plot needs matplotlib (the analyse extra: pip install 'kestomi[analyse]', "
                "or Debian's python3-matplotlib)"
            ) from None
    games = read_games(
        options.records,
        lambda game: records.matches(
            game, player=options.player, event=options.event, year=options.year
        ),
        {"players": options.players, "tournaments": options.tournaments},
    )
    if not games and (options.player, options.event, options.year) != (None, None, None):
        raise BadInput("no game of RECORDS is of the --player, --event and --year asked for")
    out = Output(options.output)
    try:
        lines = out.read(games)
        data = check_data(options.data)
        todo = {
            game: frozenset(ply for ply in range(1, len(moves) + 1) if (game, ply) not in lines)
            for game, moves in games.items()
        }
        jobs = [
            _runs.Job(game, analyse_game, (game, games[game], plies, options.depth, options.time))
            # The longest first, so that the last jobs to finish are short ones.
            for game, plies in sorted(todo.items(), key=lambda item: -len(item[1]))
            if plies
        ]
        total = sum(len(m) for m in games.values())
        work = runner(options, data) if jobs else None
        bar = progress_bar(total, total - sum(map(len, todo.values())))

        def write(game: int, line: Line) -> None:
            out.write(line)
            lines[game, line["ply"]] = line
            if bar is not None:
                bar.update()

        try:
            if work is not None:
                work.run(jobs, write)
        finally:
            if bar is not None:
                bar.close()
    finally:
        out.close()
    print(summary(lines, options.threshold))
    if options.plot is not None:
        plot(lines, options.plot, options.threshold)
    return 0


if __name__ == "__main__":
    sys.exit(main())
