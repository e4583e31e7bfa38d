"""Reviews recorded games move by move.

    python -m kestomi.analyse RECORDS... -o OUT.jsonl [--depth D | --time S] [--exact-from N]
        [--workers N] [--scheduler ADDRESS] [--data FILE [--max-data-size SIZE]]
        [--plot DIR] [--report DIR] [--plot-games GAMES] [--threshold LOSS]
        [--disc-threshold DISCS] [--check-plies PLIES]
        [--player NAME [--every-match] [--both-sides]] [--event NAME] [--year YEAR]
        [--players JOU] [--tournaments TRN]

RECORDS are transcript, PGN or GGF files or .wtb databases
(kestomi.records); their games are numbered from 0 across all of them, in
order, damaged ones included (they are named on stderr and skipped).
--player NAME reviews that player's moves in their games: NAME is a whole
name, in any case, accents or not, or a part of one (whole words) that
only one player's name holds; with --every-match, every player whose name
holds it; with --both-sides, the opponents' moves too. --event NAME and
--year YEAR pick the games of a tournament (a part of its name, any case)
and a year. A .wtb's names come from WTHOR.JOU and WTHOR.TRN beside it,
or from --players and --tournaments. For every move reviewed, OUT gets one
JSON line:

    game          the game's number
    ply           the move's number in the game, from 1, passes not counted
    side          "black" or "white"
    move          the move played, like "f5"
    best          the exact best moves, as names
    value         the best score: {"value": black's raw value, "exact": true
                  when every line reached the end of the game, "discs":
                  black's final margin when exact (else null), "evaluation":
                  what made an estimate, "learned" (its value in discs) or
                  "seed" (else null), "text": the score in words from the
                  mover's side}
    played_value  the score of the move played, in the same form
    loss          how much worse than the best the move is for its side, in
                  discs (in the seed's units with --evaluation seed): >= 0,
                  and 0 exactly when the move is among the best
    loss_discs    the discs the move gives away when both scores are exact
                  (a final count each), else null
    depth         the depth searched; for a position solved exactly, its
                  empty squares
    check         for a move the first search names a mistake on estimates,
                  the first best move and the move played searched again
                  --check-plies deeper: {"depth", "best", "played"}, scores
                  as above; else null
    line          for a mistake, the better line: the best move and the best
                  replies after it, as names ("pass" for a pass); else []

Each move's position is searched to --depth (default 8), or for --time
seconds; every legal move gets its value. Every position with at most
--exact-from empty squares (default 19; 0 or none: only those the engine
solves within the depth or time by itself) is solved exactly instead, every
move's value a final count, whatever --depth or --time say: the game's last
moves get exact values and losses in discs. A loss on estimates is stated
only after the check: the loss the deeper values give. The run can be
resumed: run it again with the same OUT and it goes on where the last one
stopped, also after kill -9, and never writes a move twice. Lines are
appended whole, in the order the moves finish. After the lines, a summary
for each game and side reviewed goes to stdout, naming both players, the
event and the round or date: the average loss in discs, over the moves
whose values are exact and over the estimated ones, and the biggest
mistakes in words. A mistake lost --disc-threshold discs or more (default
2) where both values are exact, more than --threshold discs (default 2)
where both are estimates, or gave away a result the mover had. The
estimates are the learned evaluation's, in discs; with --evaluation seed
they are the seed's, in its units, and so are --threshold (default 10) and
the losses on them. --plot DIR draws each game's values over its moves
into DIR/game-N.png; --report DIR writes a page a game (the graph, the
board at each mistake with its better line, every move in a table with its
time and the clock's time left), a page for each player's year and DIR/index.html; --plot-games
picks the games both draw.

The searches run on --workers local engine workers (default one a core), or
with --scheduler on the workers of a running Dask cluster. With --data, the
workers start from that AI data file and their tables are merged back into
it at the end (the deepest entry of each key kept), also after Ctrl-C; the
file is kept within --max-data-size (default 64M), its deepest entries kept.
One run at a time reviews into an OUT, and writes pages into a DIR: a
second is refused while the first runs.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import time
from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import TYPE_CHECKING, Any, Final, NamedTuple

from kestomi._command import (
    BadInput,
    Parser,
    check_data,
    data_size_option,
    non_negative,
    number_above,
    open_held,
    positive_int,
    progress_bar,
    run_command,
    runner,
    search_options,
)
from kestomi.evaluation.choice import LEARNED, SEED
from kestomi.game.squares import BLACK, SIDE_NAMES, WHITE, Square, square_name
from kestomi.review.moves import (
    DEFAULT_CHECK_PLIES,
    DEFAULT_DISC_THRESHOLD,
    DEFAULT_THRESHOLDS,
    Judging,
    Reviewed,
    biggest_mistakes,
    by_game,
    side_losses,
)

if TYPE_CHECKING:
    from kestomi import records
    from kestomi.review.games import ReviewedGame
    from kestomi.runs.jobs import Line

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
    "check",
    "line",
)
# The lines of releases before the check and the better line.
EARLIER_FIELDS: Final = FIELDS[:-2]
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

    def read(self, games: Mapping[int, Sequence[Square]]) -> dict[tuple[int, int], Reviewed]:
        """The moves a run has reviewed, by (game, ply), each line read once.
        A last line cut short by a killed run is cut off the file; lines that
        do not fit the games, or a move that is there twice, are bad input."""
        chunks = []
        os.lseek(self.fd, 0, os.SEEK_SET)
        while chunk := os.read(self.fd, 1 << 20):
            chunks.append(chunk)
        content = b"".join(chunks)
        whole = content.rfind(b"\n") + 1
        if whole < len(content):
            os.ftruncate(self.fd, whole)
            os.fsync(self.fd)
        moves: dict[tuple[int, int], Reviewed] = {}
        first: dict[tuple[int, int], int] = {}
        where = f"{self.path} line"
        for number, raw in enumerate(content[:whole].splitlines(), 1):
            move = _parsed(raw)
            if move is None:
                raise BadInput(f"{where} {number}: not a line of {PROG}'s output")
            key = (move.game, move.ply)
            played = games.get(move.game)
            if played is None or not 1 <= move.ply <= len(played):
                raise BadInput(
                    f"{where} {number}: game {move.game} has no move {move.ply} in "
                    "these records; OUT belongs to other records"
                )
            if move.move != played[move.ply - 1]:
                raise BadInput(
                    f"{where} {number}: game {move.game} move {move.ply} is "
                    f"{move.move_name} there and {square_name(played[move.ply - 1])} in these "
                    "records; OUT belongs to other records"
                )
            if key in moves:
                raise BadInput(
                    f"{where} {number}: game {key[0]} move {key[1]} is there twice (also on "
                    f"line {first[key]}), as two runs at once write it; keep one line a move, "
                    "or review into another -o"
                )
            moves[key] = move
            first[key] = number
        return moves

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


def _parsed(raw: bytes) -> Reviewed | None:
    """The move `raw` reviews, or None if it is not one of the output's lines."""
    try:
        line = json.loads(raw)
    except ValueError, RecursionError:
        return None
    if not isinstance(line, dict) or tuple(line) not in (FIELDS, EARLIER_FIELDS):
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
    check, better = line.get("check"), line.get("line", [])
    if (check is not None and not isinstance(check, dict)) or not isinstance(better, list):
        return None
    try:
        return Reviewed.from_line(line)
    except ValueError, TypeError, KeyError, AttributeError:
        return None


