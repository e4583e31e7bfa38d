"""The engine's answer for a position by the game's rules, with the guards
that keep a search short.

The answers come from `_kestomi_rules`: a side without a legal move passes
and the line goes on, a game that neither side can go on with is counted,
the empty squares to the winner, and a line cut off at its depth ends in the
evaluation. A pass does not count against the depth. A search with a
negative depth searches every line to its end; it cannot be interrupted, so
the package asks for a depth of at least 1, and searches to the end only
near the end of the game.
"""

import math
from typing import Final, NamedTuple

import _kestomi
import _kestomi_rules
from kestomi.evaluation.choice import SEED, Evaluation
from kestomi.game.score import Score
from kestomi.game.squares import BLACK, WHITE, Square, index_square

# At SOLVE_MAX_EMPTIES an exact solve of a random position takes under a
# second in the median on a quiet 2-core x86-64 machine, and each further
# empty square doubles to triples that (bench/endgame.py; README).
SOLVE_MAX_EMPTIES: Final = 20


class BestMoves(NamedTuple):
    """What the engine found for the side to move."""

    moves: list[Square]
    """Exactly the moves whose value is the best value, in the order the
    search tried them; empty when the side to move must pass or the game is
    over."""
    score: Score
    """The value of the position: exact when every line reached the end of
    the game, else the evaluation's estimate (or a proven win)."""

    @property
    def value(self) -> float:
        """The raw value of `score`, seen from black (black maximises)."""
        return self.score.value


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


def masks(cells: list[int]) -> tuple[int, int]:
    """Black's and white's discs of a flat board as bit masks, bit y * 8 + x."""
    black = white = 0
    for index, cell in enumerate(cells):
        if cell == BLACK:
            black |= 1 << index
        elif cell == WHITE:
            white |= 1 << index
    return black, white


def search(black: int, white: int, turn: int, depth: int, evaluation: Evaluation) -> BestMoves:
    """The score of the position of `black`'s and `white`'s discs (masks)
    with `turn` to move, and exactly the moves that reach it, `depth` plies
    deep (negative: to the end of every line), its cut lines ending in
    `evaluation` (checked, its weights loaded: `choice.prepare`)."""
    moves, value, exact = _kestomi_rules.search(black, white, turn, depth, evaluation=evaluation)
    return BestMoves([index_square(m) for m in moves], Score.from_search(value, exact, evaluation))


def value(black: int, white: int, turn: int, depth: int, evaluation: Evaluation) -> Score:
    """The position's score alone, `depth` plies deep; at depth 0 the
    position as it stands."""
    if depth == 0:
        return _leaf(black, white, turn, evaluation)
    found = _kestomi_rules.search_value(black, white, turn, depth, evaluation=evaluation)
    return Score.from_search(*found, evaluation)


def final_score(black: int, white: int) -> Score:
    """The exact score of a finished game, the empty squares to the winner."""
    margin = black.bit_count() - white.bit_count()
    if margin:
        empties = 64 - (black | white).bit_count()
        margin += empties if margin > 0 else -empties
    return Score.from_discs(margin)


def _leaf(black: int, white: int, turn: int, evaluation: Evaluation) -> Score:
    """The score of a position with no plies left to search: a finished game
    counted, any other position evaluated. A side that must pass hands the
    position to the other, which is evaluated as the side to move."""
    if _kestomi_rules.is_game_over(black, white):
        return final_score(black, white)
    mover = 3 - turn if _kestomi_rules.must_pass(black, white, turn) else turn
    if evaluation != SEED:
        return Score.from_search(_kestomi_rules.evaluate(black, white, mover), False, evaluation)
    cells = [BLACK if black >> i & 1 else WHITE if white >> i & 1 else 0 for i in range(64)]
    rows = [cells[row : row + 8] for row in range(0, 64, 8)]
    # A search of depth 0 is the evaluation alone; it touches no table.
    evaluated: float = _kestomi.minimax_moves(rows, mover, 0, -math.inf, math.inf)["val"]
    return Score.from_search(evaluated, False)


def solve(black: int, white: int, turn: int) -> BestMoves:
    """Every line searched to the end of the game by its rules (passes
    included, the empty squares counted for the winner) by the exact solver:
    exactly the best moves, in the order the solver tried them, and the
    exact score."""
    moves, discs, _ = _kestomi_rules.solve(black, white, turn)
    return BestMoves([index_square(m) for m in moves], Score.from_discs(discs))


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
