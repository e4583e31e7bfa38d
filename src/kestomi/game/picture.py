"""The board as an SVG picture: a green board with its coordinates, the discs,
dots on the legal moves, a ring around the last move and, for a review, a
frame on the best moves and a cross on the move played."""

from __future__ import annotations

from collections.abc import Iterable
from typing import TYPE_CHECKING, Final

from kestomi.game.squares import BLACK, COLUMNS, EMPTY, ROWS, Square, square_index

if TYPE_CHECKING:
    from kestomi.game.board import Board

# In units of one square; the picture is 8.5 squares wide: a half-square
# margin at the left and top holds the coordinates.
MARGIN: Final = 0.5
DISC_RADIUS: Final = 0.42
DOT_RADIUS: Final = 0.12
# Just outside the disc, inside the square's lines: it reads as a mark on the
# disc, and not as a selected square.
RING_RADIUS: Final = 0.465
RING_COLOUR: Final = "#e0412f"
BOARD_COLOUR: Final = "#2f7d4f"
LINE_COLOUR: Final = "#1b4a2f"
DISC_COLOURS: Final = {BLACK: ("#161616", "#000000"), 2: ("#f5f5f0", "#5a5a5a")}
DISC_CLASSES: Final = {BLACK: "disc black", 2: "disc white"}
# A frame just inside the square's lines, in a colour no disc or board has;
# the cross on the move played spans the inner half of its square.
BEST_INSET: Final = 0.07
BEST_COLOUR: Final = "#ffd23f"
PLAYED_HALF: Final = 0.24
PLAYED_COLOUR: Final = "#e0412f"


def svg(
    board: Board,
    *,
    size: float = 400,
    legal: bool = True,
    last_move: bool = True,
    best: Iterable[Square] = (),
    played: Square | None = None,
) -> str:
    """The board as an SVG picture `size` pixels square.

    Columns a-h run left to right along the top and rows 1-8 top to bottom at
    the left. With `legal`, dots mark the legal moves of the side to move;
    with `last_move`, a ring marks the square of the last move (not a pass).
    For a review of the position: a yellow frame on each square of `best`,
    and a red cross on `played`.
    """
    from kestomi.game.board import Board  # here: _board imports this module

    if not isinstance(board, Board):
        raise TypeError(f"svg: expected a kestomi.Board, got {type(board).__name__}")
    if isinstance(size, bool) or not isinstance(size, int | float) or not size > 0:
        raise ValueError(f"svg: size must be a positive number of pixels, got {size!r}")
    if isinstance(best, str) or not isinstance(best, Iterable):
        raise TypeError(f"svg: best must be squares (x, y), got {best!r}")
    best = list(best)
    for square in [*best, *([] if played is None else [played])]:
        if square_index(square) is None:
            raise ValueError(
                f"svg: expected squares (x, y) with x and y from 0 to 7, got {square!r}"
            )
    unit = size / (8 + MARGIN)

    def at(i: float) -> str:
        return f"{(MARGIN + i) * unit:.2f}"

    def length(n: float) -> str:
        return f"{n * unit:.2f}"

    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{size:g}" height="{size:g}" '
        f'viewBox="0 0 {size:g} {size:g}">',
        f'<rect class="board" x="{at(0)}" y="{at(0)}" width="{length(8)}" height="{length(8)}" '
        f'fill="{BOARD_COLOUR}"/>',
    ]
    for i in range(9):
        parts.append(
            f'<line x1="{at(i)}" y1="{at(0)}" x2="{at(i)}" y2="{at(8)}" stroke="{LINE_COLOUR}"/>'
        )
        parts.append(
            f'<line x1="{at(0)}" y1="{at(i)}" x2="{at(8)}" y2="{at(i)}" stroke="{LINE_COLOUR}"/>'
        )
    font = f'font-family="sans-serif" font-size="{length(0.32)}" fill="#333333"'
    for i in range(8):
        parts.append(
            f'<text class="coordinate" x="{at(i + 0.5)}" y="{length(MARGIN * 0.7)}" '
            f'text-anchor="middle" {font}>{COLUMNS[i]}</text>'
        )
        parts.append(
            f'<text class="coordinate" x="{length(MARGIN / 2)}" y="{at(i + 0.62)}" '
            f'text-anchor="middle" {font}>{ROWS[i]}</text>'
        )
    stack = board.move_stack
    if last_move and stack and stack[-1] is not None:
        x, y = stack[-1]
        parts.append(
            f'<circle class="last-move" cx="{at(x + 0.5)}" cy="{at(y + 0.5)}" '
            f'r="{length(RING_RADIUS)}" fill="none" stroke="{RING_COLOUR}" '
            f'stroke-width="{length(0.05)}"/>'
        )
    for y, row in enumerate(board.cells):
        for x, cell in enumerate(row):
            if cell == EMPTY:
                continue
            fill, stroke = DISC_COLOURS[cell]
            parts.append(
                f'<circle class="{DISC_CLASSES[cell]}" cx="{at(x + 0.5)}" cy="{at(y + 0.5)}" '
                f'r="{length(DISC_RADIUS)}" fill="{fill}" stroke="{stroke}"/>'
            )
    if legal:
        for x, y in board.legal_moves():
            parts.append(
                f'<circle class="legal" cx="{at(x + 0.5)}" cy="{at(y + 0.5)}" '
                f'r="{length(DOT_RADIUS)}" fill="#000000" fill-opacity="0.35"/>'
            )
    for x, y in best:
        inset = BEST_INSET
        parts.append(
            f'<rect class="best" x="{at(x + inset)}" y="{at(y + inset)}" '
            f'width="{length(1 - 2 * inset)}" height="{length(1 - 2 * inset)}" fill="none" '
            f'stroke="{BEST_COLOUR}" stroke-width="{length(0.07)}"/>'
        )
    if played is not None:
        x, y = played
        half = PLAYED_HALF
        for a, b in ((-half, half), (half, -half)):  # the two strokes of the cross
            parts.append(
                f'<line class="played" x1="{at(x + 0.5 - half)}" y1="{at(y + 0.5 + a)}" '
                f'x2="{at(x + 0.5 + half)}" y2="{at(y + 0.5 + b)}" stroke="{PLAYED_COLOUR}" '
                f'stroke-width="{length(0.08)}" stroke-linecap="round"/>'
            )
    parts.append("</svg>")
    return "\n".join(parts) + "\n"
