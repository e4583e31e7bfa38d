"""The tournament database format: games in a `.wtb` file, and the names of
its players and tournaments in `WTHOR.JOU` and `WTHOR.TRN`.

Each file starts with the same 16-byte header. A `.wtb` then holds 68 bytes
a game: the tournament's and both players' numbers, black's final discs and
the theoretical score, and 60 move codes, 10 * row + column counted from 1
(f5 is 56), 0 after the last move. A names file holds fixed-size records,
20 bytes a player and 26 a tournament, each a name in a single-byte
encoding (Latin-1), zero bytes after it when it is shorter than its record;
the numbers of a game are places in those files, from 0. An empty record
is a side or a tournament without a name.

One pair of names files serves every `.wtb` of its directory (the archive
has a file a year and one players' file), so a writer adds the names it
lacks to the files it finds and keeps the numbers of those already there.
"""

from __future__ import annotations

import dataclasses
import datetime
import os
import struct
from collections.abc import Iterable, Iterator
from typing import BinaryIO, Final

import _kestomi_rules
from kestomi.game.board import Board
from kestomi.game.squares import Square
from kestomi.records.game import Game, RecordFileError, archive_discs, as_game, moves_of, play
from kestomi.system.regular import open_regular
from kestomi.system.replace import replace_file

type PATH = str | os.PathLike[str]

# date (century, year, month, day), games, names, year of the games, board
# size, game type, depth, reserved
HEADER: Final = struct.Struct("<4BIHH4B")
GAME_HEAD: Final = struct.Struct("<3H2B")  # tournament, black, white, black's discs, theoretical
MOVES: Final = 60
GAME_SIZE: Final = GAME_HEAD.size + MOVES
PLAYER_SIZE: Final = 20
TOURNAMENT_SIZE: Final = 26
PLAYERS_FILE: Final = "WTHOR.JOU"
TOURNAMENTS_FILE: Final = "WTHOR.TRN"
READ_GAMES: Final = 4096
MOST_NAMES: Final = 0xFFFF  # a names file's header counts them in 16 bits
assert HEADER.size == 16 and GAME_SIZE == 68


def is_wthor(path: PATH) -> bool:
    return os.fspath(path).lower().endswith(".wtb")


def _header(name: str, stream: BinaryIO) -> tuple[int, ...]:
    header = stream.read(HEADER.size)
    if len(header) < HEADER.size:
        raise RecordFileError(
            f"{name}: the header is cut short: {len(header)} bytes of {HEADER.size}"
        )
    return HEADER.unpack(header)


# ---- names ----------------------------------------------------------------------


def beside(path: PATH, file_name: str) -> str | None:
    """The file named `file_name`, in any case, in the directory of `path`."""
    directory = os.path.dirname(os.fspath(path)) or "."
    try:
        entries = os.listdir(directory)
    except OSError:
        return None
    wanted = file_name.lower()
    found = sorted(e for e in entries if e.lower() == wanted)
    return os.path.join(directory, found[0]) if found else None


def read_names(path: PATH, record_size: int, what: str) -> list[str]:
    """The names of a players' (`record_size` 20) or tournaments' (26) file, by number."""
    return _names_in(_name_records(os.fspath(path), record_size, what), record_size)


def _names_in(data: bytes, record_size: int) -> list[str]:
    return [_name(data[i : i + record_size]) for i in range(0, len(data), record_size)]


def _name_records(name: str, record_size: int, what: str) -> bytes:
    """The records of a names file, as many as its header counts."""
    with open_regular(name) as stream:
        count = _header(name, stream)[5]
        data = stream.read(count * record_size)
    if len(data) < count * record_size:
        raise RecordFileError(
            f"{name}: the header counts {count} {what}, the file holds "
            f"{len(data) // record_size} whole records of {record_size} bytes"
        )
    return data


def _name(field: bytes) -> str:
    text = field.split(b"\0", 1)[0]
    try:
        return text.decode("utf-8").strip()
    except UnicodeDecodeError:  # the archive's older files are Latin-1
        return text.decode("latin-1").strip()


def _names_file(path: PATH, given: PATH | None, file_name: str) -> str | None:
    """The names file of the database `path`: `given`, else `file_name` beside it."""
    found = given if given is not None else beside(path, file_name)
    return None if found is None else os.fspath(found)


def _names_of(
    path: PATH, given: PATH | None, file_name: str, record_size: int, what: str
) -> list[str]:
    found = _names_file(path, given, file_name)
    return [] if found is None else read_names(found, record_size, what)


def _lookup(names: list[str], number: int) -> str | None:
    return (names[number] or None) if number < len(names) else None


