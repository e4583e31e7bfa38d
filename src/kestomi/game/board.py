"""The game on a board: the position, the side to move, and the moves that led there."""

from __future__ import annotations

from typing import Final, NamedTuple

import _kestomi_rules
from kestomi.evaluation.choice import DEFAULT_EVALUATION, prepare
from kestomi.game import picture as _picture
from kestomi.game import search as _engine
from kestomi.game.openings import Opening, opening_of
from kestomi.game.score import Score
from kestomi.game.search import BestMoves
from kestomi.game.squares import (
    BLACK,
    EMPTY,
    SIDE_NAMES,
    WHITE,
    Square,
    index_square,
    parse_square,
    square_index,
    square_name,
)

CELL_LETTERS: Final = {EMPTY: "-", BLACK: "X", WHITE: "O"}
LETTER_CELLS: Final = {letter: cell for cell, letter in CELL_LETTERS.items()}
TEXT_LENGTH: Final = 66  # 64 cells, a space, the side to move
SQUARES: Final = tuple(index_square(i) for i in range(64))
START_BLACK: Final = 1 << 28 | 1 << 35  # e4, d5
START_WHITE: Final = 1 << 27 | 1 << 36  # d4, e5


class Outcome(NamedTuple):
    """How a finished game ended."""

    winner: int
    """1 black, 2 white, 0 a draw."""
    discs: tuple[int, int]
    """The discs on the board, (black, white), as `Board.count()` gives them."""


class IllegalMoveError(ValueError):
    """A move that the rules refuse: not a square, or not a legal move for the
    side to move. The message names the move and what was expected."""


def split_transcript(text: str) -> list[str]:
    """The move names of a transcript: pairs of characters, spaces between them ignored."""
    letters = "".join(text.split())
    return [letters[i : i + 2] for i in range(0, len(letters), 2)]


# A move on the stack: the square's index (None for a pass) and the mask of
# the discs it turned.
type _Ply = tuple[int | None, int]


