"""Reviews recorded games move by move.

    python -m kestomi.analyse RECORDS... -o OUT.jsonl [--depth D | --time S] [--exact-from N]
        [--workers N] [--scheduler ADDRESS] [--data FILE [--max-data-size SIZE]]
        [--plot DIR] [--report DIR] [--plot-games GAMES] [--threshold LOSS]
        [--disc-threshold DISCS] [--player NAME] [--event NAME] [--year YEAR]
        [--players JOU] [--tournaments TRN]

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
    depth         the depth searched; for a position solved exactly, its
                  empty squares

Each move's position is searched to --depth (default 8), or for --time
seconds; every legal move gets its value. Every position with at most
--exact-from empty squares (default 19; 0 or none: only those the engine
solves within the depth or time by itself) is solved exactly instead, every
move's value a final count, whatever --depth or --time say: the game's last
moves get exact values and losses in discs. The run can be resumed: run it
again with the same OUT and it goes on where the last one stopped, also
after kill -9, and never writes a move twice. Lines are appended whole, in
the order the moves finish. After the lines, a summary for each game and
side goes to stdout: the average loss, in discs over the moves whose values
are exact and in evaluation units over the estimated ones, and the biggest
mistakes in words. A mistake lost --disc-threshold discs or more (default
2) where both values are exact, more than --threshold evaluation units
(default 10) where both are estimates, or gave away a result the mover had.
--plot DIR draws each game's values over its moves into DIR/game-N.png;
--report DIR writes a page a game (the graph, the board at each mistake,
every move in a table) and DIR/index.html; --plot-games picks the games
both draw.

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
import json
import math
import os
import re
import sys
import time
from collections.abc import Callable, Container, Iterable
from typing import Final, NamedTuple

from kestomi import records
from kestomi._command import (
    BadInput,
    Parser,
    check_data,
    data_size_option,
    number_above,
    open_held,
    positive_int,
    progress_bar,
    run_command,
    runner,
    search_options,
)
from kestomi.game.score import Score
from kestomi.game.squares import BLACK, SIDE_NAMES, WHITE, Square, parse_square, square_name
from kestomi.review.moves import (
    DEFAULT_DISC_THRESHOLD,
    DEFAULT_THRESHOLD,
    biggest_mistakes,
    reviews,
    side_losses,
)
from kestomi.review.plot import game_figure, graph_title
from kestomi.runs import runner as _runs
from kestomi.runs.jobs import Line, analyse_game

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
# About what the moves before it cost at the default depth (README).
DEFAULT_EXACT_FROM: Final = 19
SYNC_EVERY: Final = 1.0  # seconds
MISTAKES_SHOWN: Final = 3  # of each kind, for each side of a game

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
        self.created = not os.path.lexists(path)
        self.fd = open_held(
            path, os.O_RDWR | os.O_APPEND, "OUT names the file of the lines", "reviewing into"
        )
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


def summary(
    lines: dict[tuple[int, int], Line],
    threshold: float = DEFAULT_THRESHOLD,
    disc_threshold: int = DEFAULT_DISC_THRESHOLD,
) -> str:
    """For each game and side: the average loss, in discs over the moves
    whose values are exact and in evaluation units over the estimated ones,
    and the biggest mistakes in words."""
    out = []
    for game, moves in reviews(lines.values()).items():
        for side in (BLACK, WHITE):
            mine = [m for m in moves if m.side == side]
            if not mine:
                continue
            worst = biggest_mistakes(mine, threshold, disc_threshold, MISTAKES_SHOWN)
            named = "; ".join(f"{m.ply} {m.move_name} {m.loss_words()}" for m in worst)
            out.append(
                f"game {game} {SIDE_NAMES[side]}: {len(mine)} {'move' if len(mine) == 1 else 'moves'}, "
                f"{side_losses(mine).words()}; biggest mistakes: {named or 'none'}"
            )
    return "\n".join(out)


def plot(
    lines: dict[tuple[int, int], Line],
    directory: str,
    threshold: float = DEFAULT_THRESHOLD,
    disc_threshold: int = DEFAULT_DISC_THRESHOLD,
    games: Container[int] | None = None,
) -> list[str]:
    """One PNG a game (of `games`, or all): the best value and the played
    move's value over the moves, the mistakes marked."""
    os.makedirs(directory, exist_ok=True)
    written = []
    for game, moves in reviews(lines.values()).items():
        if games is not None and game not in games:
            continue
        mistakes = [m for m in moves if m.is_mistake(threshold, disc_threshold)]
        figure = game_figure(moves, graph_title(f"game {game}", moves), mistakes)
        path = os.path.join(directory, f"game-{game}.png")
        figure.savefig(path, dpi=100)
        written.append(path)
    return written


