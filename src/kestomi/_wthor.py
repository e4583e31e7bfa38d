"""The tournament database format: games in a `.wtb` file, and the names of
its players and tournaments in `WTHOR.JOU` and `WTHOR.TRN`.

Each file starts with the same 16-byte header. A `.wtb` then holds 68 bytes
a game: the tournament's and both players' numbers, black's final discs and
the theoretical score, and 60 move codes, 10 * row + column counted from 1
(f5 is 56), 0 after the last move. A names file holds fixed-size records,
20 bytes a player and 26 a tournament, each a name ended by a zero byte;
the numbers of a game are places in those files, from 0.
"""

from __future__ import annotations

import dataclasses
import datetime
import os
import struct
from collections.abc import Iterable, Iterator
from typing import BinaryIO, Final

from ._board import Board
from ._game_record import Game, RecordFileError, archive_discs, as_game, moves_of, play
from ._replace import replace_file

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
    name = os.fspath(path)
    with open(name, "rb") as stream:
        count = _header(name, stream)[5]
        data = stream.read(count * record_size)
    if len(data) < count * record_size:
        raise RecordFileError(
            f"{name}: the header counts {count} {what}, the file holds "
            f"{len(data) // record_size} whole records of {record_size} bytes"
        )
    return [_name(data[i : i + record_size]) for i in range(0, len(data), record_size)]


def _name(field: bytes) -> str:
    text = field.split(b"\0", 1)[0]
    try:
        return text.decode("utf-8").strip()
    except UnicodeDecodeError:  # the archive's older files are Latin-1
        return text.decode("latin-1").strip()


def _names_of(
    path: PATH, given: PATH | None, file_name: str, record_size: int, what: str
) -> list[str]:
    found = given if given is not None else beside(path, file_name)
    return [] if found is None else read_names(found, record_size, what)


def _lookup(names: list[str], number: int) -> str | None:
    return names[number] if number < len(names) else None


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
    stream = open(name, "rb")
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

    def named(game: Game) -> Game:
        return _with_names(game, year, player_names, tournament_names)

    return map(named, _wthor_games(name, stream, games))


def _with_names(game: Game, year: int, players: list[str], tournaments: list[str]) -> Game:
    return dataclasses.replace(
        game,
        event=_lookup(tournaments, game.tournament),
        date=str(year) if year else None,
        black_name=_lookup(players, game.black_player),
        white_name=_lookup(players, game.white_player),
    )


def _wthor_games(name: str, stream: BinaryIO, games: int) -> Iterator[Game]:
    with stream:
        number = 0
        while record := stream.read(GAME_SIZE):
            where = f"{name} game {number}"
            if len(record) < GAME_SIZE:
                yield Game(
                    number,
                    error=f"{where}: cut short: {len(record)} bytes of {GAME_SIZE}",
                )
                return
            yield _wthor_game(number, record, where)
            number += 1
        if number < games:
            yield Game(
                number,
                error=f"{name} game {number}: the header counts {games} games, "
                f"the file ends after {number}",
            )


def _wthor_game(number: int, record: bytes, where: str) -> Game:
    tournament, black, white, discs, theoretical = GAME_HEAD.unpack_from(record)
    codes = record[GAME_HEAD.size :]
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
    return Game(number, moves_of(board), tournament, black, white, discs, theoretical, error)


def write_wthor(
    path: PATH,
    games: Iterable[Game | Board],
    *,
    year: int | None = None,
    date: datetime.date | None = None,
) -> int:
    """Writes a `.wtb` database. `date` (default today) is the file's date in the
    header, `year` (default the date's) the year of its games. A game without
    its own `black_discs` gets black's discs on its last board, the empty
    squares of a finished game counted for the winner as the archive does,
    and one without a theoretical score gets that count too."""
    date = date or datetime.date.today()
    year = date.year if year is None else year
    records = [_wthor_record(as_game(game)) for game in games]

    def write_file(stream: BinaryIO) -> None:
        century, short_year = divmod(date.year, 100)
        stream.write(
            HEADER.pack(
                century, short_year, date.month, date.day, len(records), 0, year, 8, 0, 0, 0
            )
        )
        for record in records:
            stream.write(record)

    replace_file(path, write_file)
    return len(records)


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
