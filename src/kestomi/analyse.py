"""Reviews recorded games move by move.

    python -m kestomi.analyse RECORDS... -o OUT.jsonl [--depth D | --time S]
        [--workers N] [--scheduler ADDRESS] [--data FILE] [--plot DIR]
        [--threshold LOSS]

RECORDS are transcript files or .wtb databases (kestomi.records); their
games are numbered from 0 across all of them, in order, damaged ones
included (they are named on stderr and skipped). For every move played,
OUT gets one JSON line:

    game          the game's number
    ply           the move's number in the game, from 1, passes not counted
    side          "black" or "white"
    move          the move played, like "f5"
    best          the exact best moves, as names
    value         the best value, seen from black
    played_value  the value of the move played, seen from black
    loss          how much worse than the best the move is for its side: >= 0,
                  and 0 exactly when the move is among the best
    depth         the depth searched

Each move's position is searched to --depth (default 8), or for --time
seconds; every legal move gets its value. The run can be resumed: run it
again with the same OUT and it goes on where the last one stopped, also
after kill -9, and never writes a move twice. Lines are appended whole, in
the order the moves finish. After the lines, a summary for each game and
side goes to stdout: the average loss and the moves that lost more than
--threshold (default 10, in the engine's value units). --plot DIR draws each
game's values over its moves into DIR/game-N.png.

The searches run on --workers local engine workers (default one a core), or
with --scheduler on the workers of a running Dask cluster. With --data, the
workers start from that AI data file and their tables are merged back into
it at the end (the deepest entry of each key kept).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import shutil
import sys
import time
from collections import defaultdict
from collections.abc import Callable, Iterator
from typing import Any, Final

from . import _runs, records
from ._board import Board
from ._signals import terminate_as_interrupt
from ._squares import BLACK, SIDE_NAMES, Square, parse_square, square_name
from .aidata import BadInput, Parser, non_negative

PROG: Final = "python -m kestomi.analyse"
FIELDS: Final = ("game", "ply", "side", "move", "best", "value", "played_value", "loss", "depth")
DEFAULT_DEPTH: Final = 8
DEFAULT_THRESHOLD: Final = 10.0
SYNC_EVERY: Final = 1.0  # seconds
SYMLOG_FROM: Final = 100.0  # the plot turns logarithmic beyond this value

type Line = dict[str, Any]
"""A move's line of the output, the fields in the order of FIELDS."""


# ---- one game on a worker ------------------------------------------------------


def move_line(game: int, ply: int, board: Board, move: Square, values: Any) -> Line:
    """The line of `move`, played by the side to move on `board`, from the
    analysis `values` of that position (legal move -> value, seen from black)."""
    mover = board.turn
    pick = max if mover == BLACK else min
    value = pick(values.values())
    played = values[move]
    return {
        "game": game,
        "ply": ply,
        "side": SIDE_NAMES[mover],
        "move": square_name(move),
        "best": [square_name(m) for m, v in values.items() if v == value],
        "value": value,
        "played_value": played,
        "loss": value - played if mover == BLACK else played - value,
        "depth": values.depth,
    }


def analyse_game(
    searcher: Any,
    game: int,
    moves: tuple[Square, ...],
    plies: frozenset[int],
    depth: int | None,
    seconds: float | None,
) -> Iterator[Line]:
    """The lines of the game's moves whose numbers are in `plies`."""
    from ._service import Limit

    limit = Limit(depth=depth, time=seconds)
    board = Board()
    for ply, move in enumerate(moves, 1):
        if board.must_pass():
            board.push_pass()
        if ply in plies:
            yield move_line(game, ply, board, move, searcher.analyse(board, limit))
        board.push(move)


# ---- the output file -------------------------------------------------------------


def read_output(path: str, games: dict[int, tuple[Square, ...]]) -> dict[tuple[int, int], Line]:
    """The lines a run has written to `path`, by (game, ply). A last line cut
    short by a killed run is cut off the file; lines that do not fit the
    games are bad input."""
    try:
        stream = open(path, "r+b")
    except FileNotFoundError:
        return {}
    except OSError as error:
        raise BadInput(f"{path}: {error.strerror}") from None
    lines: dict[tuple[int, int], Line] = {}
    with stream:
        content = stream.read()
        whole = content.rfind(b"\n") + 1
        if whole < len(content):
            stream.truncate(whole)
            os.fsync(stream.fileno())
        for number, raw in enumerate(content[:whole].splitlines(), 1):
            line = _parsed(raw)
            if line is None:
                raise BadInput(f"{path} line {number}: not a line of {PROG}'s output")
            key = (line["game"], line["ply"])
            moves = games.get(line["game"])
            if moves is None or not 1 <= line["ply"] <= len(moves):
                raise BadInput(
                    f"{path} line {number}: game {line['game']} has no move {line['ply']} in "
                    "these records; OUT belongs to other records"
                )
            if parse_square(line["move"]) != moves[line["ply"] - 1]:
                raise BadInput(
                    f"{path} line {number}: game {line['game']} move {line['ply']} is "
                    f"{line['move']} there and {square_name(moves[line['ply'] - 1])} in these "
                    "records; OUT belongs to other records"
                )
            lines[key] = line
    return lines