class GamePicks(NamedTuple):
    """The games of --plot-games: those named alone, which must be reviewed,
    and those of ranges, which pick what is reviewed in them."""

    alone: frozenset[int]
    ranged: frozenset[int]


def game_numbers(text: str) -> GamePicks:
    """An argument type: game numbers and ranges, like "0,3,10-12"."""
    alone: set[int] = set()
    ranged: set[int] = set()
    for part in text.split(","):
        low, dash, high = part.strip().partition("-")
        try:
            first = int(low)
            last = int(high) if dash else first
        except ValueError:
            raise argparse.ArgumentTypeError(
                f"expected game numbers and ranges like 0,3,10-12, got {text!r}"
            ) from None
        if first < 0 or last < first:
            raise argparse.ArgumentTypeError(
                f"expected game numbers of 0 or more and ranges low-high, got {part.strip()!r}"
            )
        (ranged if dash else alone).update(range(first, last + 1))
    return GamePicks(frozenset(alone), frozenset(ranged))


def picked_games(picks: GamePicks | None, reviewed: Iterable[int]) -> frozenset[int] | None:
    """The games --plot-games picks among those `reviewed`; None: all."""
    if picks is None:
        return None
    games = set(reviewed)
    missing = sorted(picks.alone - games)
    chosen = (picks.alone | picks.ranged) & games
    if missing or not chosen:
        shown = ", ".join(map(str, sorted(games)[:10])) + (", ..." if len(games) > 10 else "")
        what = f"game {', '.join(map(str, missing[:5]))} is" if missing else "no game picked is"
        raise BadInput(
            f"--plot-games: {what} not reviewed (damaged, left out by --player, --event or "
            f"--year, or beyond the records); the games reviewed are {shown or 'none'}"
        )
    return frozenset(chosen)


# ---- the command ---------------------------------------------------------------