class Board:
    """A position of the game with the side to move, and the moves that led to it.

    Squares are (x, y) = (column, row), both 0 to 7, as the engine gives them.
    Black moves first. A side without a legal move passes (`push_pass`); the
    game is over when neither side can move.
    """

    __hash__ = None  # type: ignore[assignment]  # mutable

    def __init__(self) -> None:
        # The discs of each side as masks, bit y * 8 + x; the move rule is
        # the engine's, on the same masks.
        self._black = START_BLACK
        self._white = START_WHITE
        self._turn = BLACK
        self._stack: list[_Ply] = []

    # ---- text ------------------------------------------------------------

    @classmethod
    def from_string(cls, text: str) -> Board:
        """The board that `str(board)` wrote: 64 cells, a space, the side to move.

        The cells run row 1 to row 8 and, in each row, column a to h: `X` black,
        `O` white, `-` empty. The side to move is `X` or `O`. The board has no
        moves to take back.
        """
        if not isinstance(text, str):
            raise TypeError(f"Board.from_string: expected a str, got {type(text).__name__}")
        if len(text) != TEXT_LENGTH:
            raise ValueError(
                f"Board.from_string: expected {TEXT_LENGTH} characters (64 cells, a space, "
                f"X or O for the side to move), got {len(text)}: {text!r}"
            )
        black = white = 0
        for index, letter in enumerate(text[:64]):
            if letter not in LETTER_CELLS:
                raise ValueError(
                    f"Board.from_string: the cell {square_name(index_square(index))} is "
                    f"{letter!r}; cells are X (black), O (white) or - (empty)"
                )
            if letter == "X":
                black |= 1 << index
            elif letter == "O":
                white |= 1 << index
        if text[64] != " ":
            raise ValueError(
                f"Board.from_string: expected a space after the 64 cells, got {text[64]!r}"
            )
        if text[65] not in "XO":
            raise ValueError(f"Board.from_string: the side to move is X or O, got {text[65]!r}")
        board = cls()
        board._black, board._white = black, white
        board._turn = LETTER_CELLS[text[65]]
        return board

    @classmethod
    def from_moves(cls, text: str) -> Board:
        """The board after the moves of a transcript such as "f5d6c3d3c4".

        Moves are square names, in either case, with or without spaces
        between them. A side without a legal move passes, so passes are not
        written. Raises IllegalMoveError (a ValueError) naming the move and
        its number, from 1, when a move is not a square or not legal there.
        """
        if not isinstance(text, str):
            raise TypeError(f"Board.from_moves: expected a str, got {type(text).__name__}")
        board = cls()
        for number, name in enumerate(split_transcript(text), 1):
            board.pass_if_stuck()
            try:
                move = parse_square(name)
            except ValueError:
                raise IllegalMoveError(
                    f"Board.from_moves: move {number} {name!r} is not a square a1 to h8"
                ) from None
            if not board.is_legal(move):
                side = SIDE_NAMES[board.turn]
                if board.is_game_over():
                    why = "the game is over"
                else:
                    legal = " ".join(square_name(m) for m in board.legal_moves())
                    why = f"legal moves: {legal}"
                raise IllegalMoveError(
                    f"Board.from_moves: move {number} {name} is not a legal move for {side}; {why}"
                )
            board.push(move)
        return board

    def transcript(self) -> str:
        """The moves played on this board as `Board.from_moves` reads them:
        square names without spaces, passes left out."""
        return "".join(square_name(SQUARES[move]) for move, _ in self._stack if move is not None)

    def __str__(self) -> str:
        return "".join(CELL_LETTERS[c] for c in self._flat_cells()) + " " + CELL_LETTERS[self._turn]

    def __repr__(self) -> str:
        return f"Board.from_string({str(self)!r})"

    def __eq__(self, other: object) -> bool:
        """Boards are equal when their positions and sides to move are."""
        if not isinstance(other, Board):
            return NotImplemented
        return (self._black, self._white, self._turn) == (other._black, other._white, other._turn)

    def _repr_svg_(self) -> str:
        """The picture notebooks show: `kestomi.svg(board)`."""
        return _picture.svg(self)

    def copy(self) -> Board:
        """An independent board with the same position and moves."""
        board = Board.__new__(Board)
        board._black, board._white = self._black, self._white
        board._turn = self._turn
        board._stack = self._stack[:]
        return board

    # ---- the position ----------------------------------------------------

    @property
    def cells(self) -> list[list[int]]:
        """A new list of 8 rows of 8 cells, `cells[y][x]`: 0 empty, 1 black, 2 white.

        The form `_kestomi.minimax_moves` takes.
        """
        cells = self._flat_cells()
        return [cells[row : row + 8] for row in range(0, 64, 8)]

    def _flat_cells(self) -> list[int]:
        black, white = self._black, self._white
        return [BLACK if black >> i & 1 else WHITE if white >> i & 1 else EMPTY for i in range(64)]

    @property
    def bitboards(self) -> tuple[int, int]:
        """The discs of each side as 64-bit masks, (black, white): bit y * 8 + x
        for the square (x, y). With `turn`, the form `_kestomi_rules` takes."""
        return self._black, self._white

    @property
    def turn(self) -> int:
        """The side to move: 1 black, 2 white."""
        return self._turn

    def count(self) -> tuple[int, int]:
        """The discs on the board, (black, white)."""
        return self._black.bit_count(), self._white.bit_count()

    # ---- moves -----------------------------------------------------------

    def legal_moves(self) -> list[Square]:
        """The squares where the side to move can play, in row-major order."""
        return _kestomi_rules.legal_squares(self._black, self._white, self._turn)

    def is_legal(self, move: Square) -> bool:
        """Whether `move` is a legal move of the side to move; False for
        anything that is not a square."""
        if _kestomi_rules.is_legal(self._black, self._white, self._turn, move):
            return True
        index = square_index(move)  # a square given as another kind of pair
        return index is not None and _kestomi_rules.is_legal(
            self._black, self._white, self._turn, SQUARES[index]
        )

    def push(self, move: Square) -> list[Square]:
        """Plays `move` for the side to move; returns the discs it turned.

        The turned discs come direction by direction (east first, then
        clockwise) and outward along each line. Raises IllegalMoveError (a
        ValueError), naming the move and the legal moves, when `move` is not a
        legal move.
        """
        played = _kestomi_rules.play(self._black, self._white, self._turn, move)
        if played is None:
            index = square_index(move)  # a square given as another kind of pair
            if index is not None:
                played = _kestomi_rules.play(self._black, self._white, self._turn, SQUARES[index])
            if played is None:
                raise IllegalMoveError(self._refusal(move, index))
        self._black, self._white, index, turned, squares = played
        self._stack.append((index, turned))
        self._turn = 3 - self._turn
        return squares

    def play(self, move: Square) -> list[Square]:
        """Plays `move` as a game's record follows its moves: first the pass
        that the rules make when the side to move has no move, then `move`
        (`push`). Returns the discs it turned; raises as `push` does, with
        the board left as it was."""
        passed = self.pass_if_stuck()
        try:
            return self.push(move)
        except IllegalMoveError:
            if passed:
                self.pop()
            raise

    def pass_if_stuck(self) -> bool:
        """Passes when the side to move must (`must_pass()`); whether it did."""
        if not self.must_pass():
            return False
        self.push_pass()
        return True

    def _refusal(self, move: object, index: int | None) -> str:
        side = SIDE_NAMES[self._turn]
        if index is None:
            return f"push: expected a square (x, y) with x and y from 0 to 7, got {move!r}"
        what = f"push: {square_name(index_square(index))} {move!r} is not a legal move for {side}"
        legal = self.legal_moves()
        if legal:
            return f"{what}; legal moves: {' '.join(square_name(m) for m in legal)}"
        if self.is_game_over():
            return f"{what}; the game is over"
        return f"{what}, which has no move and must pass (push_pass)"

    def push_pass(self) -> None:
        """Passes for the side to move, which must have no legal move while the
        other side has one (`must_pass()`); raises ValueError otherwise."""
        if not self.must_pass():
            side = SIDE_NAMES[self._turn]
            if self.is_game_over():
                raise ValueError(f"push_pass: the game is over; {side} cannot pass")
            legal = " ".join(square_name(m) for m in self.legal_moves())
            raise ValueError(f"push_pass: {side} has legal moves and cannot pass: {legal}")
        self._stack.append((None, 0))
        self._turn = 3 - self._turn

    def pop(self) -> Square | None:
        """Takes back the last move or pass; returns it (None for a pass).

        Raises IndexError when there is nothing to take back.
        """
        if not self._stack:
            raise IndexError("pop: no move to take back")
        index, turned = self._stack.pop()
        self._turn = mover = 3 - self._turn
        if index is None:
            return None
        if mover == BLACK:
            self._black ^= turned | 1 << index
            self._white |= turned
        else:
            self._white ^= turned | 1 << index
            self._black |= turned
        return SQUARES[index]

    def peek(self) -> Square | None:
        """The last move played, None for a pass; IndexError when there is none."""
        if not self._stack:
            raise IndexError("peek: no move has been played")
        move = self._stack[-1][0]
        return None if move is None else SQUARES[move]

    @property
    def move_stack(self) -> list[Square | None]:
        """A new list of the moves played on this board, oldest first; None for a pass."""
        return [None if move is None else SQUARES[move] for move, _ in self._stack]

    def history(self) -> list[Board]:
        """The boards this one went through: one before each move or pass of
        `move_stack`, oldest first, then a copy of this one, each with the
        moves that led to it. They are taken back from here, move by move,
        so nothing is played again."""
        board = self.copy()
        boards = [board.copy()]
        while board._stack:
            board.pop()
            boards.append(board.copy())
        boards.reverse()
        return boards

    def opening(self) -> Opening | None:
        """The longest named opening that the moves played on this board
        follow from the start (under the board's symmetries, so that games
        opened on d3, e6 or f5 are named as those on c4 are), or None: its `name` as
        players call it and the `moves` of the game it names. A board made
        from a position (`from_string`) has no moves to name."""
        return opening_of(self.move_stack)

    # ---- the end ---------------------------------------------------------

    def must_pass(self) -> bool:
        """Whether the side to move has no legal move while the other side has one."""
        return _kestomi_rules.must_pass(self._black, self._white, self._turn)

    def is_game_over(self) -> bool:
        """Whether neither side can move."""
        return _kestomi_rules.is_game_over(self._black, self._white)

    def outcome(self) -> Outcome | None:
        """None while the game goes on; once it is over, the winner and the count."""
        if not self.is_game_over():
            return None
        black, white = self.count()
        winner = BLACK if black > white else WHITE if white > black else 0
        return Outcome(winner, (black, white))

    # ---- the engine ------------------------------------------------------

    def best_moves(self, depth: int, *, evaluation: str = DEFAULT_EVALUATION) -> BestMoves:
        """The engine's best moves for the side to move, searching `depth` plies
        by the game's rules: the score, and exactly the moves that reach it.

        `depth` is 1 to 60; a pass does not count against it. A side that
        must pass, or a finished game, is answered with its score and no
        moves. A line cut off at the depth ends in `evaluation`: "learned"
        (an estimate in discs, loading the shipped weights on first use) or
        "seed" (the seed's evaluation, in its own units). The search uses
        and fills the engine's process-wide table once the position keys are
        set (`ai_data`); the two evaluations' entries never answer each other.
        """
        depth = _engine.check_depth("best_moves", depth)
        evaluation = prepare("best_moves", evaluation)
        return _engine.search(self._black, self._white, self._turn, depth, evaluation)

    def move_values(
        self, depth: int, *, evaluation: str = DEFAULT_EVALUATION
    ) -> dict[Square, Score]:
        """Every legal move, in row-major order, with the score of the position
        after it: a search of that position `depth - 1` plies deep.

        Scores are seen from black, like every value of the engine: black
        looks for the highest, white for the lowest. With the table off the
        best of them is the score of `best_moves(depth)`; with a table the two
        can differ, since entries of deeper searches answer for shallower ones.
        A side that must pass has no moves to value: the answer is empty.
        `evaluation` as for `best_moves`.
        """
        depth = _engine.check_depth("move_values", depth)
        evaluation = prepare("move_values", evaluation)
        values = {}
        for move in self.legal_moves():
            self.push(move)
            try:
                values[move] = _engine.value(
                    self._black, self._white, self._turn, depth - 1, evaluation
                )
            finally:
                self.pop()
        return values

    def solve(self, *, max_empties: int = _engine.SOLVE_MAX_EMPTIES) -> BestMoves:
        """The engine's best moves, every line searched to its end by the
        game's rules: an exact score, the final disc difference with the empty
        squares counted for the winner. A side that must pass gets no moves
        and the score of the game after its pass.

        Runs only when the board has at most `max_empties` empty squares (20
        by default, where a solve takes about a second in the median); raises
        ValueError otherwise, since the solve cannot be interrupted.
        """
        _engine.check_solvable(64 - (self._black | self._white).bit_count(), max_empties)
        return _engine.solve(self._black, self._white, self._turn)
