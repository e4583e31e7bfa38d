"""The engine's answer for a position, with the guards that keep a search short.

`_kestomi.minimax_moves` with a negative depth searches every line to its
end; it holds the interpreter lock and does not poll for signals, so Ctrl-C
cannot stop it. The package asks for a depth of at least 1, and searches to
the end only near the end of the game.
"""

import math
from typing import Final, NamedTuple

import _kestomi

from ._squares import Square

# Searches to the end of 25 random positions with 14 empty squares took 0.1
# to 0.3 s in the median and 1.4 to 3.5 s at most (two runs on a loaded
# 2-core x86-64 machine); with 15 they took up to 17 s (bench/solve.py).
SOLVE_MAX_EMPTIES: Final = 14


class BestMoves(NamedTuple):
    """What the engine found for the side to move."""

    moves: list[Square]
    """Every move that reaches the best value, in the order the search tried
    them; empty when the side to move has no move."""
    value: float
    """The value of the position, seen from black (black maximises)."""


def check_depth(caller: str, depth: int) -> int:
    if not isinstance(depth, int) or isinstance(depth, bool):
        raise TypeError(f"{caller}: depth must be an int, got {type(depth).__name__}")
    if depth < 1:
        raise ValueError(
            f"{caller}: depth must be at least 1, got {depth}; "
            "to search a position near the end to the last move, use solve()"
        )
    return depth


def search(cells: list[list[int]], turn: int, depth: int) -> BestMoves:
    """minimax_moves for the position with the full window."""
    result = _kestomi.minimax_moves(cells, turn, depth, -math.inf, math.inf)
    return BestMoves(result["moves"], result["val"])


def check_solvable(empties: int, max_empties: int) -> None:
    if not isinstance(max_empties, int) or isinstance(max_empties, bool):
        raise TypeError(f"solve: max_empties must be an int, got {type(max_empties).__name__}")
    if empties > max_empties:
        raise ValueError(
            f"solve: the position has {empties} empty squares, more than max_empties="
            f"{max_empties}; a search to the end of every line could run for minutes or "
            "hours and cannot be interrupted, so search it with best_moves(depth), or raise "
            "max_empties if you mean to wait"
        )