class _NamesTable:
    """A names file as a writer extends it: the records it holds, and a
    number for each name, those already there first."""

    def __init__(self, path: str, record_size: int, what: str) -> None:
        self.path, self.record_size, self.what = path, record_size, what
        self.exists = os.path.exists(path)
        existing = _name_records(path, record_size, what) if self.exists else b""
        self.records = bytearray(existing)
        self.numbers: dict[str, int] = {}
        for number, name in enumerate(_names_in(existing, record_size)):
            self.numbers.setdefault(name, number)
        self.added = False

    def number(self, name: str | None, whose: str) -> int:
        """The number of `name` (None: the empty name), added when new;
        `whose` says whose name it is in an error."""
        name = name or ""
        found = self.numbers.get(name)
        if found is None:
            found = len(self.records) // self.record_size
            if found == MOST_NAMES:
                raise ValueError(
                    f"{self.path} would hold more than {MOST_NAMES:,} {self.what}, "
                    f"the most its header counts"
                )
            self.records += self._record(name, whose)
            self.numbers[name] = found
            self.added = True
        return found

    def _record(self, name: str, whose: str) -> bytes:
        where = f"{whose} {name!r} cannot be written to {os.path.basename(self.path)}"
        try:
            encoded = name.encode("latin-1")
        except UnicodeEncodeError as error:
            bad = name[error.start]
            raise ValueError(
                f"{where}: {bad!r} is not in Latin-1, the single-byte encoding of "
                f"the archive's names files"
            ) from None
        if len(encoded) > self.record_size:
            raise ValueError(
                f"{where}: it takes {len(encoded)} bytes, and a record of "
                f"{self.what} holds {self.record_size}"
            )
        record = encoded.ljust(self.record_size, b"\0")
        if (back := _name(record)) != name:
            raise ValueError(f"{where}: it would read back as {back!r}")
        return record

    def write(self, date: datetime.date) -> None:
        """Writes the file when it lacks a name given, the header dated `date`."""
        if self.exists and not self.added:
            return
        count = len(self.records) // self.record_size
        header = HEADER.pack(*_date_fields(date), 0, count, 0, 0, 0, 0, 0)
        data = header + self.records

        def write_file(stream: BinaryIO) -> None:
            stream.write(data)

        replace_file(self.path, write_file)


def _names_table(
    path: PATH, given: PATH | None, file_name: str, record_size: int, what: str
) -> _NamesTable:
    found = _names_file(path, given, file_name)
    if found is None:
        found = os.path.join(os.path.dirname(os.fspath(path)), file_name)
    return _NamesTable(found, record_size, what)


# ---- games ----------------------------------------------------------------------


def read_wthor(
    path: PATH, *, players: PATH | None = None, tournaments: PATH | None = None
) -> Iterator[Game]:
    """The games of a `.wtb` file, with the names of `players` and
    `tournaments` (default `WTHOR.JOU` and `WTHOR.TRN` beside it, when there)."""
    name = os.fspath(path)
    player_names = _names_of(path, players, PLAYERS_FILE, PLAYER_SIZE, "players")
    tournament_names = _names_of(
        path, tournaments, TOURNAMENTS_FILE, TOURNAMENT_SIZE, "tournaments"
    )
    stream = open_regular(name)
    try:
        fields = _header(name, stream)
        games, year, board_size = fields[4], fields[6], fields[7]
        if board_size not in (0, 8):  # 0 in older files, meaning 8
            raise RecordFileError(
                f"{name}: the header gives a board size of {board_size}; only 8 is read"
            )
    except BaseException:
        stream.close()
        raise

    return _wthor_games(
        name, stream, games, str(year) if year else None, player_names, tournament_names
    )


def _wthor_games(
    name: str,
    stream: BinaryIO,
    games: int,
    date: str | None,
    players: list[str],
    tournaments: list[str],
) -> Iterator[Game]:
    with stream:
        number = 0
        # Whole records a read, many at once; the engine checks each game's moves.
        while block := stream.read(GAME_SIZE * READ_GAMES):
            whole = len(block) - len(block) % GAME_SIZE
            for start in range(0, whole, GAME_SIZE):
                tournament, black, white, discs, theoretical = GAME_HEAD.unpack_from(block, start)
                codes = block[start + GAME_HEAD.size : start + GAME_SIZE]
                moves = _kestomi_rules.replay_record(codes)
                error = None
                if moves is None:
                    moves, error = _damage(codes, f"{name} game {number}")
                yield Game(
                    number,
                    moves,
                    tournament,
                    black,
                    white,
                    discs,
                    theoretical,
                    error,
                    _lookup(tournaments, tournament),
                    date,
                    _lookup(players, black),
                    _lookup(players, white),
                )
                number += 1
            if whole < len(block):
                cut = len(block) - whole
                yield Game(
                    number,
                    error=f"{name} game {number}: cut short: {cut} bytes of {GAME_SIZE}",
                )
                return
        if number < games:
            yield Game(
                number,
                error=f"{name} game {number}: the header counts {games} games, "
                f"the file ends after {number}",
            )