def _is_number(value: object) -> bool:
    return type(value) in (int, float) and math.isfinite(value)  # type: ignore[arg-type]


# ---- the summary and the plots ---------------------------------------------------


def summary(games: Iterable[ReviewedGame]) -> str:
    """For each game and side reviewed, named by its players, event and
    round or date: the average loss, over the moves whose values are exact
    and over the estimated ones (in discs, or the seed's units), and the
    biggest mistakes in words."""
    out = []
    for game in games:
        judging = game.judging
        for side in (BLACK, WHITE):
            mine = [m for m in game.moves if m.side == side]
            if side not in game.sides or not mine:
                continue
            worst = biggest_mistakes(
                mine, judging.threshold, judging.disc_threshold, MISTAKES_SHOWN
            )
            named = "; ".join(f"{m.ply} {m.move_name} {m.loss_words()}" for m in worst)
            out.append(
                f"{game.heading(side)}: {len(mine)} {'move' if len(mine) == 1 else 'moves'}, "
                f"{side_losses(mine).words()}; biggest mistakes: {named or 'none'}"
            )
    return "\n".join(out)


def plot(
    games: Sequence[ReviewedGame], directory: str, processes: int, shown: Callable[[str], None]
) -> list[str]:
    """One PNG a game: the best value and the played move's value over the
    moves, the mistakes marked; drawn by up to `processes` processes of
    their own, since a plot takes a good part of a second, and `shown(path)`
    as each is written."""
    import concurrent.futures
    import multiprocessing

    from kestomi.review.graph import graph_title
    from kestomi.review.plot import write_plot

    os.makedirs(directory, exist_ok=True)
    if not games:
        return []
    written = []
    with concurrent.futures.ProcessPoolExecutor(
        min(processes, len(games)),
        mp_context=multiprocessing.get_context("spawn"),
        initializer=_leave_interrupts,
    ) as pool:
        try:
            drawing = [
                pool.submit(
                    write_plot,
                    game.moves,
                    f"{game.title()}\n{graph_title(None, game.moves)}",
                    game.mistakes,
                    os.path.join(directory, f"game-{game.number}.png"),
                )  # fmt: skip
                for game in games
            ]
            for done in concurrent.futures.as_completed(drawing):
                written.append(done.result())
                shown(written[-1])
        except BaseException:
            pool.shutdown(cancel_futures=True)
            raise
    return sorted(written)