def _parsed(raw: bytes) -> Line | None:
    try:
        line = json.loads(raw)
        if not isinstance(line, dict) or tuple(line) != FIELDS:
            return None
        if not all(isinstance(line[k], int) for k in ("game", "ply", "depth")):
            return None
        parse_square(line["move"])
        return line
    except ValueError:
        return None


class Appender:
    """Appends whole lines to the output, each with one write, so that a run
    killed at any moment leaves whole lines: what was written is the
    kernel's to keep. The file is synced at most every SYNC_EVERY seconds
    and at the end, since a sync takes milliseconds, longer than a shallow
    search; a crash of the machine loses at most the lines since the last
    sync, and a resumed run does them again."""

    def __init__(self, path: str) -> None:
        self.fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
        self.synced = time.monotonic()

    def write(self, line: Line) -> None:
        data = (json.dumps(line) + "\n").encode()
        while data:  # one write, short only when the disk is full
            data = data[os.write(self.fd, data) :]
        if time.monotonic() - self.synced >= SYNC_EVERY:
            os.fsync(self.fd)
            self.synced = time.monotonic()

    def close(self) -> None:
        try:
            os.fsync(self.fd)
        finally:
            os.close(self.fd)


# ---- the summary and the plots ---------------------------------------------------


def summary(lines: dict[tuple[int, int], Line], threshold: float) -> str:
    by_side: dict[tuple[int, str], list[Line]] = defaultdict(list)
    for key in sorted(lines):
        line = lines[key]
        by_side[line["game"], line["side"]].append(line)
    out = []
    for (game, side), moves in sorted(by_side.items()):
        average = sum(m["loss"] for m in moves) / len(moves)
        bad = [f"{m['ply']} {m['move']} ({m['loss']:.2f})" for m in moves if m["loss"] > threshold]
        out.append(
            f"game {game} {side}: {len(moves)} moves, average loss {average:.2f}; "
            f"lost more than {threshold:g}: {', '.join(bad) if bad else 'none'}"
        )
    return "\n".join(out)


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
        axes.plot(plies, [m["value"] for m in moves], color="tab:blue", label="best value")
        axes.plot(
            plies, [m["played_value"] for m in moves], color="tab:orange", lw=1, ls="--",
            label="value of the move played",
        )  # fmt: skip
        for side, colour in (("black", "black"), ("white", "tab:red")):
            bad = [m for m in moves if m["side"] == side and m["loss"] > threshold]
            if not bad:
                continue
            axes.scatter(
                [m["ply"] for m in bad], [m["played_value"] for m in bad], color=colour,
                zorder=3, s=24, label=f"{side} lost more than {threshold:g}",
            )  # fmt: skip
        axes.axhline(0, color="grey", lw=0.6)
        # Won and lost endings score far beyond the middle game's values; a
        # game reviewed without them reads best on a plain scale.
        if max(abs(m[k]) for m in moves for k in ("value", "played_value")) > SYMLOG_FROM:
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


def positive_int(text: str) -> int:
    number = non_negative(text)
    if number < 1:
        raise argparse.ArgumentTypeError(f"expected a number of 1 or more, got {number}")
    return number


def number_above(low: float, *, or_equal: bool = False) -> Callable[[str], float]:
    """An argument type: a finite number above `low` (or equal to it)."""
    wanted = f"{'of' if or_equal else 'above'} {low:g}{' or more' if or_equal else ''}"

    def parse(text: str) -> float:
        try:
            number = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None
        if not (low <= number if or_equal else low < number) or number == math.inf:
            raise argparse.ArgumentTypeError(f"expected a number {wanted}, got {text}")
        return number

    return parse


def search_options(parser: argparse.ArgumentParser, default_depth: int | None) -> None:
    """--depth/--time, --workers, --scheduler and --data, as both tools take them."""
    limit = parser.add_mutually_exclusive_group(required=default_depth is None)
    default = f" (default {default_depth})" if default_depth else ""
    limit.add_argument("--depth", type=positive_int, help=f"search depth in plies{default}")
    limit.add_argument("--time", type=number_above(0), metavar="S", help="seconds a search")
    parser.add_argument(
        "--workers", type=positive_int, help="local engine workers (default: one a core)"
    )
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler to run on")


