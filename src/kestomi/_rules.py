"""The move rule on a flat board of 64 cells, index y * 8 + x.

A move places a disc on an empty square and turns every line of opposing
discs that it closes with a disc of the mover's own in one of the eight
directions. The turned discs are listed direction by direction (east, then
clockwise) and outward along each line, the order the engine uses.
"""

from typing import Final

from ._squares import EMPTY

DIRECTIONS: Final = ((1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1))


def _ray(index: int, dx: int, dy: int) -> tuple[int, ...]:
    x, y = index % 8 + dx, index // 8 + dy
    squares = []
    while 0 <= x < 8 and 0 <= y < 8:
        squares.append(y * 8 + x)
        x, y = x + dx, y + dy
    return tuple(squares)


# RAYS[index]: for each direction with room for a line, the squares outward
# from `index` to the edge.
RAYS: Final = tuple(
    tuple(ray for ray in (_ray(index, dx, dy) for dx, dy in DIRECTIONS) if len(ray) >= 2)
    for index in range(64)
)


def flips(cells: list[int], player: int, index: int) -> list[int]:
    """The squares `player` turns by playing on `index`; empty when it is no move."""
    if cells[index] != EMPTY:
        return []
    other = 3 - player
    turned: list[int] = []
    for ray in RAYS[index]:
        for run, square in enumerate(ray):
            cell = cells[square]
            if cell != other:
                if cell == player and run:
                    turned.extend(ray[:run])
                break
    return turned


def has_move(cells: list[int], player: int) -> bool:
    return any(cells[index] == EMPTY and flips(cells, player, index) for index in range(64))


def legal_indexes(cells: list[int], player: int) -> list[int]:
    """The squares where `player` can move, in row-major order."""
    return [index for index in range(64) if cells[index] == EMPTY and flips(cells, player, index)]