def _leave_interrupts() -> None:
    """A plotting process leaves Ctrl-C to the tool, which ends it."""
    import signal

    signal.signal(signal.SIGINT, signal.SIG_IGN)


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
    parser.add_argument(
        "--report", metavar="DIR", help="write a page a game, a page a player and an index into DIR"
    )
    parser.add_argument(
        "--threshold", type=number_above(0, or_equal=True), metavar="LOSS",
        help="the loss on estimates above which a move is a mistake: in discs (default "
        f"{DEFAULT_THRESHOLDS[LEARNED]:g}), or the seed's units with --evaluation seed "
        f"(default {DEFAULT_THRESHOLDS[SEED]:g})",
    )  # fmt: skip
    parser.add_argument(
        "--disc-threshold", type=positive_int, default=DEFAULT_DISC_THRESHOLD, metavar="DISCS",
        help="the discs lost from which an exact move is a mistake "
        f"(default {DEFAULT_DISC_THRESHOLD})",
    )  # fmt: skip
    parser.add_argument(
        "--check-plies", type=non_negative, default=DEFAULT_CHECK_PLIES, metavar="PLIES",
        help="how much deeper a mistake on estimates is searched again before its loss is "
        f"stated; 0: not (default {DEFAULT_CHECK_PLIES})",
    )  # fmt: skip
    parser.add_argument("--player", metavar="NAME", help="only this player's moves, in their games")
    parser.add_argument(
        "--every-match", action="store_true",
        help="with --player, every player whose name holds NAME",
    )  # fmt: skip
    parser.add_argument(
        "--both-sides", action="store_true", help="with --player, the opponents' moves too"
    )
    parser.add_argument("--event", metavar="NAME", help="only the games of this tournament")
    parser.add_argument("--year", type=int, metavar="YEAR", help="only the games of this year")
    parser.add_argument("--players", metavar="JOU", help="a .wtb's players' names file")
    parser.add_argument("--tournaments", metavar="TRN", help="a .wtb's tournaments' names file")
    options = parser.parse_args(argv)
    if options.depth is None and options.time is None:
        options.depth = DEFAULT_DEPTH
    for flag, given in (
        ("--every-match", options.every_match),
        ("--both-sides", options.both_sides),
    ):
        if given and options.player is None:
            parser.error(f"{flag} goes with --player")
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


class Read(NamedTuple):
    """A sound game of RECORDS and where it is: "games.wtb game 12"."""

    game: records.Game
    where: str


def read_games(
    paths: list[str],
    wanted: Callable[[records.Game], bool] = lambda game: True,
    names: dict[str, str | None] | None = None,
) -> dict[int, Read]:
    """The sound games `wanted` of `paths`, by number; `names` the names
    files of a .wtb (`players`, `tournaments`) when not beside it."""
    from kestomi import records  # the readers: only once there is something to read

    games: dict[int, Read] = {}
    number = 0
    for path in paths:
        try:
            for game in records.read(path, **(names or {})):
                if game.error:
                    print(f"{PROG}: skipped: {game.error}", file=sys.stderr)
                elif wanted(game):
                    games[number] = Read(game, f"{os.path.basename(path)} game {game.number}")
                number += 1
        except (OSError, records.RecordFileError) as error:
            if isinstance(error, OSError):  # the file, or a names file beside it
                raise BadInput(f"{error.filename or path}: {error.strerror}") from None
            raise BadInput(str(error)) from None
    return games


def sides_asked(
    kept: dict[int, Read], options: argparse.Namespace
) -> tuple[dict[int, frozenset[int]], list[str]]:
    """The sides of each game whose moves are reviewed, and the names of the
    players asked for (none without --player)."""
    both = frozenset((BLACK, WHITE))
    if options.player is None:
        return dict.fromkeys(kept, both), []
    from kestomi.review.players import PlayerError, name_key, pick, players_of

    players = players_of(
        n for read in kept.values() for n in (read.game.black_name, read.game.white_name)
    )
    try:
        asked = pick(players, options.player, every=options.every_match)
    except PlayerError as error:
        raise BadInput(str(error)) from None
    keys = {p.key for p in asked}
    sides = {}
    for number, read in kept.items():
        theirs = frozenset(
            side
            for side, name in ((BLACK, read.game.black_name), (WHITE, read.game.white_name))
            if name and name_key(name) in keys
        )
        if theirs:
            sides[number] = both if options.both_sides else theirs
    return sides, [p.name for p in asked]


