"""A game as the review walks it: each move's number, side and the pass
before it, the boards before the moves a page shows, the result and the
opening, all from the board after the game's last move. The review plays a
game once, into that board; everything else is read off its moves or taken
back from it.
"""

from __future__ import annotations

import functools
from collections.abc import Container
from dataclasses import dataclass
from typing import NamedTuple

from kestomi.game.board import Board
from kestomi.game.openings import Opening
from kestomi.game.squares import BLACK, WHITE, Square


class Step(NamedTuple):
    """A move of the game."""

    ply: int
    """From 1, passes not counted."""
    side: int
    move: Square
    passed: bool
    """Whether the other side passed just before it."""
    entry: int
    """Its place in the board's `move_stack`, passes counted."""


@dataclass(frozen=True, eq=False)
class Course:
    board: Board
    """The board after the game's last move."""

    @functools.cached_property
    def steps(self) -> tuple[Step, ...]:
        # Every entry of the stack, a pass too, hands the move to the other side.
        steps, ply, passed = [], 0, False
        for entry, move in enumerate(self.board.move_stack):
            if move is None:
                passed = True
                continue
            ply += 1
            steps.append(Step(ply, BLACK if entry % 2 == 0 else WHITE, move, passed, entry))
            passed = False
        return tuple(steps)

    def side(self, ply: int) -> int:
        return self.steps[ply - 1].side

    def boards_before(self, plies: Container[int]) -> dict[int, Board]:
        """The board before each move of `plies`, with the moves that led to
        it, taken back from the end."""
        board, found = self.board.copy(), {}
        for step in reversed(self.steps):
            while len(board.move_stack) > step.entry:
                board.pop()
            if step.ply in plies:
                found[step.ply] = board.copy()
        return found

    @property
    def over(self) -> bool:
        return self.board.is_game_over()

    def margin(self) -> int:
        """Black's discs less white's on the board at the end, the empty
        squares of a finished game counted for its winner."""
        black, white = self.board.count()
        margin = black - white
        if self.over and margin:
            empty = 64 - black - white
            margin += empty if margin > 0 else -empty
        return margin

    def opening(self) -> Opening | None:
        return self.board.opening()
