"""Game record files: transcripts and the tournament database format (.wtb).

    from kestomi import records
    for game in records.read("games.txt"):
        if game.error:
            print(game.error)  # a damaged record: named, and the rest still read
        else:
            board = game.board()

A transcript file holds one game a line, its moves as `Board.from_moves`
reads them ("f5d6c3d3c4"); blank lines and everything after a `#` are
skipped. A `.wtb` file (the name decides, in either case) holds a 16-byte
header and 68 bytes a game, moves stored as 10 * row + column counted from
1 (f5 is 56), 0 after the last move. Files are read as streams, so an
archive of many games takes little memory.
"""

from __future__ import annotations

import datetime
import os
import struct
from collections.abc import Iterable, Iterator
from dataclasses import dataclass
from typing import BinaryIO, Final

from ._board import Board, IllegalMoveError, split_transcript
from ._replace import replace_file
from ._squares import Square, parse_square, square_name

type PATH = str | os.PathLike[str]

HEADER: Final = struct.Struct("<4BIHH4B")  # date, games, records, year, size, type, depth, reserved
GAME_HEAD: Final = struct.Struct("<3H2B")  # tournament, black, white, black's discs, theoretical
MOVES: Final = 60
GAME_SIZE: Final = GAME_HEAD.size + MOVES
assert HEADER.size == 16 and GAME_SIZE == 68


class RecordFileError(ValueError):
    """A record file that cannot be read at all: its header is damaged or of
    another board size. The message names the file."""


@dataclass(frozen=True)
class Game:
    """One game of a record file.

    `moves` are the moves played, passes left out. The player and
    tournament numbers and the scores are those of the database format;
    transcripts leave them 0 and None. A damaged record has `error` set,
    naming the file and the record, and `moves` holding the legal moves
    before the damage.
    """

    number: int = 0
    """The game's place in its file, from 0; damaged records count."""
    moves: tuple[Square, ...] = ()
    tournament: int = 0
    black_player: int = 0
    white_player: int = 0
    black_discs: int | None = None
    """Black's discs at the end as the file gives them; None: count the board."""
    theoretical_score: int | None = None
    """Black's discs with perfect play from some move on; None: unknown."""
    error: str | None = None

    def board(self) -> Board:
        """The board after the game's moves, passes played where they fall."""
        return replay(self.moves)

    def transcript(self) -> str:
        return "".join(square_name(m) for m in self.moves)


def replay(moves: Iterable[Square]) -> Board:
    board = Board()
    for move in moves:
        if board.must_pass():
            board.push_pass()
        board.push(move)
    return board


def is_wthor(path: PATH) -> bool:
    return os.fspath(path).lower().endswith(".wtb")


def read(path: PATH) -> Iterator[Game]:
    """The games of the file at `path`: a `.wtb` database or a transcript file.

    Raises OSError when the file cannot be opened and RecordFileError when a
    database's header is damaged; a damaged game is yielded with its `error`.
    """
    if is_wthor(path):
        return read_wthor(path)
    return read_transcripts(path)


def read_transcripts(path: PATH) -> Iterator[Game]:
    name = os.fspath(path)
    with open(name, encoding="utf-8", errors="replace") as stream:
        number = 0
        for line_number, line in enumerate(stream, 1):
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
        problem = _play(board, move, ply)
        if problem:
            return _damaged(number, board, f"{where}: {problem}")
    return Game(number, _moves_of(board))


def _play(board: Board, move: Square, ply: int) -> str | None:
    """Plays `move` on `board`, passing first when the side to move must; what
    is wrong with it, or None."""
    if board.must_pass():
        board.push_pass()
    try:
        board.push(move)
    except IllegalMoveError:
        side = "black" if board.turn == 1 else "white"
        if board.is_game_over():
            return f"move {ply} {square_name(move)} comes after the end of the game"
        return f"move {ply} {square_name(move)} is not a legal move for {side}"
    return None


def _moves_of(board: Board) -> tuple[Square, ...]:
    return tuple(m for m in board.move_stack if m is not None)


def _damaged(number: int, board: Board, error: str) -> Game:
    return Game(number, _moves_of(board), error=error)


def read_wthor(path: PATH) -> Iterator[Game]:
    name = os.fspath(path)
    stream = open(name, "rb")
    try:
        header = stream.read(HEADER.size)
        if len(header) < HEADER.size:
            raise RecordFileError(
                f"{name}: the header is cut short: {len(header)} bytes of {HEADER.size}"
            )
        fields = HEADER.unpack(header)
        games, board_size = fields[4], fields[7]
        if board_size not in (0, 8):  # 0 in older files, meaning 8
            raise RecordFileError(
                f"{name}: the header gives a board size of {board_size}; only 8 is read"
            )
    except BaseException:
        stream.close()
        raise
    return _wthor_games(name, stream, games)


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
        problem = _play(board, (column - 1, row - 1), ply)
        if problem:
            error = f"{where}: {problem}"
            break
    return Game(number, _moves_of(board), tournament, black, white, discs, theoretical, error)


def write(path: PATH, games: Iterable[Game | Board]) -> int:
    """Writes the games to `path`, a `.wtb` database or a transcript file, and
    returns how many it wrote. The file is replaced whole."""
    if is_wthor(path):
        return write_wthor(path, games)
    return write_transcripts(path, games)


def _as_game(game: Game | Board) -> Game:
    if isinstance(game, Board):
        return Game(moves=_moves_of(game))
    if game.error:
        raise ValueError(f"a damaged game cannot be written: {game.error}")
    return game


def write_transcripts(path: PATH, games: Iterable[Game | Board]) -> int:
    written = 0

    def write_lines(stream: BinaryIO) -> None:
        nonlocal written
        for game in games:
            line = _as_game(game).transcript()
            if not line:  # it would read back as a blank line, which is skipped
                raise ValueError(
                    f"game {written} has no moves, and a transcript file cannot hold an empty game"
                )
            stream.write(line.encode() + b"\n")
            written += 1

    replace_file(path, write_lines)
    return written


def write_wthor(
    path: PATH,
    games: Iterable[Game | Board],
    *,
    year: int | None = None,
    date: datetime.date | None = None,
) -> int:
    """Writes a `.wtb` database. `date` (default today) is the file's date in the
    header, `year` (default the date's) the year of its games. A game without
    its own `black_discs` gets black's discs on its last board, and one
    without a theoretical score gets that count too."""
    date = date or datetime.date.today()
    year = date.year if year is None else year
    records = [_wthor_record(_as_game(game)) for game in games]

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
        discs = game.board().count()[0]
    theoretical = discs if game.theoretical_score is None else game.theoretical_score
    codes = bytes(10 * (y + 1) + x + 1 for x, y in game.moves).ljust(MOVES, b"\0")
    head = GAME_HEAD.pack(game.tournament, game.black_player, game.white_player, discs, theoretical)
    return head + codes
