"""Game record files: transcripts, PGN, GGF and the tournament database format (.wtb).

    from kestomi import records
    for game in records.read("games.pgn"):
        if game.error:
            print(game.error)  # a damaged record: named, and the rest still read
        else:
            print(game.black_name, game.white_name, game.black_discs)
            board = game.board()

The name decides the format, in either case: `.wtb` a database (its
players' and tournaments' names read from `WTHOR.JOU` and `WTHOR.TRN`
beside it, or from the files named, and the names of games written added
to them), `.pgn` PGN in the archive's form, `.ggf` GGF as engines write it
(with the seconds each move took, `Game.move_times`), anything else a
transcript file. A
transcript file holds one game a line, its moves as `Board.from_moves`
reads them ("f5d6c3d3c4"); blank lines and everything after a `#` are
skipped. A `.wtb` file holds a 16-byte header and 68 bytes a game, moves
stored as 10 * row + column counted from 1 (f5 is 56), 0 after the last
move. Files are read as streams, so an archive of many games takes little
memory, in time linear in their length; every file a reader opens must be
a regular file (a FIFO, a socket or a device is refused with an OSError
naming it). Scores count black's discs, the empty squares of a finished
game given to its winner, as the archive does. A game's `played` reads its
date, and a GGF game's `time_left` its clock (docs/records.md).
"""

from __future__ import annotations

import io
import os
from collections.abc import Iterable, Iterator
from typing import BinaryIO

from kestomi.game.board import Board, split_transcript
from kestomi.game.squares import parse_square
from kestomi.records.dates import Played
from kestomi.records.game import Game, RecordFileError, as_game, moves_of, play, replay
from kestomi.records.ggf import is_ggf, read_ggf, write_ggf
from kestomi.records.pgn import is_pgn, read_pgn, write_pgn
from kestomi.records.wthor import is_wthor, read_names, read_wthor, write_wthor
from kestomi.system.regular import open_regular
from kestomi.system.replace import replace_file

__all__ = [
    "Game",
    "Played",
    "RecordFileError",
    "matches",
    "read",
    "read_ggf",
    "read_names",
    "read_pgn",
    "read_transcripts",
    "read_wthor",
    "replay",
    "write",
    "write_ggf",
    "write_pgn",
    "write_transcripts",
    "write_wthor",
]

type PATH = str | os.PathLike[str]


def read(
    path: PATH, *, players: PATH | None = None, tournaments: PATH | None = None
) -> Iterator[Game]:
    """The games of the file at `path`, in the format its name gives.

    `players` and `tournaments` name a database's names files when they are
    not `WTHOR.JOU` and `WTHOR.TRN` beside it. Raises OSError when a file
    cannot be opened or is no regular file (a FIFO, a socket, a device), and
    RecordFileError when a database's header or a names file is damaged; a
    damaged game is yielded with its `error`.
    """
    if is_wthor(path):
        return read_wthor(path, players=players, tournaments=tournaments)
    if is_pgn(path):
        return read_pgn(path)
    if is_ggf(path):
        return read_ggf(path)
    return read_transcripts(path)


def matches(
    game: Game, *, player: str | None = None, event: str | None = None, year: int | None = None
) -> bool:
    """Whether `game` is one asked for: `player` in either side's name and
    `event` in the tournament's, in any case, and of `year`; None asks nothing."""
    return (
        (player is None or any(_contains(n, player) for n in (game.black_name, game.white_name)))
        and (event is None or _contains(game.event, event))
        and (year is None or game.year == year)
    )


def _contains(name: str | None, wanted: str) -> bool:
    return (
        name is not None
        and " ".join(wanted.split()).casefold() in " ".join(name.split()).casefold()
    )


def read_transcripts(path: PATH) -> Iterator[Game]:
    name = os.fspath(path)
    with io.TextIOWrapper(open_regular(name), encoding="utf-8", errors="replace") as stream:
        number = 0
        for line_number, line in enumerate(stream, 1):
            if line_number == 1:
                line = line.removeprefix("\ufeff")  # the mark some editors begin a file with
            text = line.split("#", 1)[0]
            if not text.strip():
                continue
            yield _transcript_game(number, text, f"{name} line {line_number} (game {number})")
            number += 1


def _transcript_game(number: int, text: str, where: str) -> Game:
    board = Board()
    for ply, token in enumerate(split_transcript(text), 1):
        try:
            move = parse_square(token)
        except ValueError:
            return _damaged(number, board, f"{where}: move {ply} {token!r} is not a square")
        problem = play(board, move, ply)
        if problem:
            return _damaged(number, board, f"{where}: {problem}")
    return Game(number, moves_of(board))


def _damaged(number: int, board: Board, error: str) -> Game:
    return Game(number, moves_of(board), error=error)


def write(path: PATH, games: Iterable[Game | Board]) -> int:
    """Writes the games to `path`, in the format its name gives, and returns
    how many it wrote. The file is replaced whole; a database's names go to
    the names files beside it (see `write_wthor`)."""
    if is_wthor(path):
        return write_wthor(path, games)
    if is_pgn(path):
        return write_pgn(path, games)
    if is_ggf(path):
        return write_ggf(path, games)
    return write_transcripts(path, games)


def write_transcripts(path: PATH, games: Iterable[Game | Board]) -> int:
    written = 0

    def write_lines(stream: BinaryIO) -> None:
        nonlocal written
        for game in games:
            line = as_game(game).transcript()
            if not line:  # it would read back as a blank line, which is skipped
                raise ValueError(
                    f"game {written} has no moves, and a transcript file cannot hold an empty game"
                )
            stream.write(line.encode() + b"\n")
            written += 1

    replace_file(path, write_lines)
    return written