def main(argv: list[str] | None = None) -> int:
    parser = Parser(prog=PROG, description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "records", nargs="+", metavar="RECORDS", help="transcript, .pgn, .ggf or .wtb files"
    )
    parser.add_argument("-o", "--output", required=True, metavar="OUT", help="the JSON lines")
    search_options(parser, DEFAULT_DEPTH)
    parser.add_argument(
        "--exact-from", type=empty_squares, default=DEFAULT_EXACT_FROM, metavar="N",
        help="solve every position of at most N empty squares exactly; 0 or none: only where "
        f"that costs no more than the search (default {DEFAULT_EXACT_FROM})",
    )  # fmt: skip
    parser.add_argument("--data", metavar="FILE", help="the AI data file to start from and grow")
    data_size_option(parser)
    parser.add_argument("--plot", metavar="DIR", help="write a PNG a game into DIR")
    parser.add_argument(
        "--plot-games", type=game_numbers, metavar="GAMES",
        help="the games --plot and --report draw, like 0,3,10-12 (default: all)",
    )  # fmt: skip
    parser.add_argument("--report", metavar="DIR", help="write a page a game and an index into DIR")
    parser.add_argument(
        "--threshold", type=number_above(0, or_equal=True), default=DEFAULT_THRESHOLD,
        help="the loss in evaluation units above which an estimated move is a mistake "
        f"(default {DEFAULT_THRESHOLD:g})",
    )  # fmt: skip
    parser.add_argument(
        "--disc-threshold", type=positive_int, default=DEFAULT_DISC_THRESHOLD, metavar="DISCS",
        help="the discs lost from which an exact move is a mistake "
        f"(default {DEFAULT_DISC_THRESHOLD})",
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


def empty_squares(text: str) -> int | None:
    """An argument type: a number of empty squares from 0 to 60, or "none"
    (as 0 is: None, nothing forced)."""
    if text.strip().lower() == "none":
        return None
    try:
        count = int(text)
    except ValueError:
        count = -1
    if not 0 <= count <= 60:
        raise argparse.ArgumentTypeError(
            f"expected a number of empty squares from 0 to 60, or none, got {text!r}"
        )
    return count or None


def read_games(
    paths: list[str],
    wanted: Callable[[records.Game], bool] = lambda game: True,
    names: dict[str, str | None] | None = None,
) -> dict[int, records.Game]:
    """The sound games `wanted` of `paths`, by number; `names` the names
    files of a .wtb (`players`, `tournaments`) when not beside it."""
    games: dict[int, records.Game] = {}
    number = 0
    for path in paths:
        try:
            for game in records.read(path, **(names or {})):
                if game.error:
                    print(f"{PROG}: skipped: {game.error}", file=sys.stderr)
                elif wanted(game):
                    games[number] = game
                number += 1
        except (OSError, records.RecordFileError) as error:
            if isinstance(error, OSError):  # the file, or a names file beside it
                raise BadInput(f"{error.filename or path}: {error.strerror}") from None
            raise BadInput(str(error)) from None
    return games


def run(options: argparse.Namespace) -> int:
    for option, value in (("--plot", options.plot), ("--report", options.report)):
        if value is None:
            continue
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise BadInput(
                f"{option} needs matplotlib (the analyse extra: pip install 'kestomi[analyse]', "
                "or Debian's python3-matplotlib)"
            ) from None
    kept = read_games(
        options.records,
        lambda game: records.matches(
            game, player=options.player, event=options.event, year=options.year
        ),
        {"players": options.players, "tournaments": options.tournaments},
    )
    games = {number: game.moves for number, game in kept.items()}
    if not games and (options.player, options.event, options.year) != (None, None, None):
        raise BadInput("no game of RECORDS is of the --player, --event and --year asked for")
    if options.plot_games is not None:
        if options.plot is None and options.report is None:
            raise BadInput("--plot-games picks the games of --plot or --report; give one of them")
    picked = picked_games(options.plot_games, games)
    out = Output(options.output)
    try:
        lines = out.read(games)
        data = check_data(options.data)
        todo = {
            game: frozenset(ply for ply in range(1, len(moves) + 1) if (game, ply) not in lines)
            for game, moves in games.items()
        }
        jobs = [
            _runs.Job(
                game,
                analyse_game,
                (game, games[game], plies, options.depth, options.time, options.exact_from),
            )  # fmt: skip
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
    thresholds = (options.threshold, options.disc_threshold)
    print(summary(lines, *thresholds))
    if options.plot is not None:
        plot(lines, options.plot, *thresholds, games=picked)
    if options.report is not None:
        report(lines, kept, options.report, *thresholds, picked)
    return 0


def report(
    lines: dict[tuple[int, int], Line],
    kept: dict[int, records.Game],
    directory: str,
    threshold: float,
    disc_threshold: int,
    games: Container[int] | None,
) -> list[str]:
    """The pages of `python -m kestomi.analyse --report`: those of `games`, or all."""
    from kestomi.review.report import write_report

    reviewed = {
        game: moves
        for game, moves in reviews(lines.values()).items()
        if games is None or game in games
    }
    mistakes = {
        game: [m for m in moves if m.is_mistake(threshold, disc_threshold)]
        for game, moves in reviewed.items()
    }
    moves = {game: kept[game].moves for game in reviewed}
    titles = {game: game_title(game, kept[game]) for game in reviewed}
    return write_report(directory, reviewed, moves, mistakes, titles)


def game_title(number: int, game: records.Game) -> str:
    """ "game 3: Vinar Matt - Lindholt Jonas, Australian National - 2005", as
    much of it as the record tells: the date after the event, unless the
    event already gives it."""
    players = " - ".join(name or "?" for name in (game.black_name, game.white_name))
    date = game.date
    if date and game.event and re.search(rf"(?<!\w){re.escape(date)}(?!\w)", game.event):
        date = None
    about = [p for p in (players if players != "? - ?" else None, game.event, date) if p]
    return f"game {number}: {', '.join(about)}" if about else f"game {number}"


if __name__ == "__main__":
    sys.exit(main())
