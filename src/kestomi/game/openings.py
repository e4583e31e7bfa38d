"""The named openings players know their games by.

`openings.txt` beside this module lists each named line as its moves from
the start, every one beginning with c4. The start position is the same
under four symmetries of the board, one taking each of the four legal first
moves to c4, so a game follows a line when its moves, under the symmetry
of its first move, begin with the line's. A game's opening is the longest
line it follows.
"""

from __future__ import annotations

import functools
from collections.abc import Callable, Iterable
from importlib import resources
from typing import Final, NamedTuple

from kestomi.game.squares import Square, square_name

type Symmetry = Callable[[int, int], tuple[int, int]]

# The symmetry that takes each first move to c4.
SYMMETRIES: Final[dict[str, Symmetry]] = {
    "c4": lambda x, y: (x, y),
    "d3": lambda x, y: (y, x),  # the a1-h8 diagonal
    "f5": lambda x, y: (7 - x, 7 - y),  # half a turn
    "e6": lambda x, y: (7 - y, 7 - x),  # the h1-a8 diagonal
}


class Opening(NamedTuple):
    """A named line that a game follows from its start."""

    name: str
    """As players call it; several names of one line are separated by '/'."""
    moves: int
    """How many of the game's first moves the line names."""


@functools.cache
def named_lines() -> dict[str, str]:
    """The list's lines, their moves from c4 ("c4e3f6e6f5") to their names."""
    text = resources.files("kestomi.game").joinpath("openings.txt").read_text(encoding="utf-8")
    lines = {}
    for raw in text.splitlines():
        if not raw.strip() or raw.startswith("#"):
            continue
        moves, name = raw.split("\t")
        lines[moves.strip().lower()] = name.strip()
    return lines


@functools.cache
def _longest() -> int:
    return max(len(moves) for moves in named_lines()) // 2


def opening_of(moves: Iterable[Square | None]) -> Opening | None:
    """The longest named line that `moves` (a game's moves from the start,
    None for a pass) follow, or None when they follow none."""
    names = named_lines()
    canonical: list[str] = []
    symmetry: Symmetry | None = None
    for move in moves:
        if move is None or len(canonical) == _longest():
            break  # no named line holds a pass
        if symmetry is None:
            symmetry = SYMMETRIES.get(square_name(move))
            if symmetry is None:
                return None
        canonical.append(square_name(symmetry(*move)))
    for length in range(len(canonical), 0, -1):
        name = names.get("".join(canonical[:length]))
        if name is not None:
            return Opening(name, length)
    return None
