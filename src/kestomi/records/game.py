"""One game of a record file, and the replay that checks its moves."""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass

from kestomi.game.board import Board, IllegalMoveError
from kestomi.game.squares import SIDE_NAMES, Square, square_name
from kestomi.records.clock import clocks_after_moves
from kestomi.records.dates import Played, leading_year, parse_played


class RecordFileError(ValueError):
    """A record file that cannot be read at all: its header is damaged or of
    another board size, or a names file beside it is. The message names the
    file."""


@dataclass(frozen=True)
class Game:
    """One game of a record file.

    `moves` are the moves played, passes left out. The player and
    tournament numbers and the scores are those of the database format;
    other formats leave the numbers 0. A damaged record has `error` set,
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
    """Black's discs at the end as the record gives them, the empty squares
    of a finished game counted for its winner; None: not given."""
    theoretical_score: int | None = None
    """Black's discs with perfect play from some move on; None: unknown."""
    error: str | None = None
    event: str | None = None
    """The tournament's name (a database's names file, PGN's Event, GGF's PC)."""
    date: str | None = None
    """As the record writes it: "2005", "2005.06.12", "2003.11.05_12:04:48.GMT";
    a database gives its year. `played` reads it."""
    black_name: str | None = None
    white_name: str | None = None
    result: str | None = None
    """The result as a PGN or GGF header writes it ("34-30", "+4"), kept so
    that the same format writes it back; `black_discs` holds its count."""
    tags: tuple[tuple[str, str], ...] = ()
    """Other headers of a PGN or GGF record, (name, value) in file order."""
    move_times: tuple[float | None, ...] = ()
    """The seconds each move took, as GGF gives them (`B[f5//1.23]`): one a
    move, passes included, in the order of `board().move_stack`, None where
    a move has none; empty when the record gives no time at all."""

    def board(self) -> Board:
        """The board after the game's moves, passes played where they fall."""
        return replay(self.moves)

    def transcript(self) -> str:
        return "".join(square_name(m) for m in self.moves)

    @property
    def played(self) -> Played | None:
        """When the game was played, as far as `date` says it (its year, month,
        day and time; `played.date` a `datetime.date` when the day is known),
        or None when it is of no form read (see `kestomi.records.dates`)."""
        return parse_played(self.date)

    @property
    def year(self) -> int | None:
        """The year of `date`, or the year it begins with when of another form."""
        played = self.played
        return played.year if played else leading_year(self.date)

    @property
    def time_left(self) -> tuple[float | None, ...]:
        """The seconds left on the mover's clock after each move, beside
        `move_times`, from a GGF game's clock (TI, or TB and TW, among `tags`;
        see `kestomi.records.clock`); None where a time is unknown, and empty
        when the record has no clock or no times."""
        return clocks_after_moves(self.tags, self.move_times)


def shown(text: str, most: int = 80) -> str:
    """`text` for a message: whole when short, else its beginning and its length."""
    return text if len(text) <= most else f"{text[:most]}... ({len(text):,} characters)"


def replay(moves: Iterable[Square]) -> Board:
    board = Board()
    for move in moves:
        board.play(move)
    return board


def play(board: Board, move: Square, ply: int) -> str | None:
    """Plays `move` on `board`, passing first when the side to move must; what
    is wrong with it, or None."""
    try:
        board.play(move)
    except IllegalMoveError:
        side = SIDE_NAMES[board.turn]
        if board.is_game_over():
            return f"move {ply} {square_name(move)} comes after the end of the game"
        return f"move {ply} {square_name(move)} is not a legal move for {side}"
    return None


def moves_of(board: Board) -> tuple[Square, ...]:
    return tuple(m for m in board.move_stack if m is not None)


def archive_count(black: int, white: int) -> int:
    """Black's discs of a finished game as the archive counts them: the empty
    squares go to the winner, half each in a draw."""
    empty = 64 - black - white
    if black > white:
        return black + empty
    if white > black:
        return black
    return black + empty // 2


def archive_discs(board: Board) -> int:
    """Black's discs on `board` as the archive counts them: `archive_count`
    once the game is over, the discs on the board before."""
    black, white = board.count()
    return archive_count(black, white) if board.is_game_over() else black


def final_discs(game: Game) -> int | None:
    """Black's count that a writer gives `game`: its own, else that of its
    board when the game is over."""
    if game.black_discs is not None:
        return game.black_discs
    board = game.board()
    return archive_discs(board) if board.is_game_over() else None


def as_game(game: Game | Board) -> Game:
    """What a writer writes for a Game or a Board; a damaged game is refused."""
    if isinstance(game, Board):
        return Game(moves=moves_of(game))
    if game.error:
        raise ValueError(f"a damaged game cannot be written: {game.error}")
    return game
