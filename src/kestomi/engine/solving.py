"""When `Engine` solves a position exactly rather than searching it to a depth.

An exact solve searches every line to the end of the game; its cost grows
with the number of empty squares, and it cannot be interrupted except by
ending its worker, which loses the answer. So the engine solves only when
the solve will be done within the call's limit:

- for a time limit, when the longest solve seen at that number of empty
  squares fits in the time left;
- for a depth limit, when the median solve costs no more than the median
  search to that depth.

Both models come from `tools/bench bench/solve_cost.py` on the 2-core
x86-64 machine the engine is developed on (positions of tournament games
and of random games, one thread, the machine shared; README).
"""

from collections.abc import Sequence
from typing import Final

# The longest one-thread solve seen at 16 empty squares, and the growth of
# the longest solve with each empty square more: from 16 to 21 empty squares
# it grew 2.2 to 3 times a square (the median about 2 times), and below 16
# it shrank 2.2 to 3 times a square; the slowest solves seen from 10 to 21
# squares were within the bound these make.
_SLOWEST_AT_16: Final = 0.1
_GROWTH: Final = 3.0
_SHRINK: Final = 2.2
# Two threads on one solve run it about 1.6 times as fast as one; more
# threads are counted as two.
_THREADS_SPEEDUP: Final = 1.6

# The least depth whose median search costs as much as the median solve at
# each number of empty squares. Beyond the table each empty square costs
# about what one more ply does.
_DEPTH_AS_COSTLY: Final = {
    6: 5,
    7: 6,
    8: 7,
    9: 7,
    10: 8,
    11: 8,
    12: 9,
    13: 10,
    14: 10,
    15: 11,
    16: 12,
    17: 12,
    18: 12,
    19: 13,
    20: 14,
}
_SMALLEST: Final = min(_DEPTH_AS_COSTLY)
_LARGEST: Final = max(_DEPTH_AS_COSTLY)


def solve_seconds(empties: int, threads: int = 1) -> float:
    """The longest an exact solve of a position with `empties` empty squares
    should take on `threads` threads of this kind of machine."""
    more = empties - 16
    seconds = _SLOWEST_AT_16 * (_GROWTH**more if more >= 0 else _SHRINK**more)
    return seconds / _THREADS_SPEEDUP if threads > 1 else seconds


def depth_as_costly(empties: int) -> int:
    """The least search depth that costs as much as an exact solve of a
    position with `empties` empty squares; never more than `empties`, where
    the search itself reaches the end of every line."""
    if empties < _SMALLEST:
        return empties
    if empties > _LARGEST:
        return _DEPTH_AS_COSTLY[_LARGEST] + empties - _LARGEST
    return min(empties, _DEPTH_AS_COSTLY[empties])


def threads_each(positions: int, workers: int) -> int:
    """The threads each of `positions` solves gets on `workers` workers: all
    of them for one position, so that no core stays idle."""
    return max(1, workers // max(1, positions))


def time_needed(empties: Sequence[int], workers: int) -> float:
    """The longest the solves of positions with these numbers of empty
    squares should take together, spread over `workers` workers."""
    threads = threads_each(len(empties), workers)
    each = [solve_seconds(count, threads) for count in empties]
    return max(max(each, default=0.0), sum(each) / workers)


def within(empties: Sequence[int], depth: int | None, seconds: float | None, workers: int) -> bool:
    """Whether solving the positions of `empties` empty squares keeps to a
    search `depth` plies deep of each, and to `seconds` left (None: no such
    bound)."""
    if depth is not None and any(depth < depth_as_costly(count) for count in empties):
        return False
    return seconds is None or time_needed(empties, workers) <= seconds


def check_exact_from(caller: str, exact_from: int | None) -> int | None:
    if exact_from is None:
        return None
    if not isinstance(exact_from, int) or isinstance(exact_from, bool):
        raise TypeError(
            f"{caller}: exact_from must be an int of empty squares or None, "
            f"got {type(exact_from).__name__}"
        )
    if not 0 <= exact_from <= 60:
        raise ValueError(
            f"{caller}: exact_from must be a number of empty squares from 0 to 60 "
            f"(0: never forced), got {exact_from}"
        )
    return exact_from
