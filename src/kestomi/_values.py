"""The engine's values in words, as every host shows them to a person."""

from typing import Final

from ._squares import BLACK, SIDE_NAMES, WHITE

# The engine scores a line that ends the game as this plus black's disc
# margin (minus it when white is ahead); every other value is smaller.
GAME_END_VALUE: Final = 100000.0


def describe_value(value: float, side: int, *, to_the_end: bool = False) -> str:
    """`value` (seen from black, as the engine gives it) in words for a person.

    A line that ends the game reads "black wins by 34 discs"; any other value
    is shown from `side`, the side that moved, and names it: "+3.50 for white"
    means good for white. `to_the_end` says every line was searched to the end
    of the game, so that a value of 0 is a draw rather than an even position.
    """
    if side not in SIDE_NAMES:
        raise ValueError(f"describe_value: side is 1 (black) or 2 (white), got {side!r}")
    if abs(value) >= GAME_END_VALUE:
        winner = BLACK if value > 0 else WHITE
        margin = round(abs(value) - GAME_END_VALUE)
        return f"{SIDE_NAMES[winner]} wins by {margin} disc{'' if margin == 1 else 's'}"
    if to_the_end and value == 0:
        return "a draw"
    mine = value if side == BLACK else -value
    return f"{mine + 0.0:+.2f} for {SIDE_NAMES[side]}"  # + 0.0: no "-0.00"


def describe_time(seconds: float) -> str:
    """A search time: milliseconds below a second, else seconds."""
    return f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"