def _damage(codes: bytes, where: str) -> tuple[tuple[Square, ...], str]:
    """The legal moves before the damage of a record's move codes, and what
    the damage is."""
    board = Board()
    error = None
    for ply, code in enumerate(codes, 1):
        if code == 0:
            if any(codes[ply:]):
                error = f"{where}: a move follows the end of the moves at move {ply}"
            break
        row, column = divmod(code, 10)
        if not (1 <= row <= 8 and 1 <= column <= 8):
            error = f"{where}: move {ply} is {code}, not a square (11 to 88)"
            break
        problem = play(board, (column - 1, row - 1), ply)
        if problem:
            error = f"{where}: {problem}"
            break
    assert error is not None, "the engine and the package disagree on a record's moves"
    return moves_of(board), error


def write_wthor(
    path: PATH,
    games: Iterable[Game | Board],
    *,
    year: int | None = None,
    date: datetime.date | None = None,
    players: PATH | None = None,
    tournaments: PATH | None = None,
) -> int:
    """Writes a `.wtb` database, and the names its games carry to the names
    files `players` and `tournaments` (default `WTHOR.JOU` and `WTHOR.TRN`
    beside it). `date` (default today) is the files' date in their headers,
    `year` the year of the games (default the year the games' dates give,
    else the date's). A game without its own `black_discs` gets black's
    discs on its last board, the empty squares of a finished game counted
    for the winner as the archive does, and one without a theoretical score
    gets that count too.

    When any game names a player, every game's player numbers are those of
    its players' names in the players' file: a name the file holds keeps its
    number, a new one is added at the end, and a side without a name gets
    the empty record. Tournaments likewise, by the games' events. When no
    game names one, the games' numbers are written as they are and the file
    is left alone. A name is written in Latin-1 and must fit its record (20
    bytes a player, 26 a tournament); one that does not is refused with a
    ValueError rather than cut, since a cut name may become another's. A year
    is refused likewise when the games are of several, as a file holds one.
    """
    date = date or datetime.date.today()
    listed = [as_game(game) for game in games]
    if year is None:
        year = _year_of(os.fspath(path), listed, date)
    tables = []
    if any(g.black_name or g.white_name for g in listed):
        table = _names_table(path, players, PLAYERS_FILE, PLAYER_SIZE, "players")
        listed = [
            dataclasses.replace(
                g,
                black_player=table.number(g.black_name, f"game {g.number}: black's name"),
                white_player=table.number(g.white_name, f"game {g.number}: white's name"),
            )
            for g in listed
        ]
        tables.append(table)
    if any(g.event for g in listed):
        table = _names_table(path, tournaments, TOURNAMENTS_FILE, TOURNAMENT_SIZE, "tournaments")
        listed = [
            dataclasses.replace(g, tournament=table.number(g.event, f"game {g.number}: the event"))
            for g in listed
        ]
        tables.append(table)
    records = [_wthor_record(game) for game in listed]
    # Every name and game checked before any file is written; the names
    # first, so that the games never name what their files lack.
    for table in tables:
        table.write(date)

    def write_file(stream: BinaryIO) -> None:
        stream.write(HEADER.pack(*_date_fields(date), len(records), 0, year, 8, 0, 0, 0))
        for record in records:
            stream.write(record)

    replace_file(path, write_file)
    return len(records)


def _date_fields(date: datetime.date) -> tuple[int, int, int, int]:
    century, short_year = divmod(date.year, 100)
    return century, short_year, date.month, date.day


def _year_of(name: str, games: list[Game], date: datetime.date) -> int:
    """The one year of the games' dates, else the year of `date`."""
    years = sorted({g.year for g in games if g.year is not None})
    if len(years) > 1:
        raise ValueError(
            f"{name}: the games are of {len(years)} years, {years[0]} to {years[-1]}, "
            "and a .wtb holds the games of one: write a file a year, or give the year"
        )
    return years[0] if years else date.year


def _wthor_record(game: Game) -> bytes:
    if len(game.moves) > MOVES:
        raise ValueError(f"game {game.number}: {len(game.moves)} moves, more than {MOVES}")
    discs = game.black_discs
    if discs is None:
        discs = archive_discs(game.board())
    theoretical = discs if game.theoretical_score is None else game.theoretical_score
    codes = bytes(10 * (y + 1) + x + 1 for x, y in game.moves).ljust(MOVES, b"\0")
    head = GAME_HEAD.pack(game.tournament, game.black_player, game.white_player, discs, theoretical)
    return head + codes
