"""The clock of a GGF game, and the time it left each side after each move.

A clock is written `[ini[,[N]m1]]/[inc[,[N]m2]]/[ext[,[N]m3]]`, each time
`[[hh:]mm:]ss`: TI for both sides, or TB and TW for each. The initial time
`ini` is for the game, or for its first `m1` moves; the increment `inc` is
added after every `m2` moves (at most the time the moves took, with N);
the extension `ext` is added when the initial time runs out or its `m1`
moves are made (the clock set to it instead, with N), and again after each
`m3` moves of the extension. `15:00` alone is 15 minutes for the game.
The time left after a move follows from the clock and the times the moves
took (`B[f5//1.23]`); it is negative once a side has overstepped the
extension too, and unknown from a move whose time the record leaves out.
"""

from __future__ import annotations

import re
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Final

TIME: Final = r"(?:[0-9]{1,6}:){0,2}[0-9]{1,6}(?:\.[0-9]{0,6})?"
PERIOD: Final = re.compile(rf"({TIME})?(?:,(N?)([0-9]{{1,4}}))?", re.ASCII)


@dataclass(frozen=True)
class Period:
    """One part of a clock: seconds, a count of moves and the N flag."""

    seconds: float = 0.0
    moves: int = 0
    not_flag: bool = False


@dataclass(frozen=True)
class Clock:
    initial: Period
    increment: Period = Period()
    extension: Period = Period()


def parse_clock(text: str | None) -> Clock | None:
    """The clock a TI, TB or TW value writes, or None when it is no clock."""
    if not text:
        return None
    parts = text.strip().split("/")
    if len(parts) > 3:
        return None
    periods = []
    for part in parts:
        match = PERIOD.fullmatch(part)
        if match is None:
            return None
        time, flag, moves = match.groups()
        periods.append(Period(seconds_of(time or "0"), int(moves or 0), flag == "N"))
    return Clock(*periods)


def seconds_of(text: str) -> float:
    """The seconds of a time written `[[hh:]mm:]ss`, its form already checked."""
    seconds = 0.0
    for part in text.split(":"):
        seconds = 60 * seconds + float(part)
    return seconds


def time_left(clock: Clock, spent: Sequence[float | None]) -> list[float | None]:
    """The seconds on one side's clock after each of its moves, which took
    `spent` seconds (None: not known, and the clock unknown from there on)."""
    initial, increment, extension = clock.initial, clock.increment, clock.extension
    left: float | None = initial.seconds
    made = made_in_extension = 0
    in_extension = False
    after: list[float | None] = []
    for seconds in spent:
        if seconds is None or left is None:
            left = None
            after.append(None)
            continue
        left -= seconds
        made += 1
        if increment.seconds and made % max(increment.moves, 1) == 0:
            left += min(seconds, increment.seconds) if increment.not_flag else increment.seconds
        if in_extension:
            made_in_extension += 1
        ran_out = left < 0 or (initial.moves > 0 and made == initial.moves)
        if (not in_extension and ran_out) or (
            in_extension and extension.moves > 0 and made_in_extension == extension.moves
        ):
            in_extension, made_in_extension = True, 0
            left = extension.seconds if extension.not_flag else left + extension.seconds
        after.append(left)
    return after


def clocks_after_moves(
    tags: Sequence[tuple[str, str]], move_times: Sequence[float | None]
) -> tuple[float | None, ...]:
    """The seconds left on the mover's clock after each move of a game whose
    other properties are `tags` (TI, or TB and TW), its moves taking
    `move_times` (one a move, passes included, black's first); empty when
    the game has no clock or no times."""
    values = dict(tags)
    clocks = [parse_clock(values.get(side, values.get("TI"))) for side in ("TB", "TW")]
    if not move_times or clocks == [None, None]:
        return ()
    left: list[float | None] = [None] * len(move_times)
    for side, clock in enumerate(clocks):
        if clock is not None:
            left[side::2] = time_left(clock, move_times[side::2])
    return tuple(left)