def run(options: argparse.Namespace) -> int:
    if options.plot is not None:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise BadInput(
                "--plot needs matplotlib (the analyse extra: pip install 'kestomi[analyse]', "
                "or Debian's python3-matplotlib)"
            ) from None
    folder = None
    if options.report is not None:
        from kestomi.review.report import Folder, ReportError

        try:
            folder = Folder(options.report)
        except ReportError as error:
            raise BadInput(str(error)) from None
    try:
        return review(options, folder)
    finally:
        if folder is not None:
            folder.close()


def review(options: argparse.Namespace, folder: Any) -> int:
    from kestomi import records
    from kestomi.review.course import Course
    from kestomi.review.games import ReviewedGame
    from kestomi.runs import runner as _runs
    from kestomi.runs.jobs import analyse_game

    judging = Judging(options.threshold, options.disc_threshold, options.check_plies)
    kept = read_games(
        options.records,
        lambda game: records.matches(game, event=options.event, year=options.year),
        {"players": options.players, "tournaments": options.tournaments},
    )
    sides, asked = sides_asked(kept, options)
    kept = {n: kept[n] for n in sides}
    if not kept and (options.player, options.event, options.year) != (None, None, None):
        raise BadInput("no game of RECORDS is of the --player, --event and --year asked for")
    if options.plot_games is not None:
        if options.plot is None and options.report is None:
            raise BadInput("--plot-games picks the games of --plot or --report; give one of them")
    picked = picked_games(options.plot_games, kept)
    # The one replay of each game; the rest is read off its board.
    courses = {n: Course(read.game.board()) for n, read in kept.items()}
    judged = {
        n: frozenset(s.ply for s in course.steps if s.side in sides[n])
        for n, course in courses.items()
    }
    pages = None
    if folder is not None:
        from kestomi.review.pages import contents
        from kestomi.review.report import ReportError

        numbers = sorted(kept if picked is None else picked)
        names = [(kept[n].game.black_name, kept[n].game.white_name) for n in numbers]
        pages = contents(numbers, names, asked)
        try:
            folder.check(pages.names())
        except ReportError as error:
            raise BadInput(str(error)) from None
    out = Output(options.output)
    try:
        reviewed = out.read({n: read.game.moves for n, read in kept.items()})
        data = check_data(PROG, options.data, options.max_data_size)
        done: dict[int, set[int]] = {}
        for game, ply in reviewed:
            done.setdefault(game, set()).add(ply)
        todo = {n: plies - done.get(n, set()) for n, plies in judged.items()}
        jobs = [
            _runs.Job(
                game,
                analyse_game,
                (
                    game,
                    courses[game].board,
                    plies,
                    options.depth,
                    options.time,
                    options.exact_from,
                    judging,
                    options.evaluation,
                ),
            )  # fmt: skip
            # The longest first, so that the last jobs to finish are short ones.
            for game, plies in sorted(todo.items(), key=lambda item: -len(item[1]))
            if plies
        ]
        total = sum(map(len, judged.values()))
        work = runner(options, data, PROG) if jobs else None
        bar = progress_bar(total, total - sum(map(len, todo.values())))

        def write(game: int, line: Line) -> None:
            out.write(line)
            reviewed[game, line["ply"]] = Reviewed.from_line(line)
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
    moves = by_game(reviewed.values())
    games = [
        ReviewedGame(
            number,
            read.where,
            read.game,
            courses[number],
            [m for m in moves.get(number, []) if m.side in sides[number]],
            sides[number],
            judging,
        )
        for number, read in sorted(kept.items())
    ]
    print(summary(games))
    drawn = [g for g in games if picked is None or g.number in picked]
    if options.plot is not None:
        with Progress(len(drawn), "plot") as shown:
            plot(drawn, options.plot, options.workers or os.process_cpu_count() or 1, shown)
    if folder is not None and pages is not None:
        from kestomi.review.pages import write_pages

        with Progress(len(pages.names()), "page") as shown:
            write_pages(folder, pages, games, shown)
    return 0


class Progress:
    """Files being written, `total` of them: tqdm's bar on a terminal, else a
    line a file on stderr."""

    def __init__(self, total: int, unit: str) -> None:
        self.total, self.unit, self.done = total, unit, 0

    def __enter__(self) -> Callable[[str], None]:
        self.bar = progress_bar(self.total, 0, self.unit)
        return self.shown

    def shown(self, path: str) -> None:
        self.done += 1
        if self.bar is not None:
            self.bar.update()
        else:
            print(f"{PROG}: {self.unit} {self.done} of {self.total}: {path}", file=sys.stderr)

    def __exit__(self, *exc_info: object) -> None:
        if self.bar is not None:
            self.bar.close()


if __name__ == "__main__":
    sys.exit(main())
