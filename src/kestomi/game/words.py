"""The engine's values in words, as every host shows them to a person."""

import math

from kestomi.game.score import GAME_END_VALUE, Score, check_side, estimate_words
from kestomi.game.squares import BLACK


def describe_value(score: Score | float, side: int, *, to_the_end: bool = False) -> str:
    """A score in words for a person, seen from `side`, the side that moved.

    A win names its winner: "black wins by 34 discs", or "black wins by at
    least 34 discs" for a proven bound; a finished game level is "a draw";
    an estimate names the side it is seen from: "+3.50 for white" means good
    for white.

    A bare float is a value of `_kestomi`'s search, where anything beyond
    100000 ends the game; `to_the_end` says every line was searched to the
    end, so that a value of 0 is a draw rather than an even position.
    """
    check_side("describe_value", side)
    if isinstance(score, Score):
        return str(score.pov(side))
    value = float(score)
    if math.isfinite(value) and (abs(value) >= GAME_END_VALUE or (to_the_end and value == 0)):
        return str(Score(value, True, side))
    return estimate_words(value if side == BLACK else -value, side)


def describe_time(seconds: float) -> str:
    """A search time: milliseconds below a second, else seconds."""
    return f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"
