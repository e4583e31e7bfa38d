"""The engine's answer for a position, with the guards that keep a search short.

`_kestomi.minimax_moves` with a negative depth searches every line to its
end; it holds the interpreter lock and does not poll for signals, so Ctrl-C
cannot stop it. The package asks for a depth of at least 1, and searches to
the end only near the end of the game.
"""

import math
from typing import Final, NamedTuple

import _kestomi
import _kestomi_rules

from . import _rules
from ._score import Score
from ._squares import BLACK, WHITE, Square

# At SOLVE_MAX_EMPTIES an exact solve of a random position takes under a
# second in the median on a quiet 2-core x86-64 machine, and each further
# empty square doubles to triples that (bench/endgame.py; README).
SOLVE_MAX_EMPTIES: Final = 20


class BestMoves(NamedTuple):
    """What the engine found for the side to move."""

    moves: list[Square]
    """Exactly the moves whose value is the best value, in the order the
    search tried them; empty when the side to move has no move."""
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
    if depth > MAX_DEPTH:
        raise ValueError(
            f"{caller}: depth must be at most {MAX_DEPTH}, got {depth}; a game has at most "
            f"{MAX_DEPTH} moves, so no position needs a deeper search"
        )
    return depth


MAX_DEPTH: Final = 60
"""No game lasts more than 60 moves, so no search needs more plies."""


def search(cells: list[list[int]], turn: int, depth: int) -> BestMoves:
    """The position's value and exactly the moves that reach it.

    A search with the full window also lists moves that were only shown to
    be no better than the best: searched after it, with the window closed
    at the best value, they fail low at exactly that value. Each move after
    the first is searched again in the window just around the best value
    (the next doubles below and above it), where a move keeps the best value
    only if that is its value, and anything worse comes out below it. The
    first move set the best value inside the window and is exact already.
    """
    result = _kestomi.minimax_moves(cells, turn, depth, -math.inf, math.inf)
    moves: list[Square] = result["moves"]
    value: float = result["val"]
    if len(moves) < 2:
        return BestMoves(moves, value)
    low, high = math.nextafter(value, -math.inf), math.nextafter(value, math.inf)
    # A negative depth searches to the end, and so do its children.
    child_depth = depth - 1 if depth > 0 else depth
    flat = [cell for row in cells for cell in row]
    exact = moves[:1]
    for x, y in moves[1:]:
        child = _played(flat, turn, y * 8 + x)
        answer = _kestomi.minimax_moves(child, 3 - turn, child_depth, low, high)
        if answer["val"] == value:
            exact.append((x, y))
    return BestMoves(exact, value)


def value(cells: list[list[int]], turn: int, depth: int) -> float:
    """The position's value alone, which the full window gives exactly."""
    result: float = _kestomi.minimax_moves(cells, turn, depth, -math.inf, math.inf)["val"]
    return result


def _played(flat: list[int], turn: int, index: int) -> list[list[int]]:
    """The rows of the board after `turn` plays on `index`."""
    after = flat[:]
    after[index] = turn
    for turned in _rules.flips(flat, turn, index):
        after[turned] = turn
    return [after[row : row + 8] for row in range(0, 64, 8)]


def solve(cells: list[list[int]], turn: int) -> BestMoves:
    """Every line searched to the end of the game by its rules (passes
    included, the empty squares counted for the winner): exactly the best
    moves, in the order the solver tried them, and the final value as a
    finished game's value from black (100000 plus the margin)."""
    black = white = 0
    for index, cell in enumerate(cell for row in cells for cell in row):
        if cell == BLACK:
            black |= 1 << index
        elif cell == WHITE:
            white |= 1 << index
    moves, discs, _ = _kestomi_rules.solve(black, white, turn)
    return BestMoves([(s % 8, s // 8) for s in moves], Score.from_discs(discs).value)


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
