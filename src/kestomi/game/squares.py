"""Squares and their names: (x, y) = (column, row), both 0 to 7, named "a1" to "h8"."""

from typing import Final

type Square = tuple[int, int]
"""A square as the engine gives it: (column, row), both 0 to 7."""

EMPTY: Final = 0
BLACK: Final = 1
WHITE: Final = 2
SIDE_NAMES: Final = {BLACK: "black", WHITE: "white"}

COLUMNS: Final = "abcdefgh"
ROWS: Final = "12345678"


def square_index(square: object) -> int | None:
    """y * 8 + x for a well-formed square (a pair of ints from 0 to 7), else None."""
    match square:
        case (int(x), int(y)) if (
            not isinstance(x, bool) and not isinstance(y, bool) and 0 <= x < 8 and 0 <= y < 8
        ):
            return y * 8 + x
    return None


def index_square(index: int) -> Square:
    return index % 8, index // 8


def square_name(square: Square) -> str:
    """The name of a square: (3, 2) is "d3", column letter then row number."""
    index = square_index(square)
    if index is None:
        raise ValueError(
            f"square_name: expected a square (x, y) with x and y from 0 to 7, got {square!r}"
        )
    return COLUMNS[index % 8] + ROWS[index // 8]


def parse_square(text: str) -> Square:
    """The square that `text` names: "d3" (or "D3") is (3, 2)."""
    if (
        not isinstance(text, str)
        or len(text) != 2
        or text[0].lower() not in COLUMNS
        or text[1] not in ROWS
    ):
        raise ValueError(
            f"parse_square: expected a column a-h and a row 1-8 such as 'd3', got {text!r}"
        )
    return COLUMNS.index(text[0].lower()), ROWS.index(text[1])