def runner(options: argparse.Namespace, data: str | None) -> Any:
    """The local engines or the Dask cluster the options ask for."""
    if options.scheduler is not None:
        if options.workers is not None:
            raise BadInput("--workers is for local runs; a cluster runs on its own workers")
        try:
            return _runs.DaskRunner(_runs.connect(options.scheduler), data)
        except _runs.RunError as error:
            raise BadInput(str(error)) from None
    return _runs.LocalRunner(options.workers or os.cpu_count() or 1, data)


def check_data(data: str | None) -> str | None:
    if data is None:
        return None
    data = os.path.abspath(data)
    try:
        _runs.check_data_file(data)
    except _runs.RunError as error:
        raise BadInput(str(error)) from None
    return data


def progress_bar(total: int, initial: int) -> Any:
    """tqdm's bar on a terminal; nothing otherwise, or without tqdm."""
    if not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm  # type: ignore[import-untyped]
    except ImportError:
        return None
    columns, rows = terminal_size(sys.stderr)
    return tqdm(
        total=total, initial=initial, unit="move", file=sys.stderr, ncols=columns - 1, nrows=rows
    )


def terminal_size(stream: Any) -> tuple[int, int]:
    """The columns and rows of the terminal `stream` writes to. A terminal
    that was never given a size (a pty opened by a program, a container's
    console) reports 0 by 0, which tqdm takes for no room at all and so
    draws nothing; then $COLUMNS and $LINES, or 80 by 24."""
    try:
        size = os.get_terminal_size(stream.fileno())
    except AttributeError, OSError, ValueError:
        size = os.terminal_size((0, 0))
    fallback = shutil.get_terminal_size()  # $COLUMNS, $LINES, else stdout's size or 80 by 24
    return (size.columns or fallback.columns, size.lines or fallback.lines)


def main(argv: list[str] | None = None) -> int:
    parser = Parser(prog=PROG, description=__doc__.split("\n\n")[0])
    parser.add_argument("records", nargs="+", metavar="RECORDS", help="transcript or .wtb files")
    parser.add_argument("-o", "--output", required=True, metavar="OUT", help="the JSON lines")
    search_options(parser, DEFAULT_DEPTH)
    parser.add_argument("--data", metavar="FILE", help="the AI data file to start from and grow")
    parser.add_argument("--plot", metavar="DIR", help="write a PNG a game into DIR")
    parser.add_argument(
        "--threshold", type=number_above(0, or_equal=True), default=DEFAULT_THRESHOLD,
        help=f"the loss above which the summary names a move (default {DEFAULT_THRESHOLD:g})",
    )  # fmt: skip
    options = parser.parse_args(argv)
    if options.depth is None and options.time is None:
        options.depth = DEFAULT_DEPTH
    return run_command(PROG, run, options, "run it again with the same -o to go on")


def run_command(
    prog: str, run: Callable[[argparse.Namespace], int], options: argparse.Namespace, resume: str
) -> int:
    """`run(options)`, with SIGTERM taken as Ctrl-C: bad input gets a line and
    status 2, an interrupt the line `resume` and status 130."""
    try:
        with terminate_as_interrupt():
            return run(options)
    except BadInput as error:
        print(f"{prog}: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{prog}: interrupted; {resume}", file=sys.stderr)
        return 130


def read_games(paths: list[str]) -> dict[int, tuple[Square, ...]]:
    games: dict[int, tuple[Square, ...]] = {}
    number = 0
    for path in paths:
        try:
            for game in records.read(path):
                if game.error:
                    print(f"{PROG}: skipped: {game.error}", file=sys.stderr)
                else:
                    games[number] = game.moves
                number += 1
        except (OSError, records.RecordFileError) as error:
            message = f"{path}: {error.strerror}" if isinstance(error, OSError) else str(error)
            raise BadInput(message) from None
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
    games = read_games(options.records)
    lines = read_output(options.output, games)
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
    out = Appender(options.output)
    try:

        def write(game: int, line: Line) -> None:
            key = (game, line["ply"])
            if key in lines:  # a job run twice by a cluster
                return
            out.write(line)
            lines[key] = line
            if bar is not None:
                bar.update()

        if work is not None:
            work.run(jobs, write)
    finally:
        out.close()
        if bar is not None:
            bar.close()
    print(summary(lines, options.threshold))
    if options.plot is not None:
        plot(lines, options.plot, options.threshold)
    return 0


if __name__ == "__main__":
    sys.exit(main())
