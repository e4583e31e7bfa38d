"""The game archive the training reads: one game a line, the final count as
recorded (black's discs, a dash, white's) and the moves as square names
without spaces, passes implied (`34-30 f5d6c3...`), in a text file that may
be xz-compressed.

A line that does not parse is counted and skipped; so is a game whose moves
do not replay by the rules (positions_of says so).

Held out: every game whose line number, counted from 1, is divisible by
HOLD_OUT_EVERY (the 20th, 40th, ... game). The fit never sees them; its
errors and the benchmarks are measured on them.
"""

from __future__ import annotations

import dataclasses
import lzma
import os
import re
from collections.abc import Iterator
from typing import Final

import _kestomi_rules

HOLD_OUT_EVERY: Final = 20
_LINE: Final = re.compile(r"(\d{1,2})-(\d{1,2}) ((?:[a-h][1-8]){0,60})")
BLACK: Final = 1
WHITE: Final = 2
START_BLACK: Final = (1 << 28) | (1 << 35)  # e4, d5
START_WHITE: Final = (1 << 27) | (1 << 36)  # d4, e5


def is_held_out(number: int) -> bool:
    """Whether game `number` (its line, from 1) is held out of the fit."""
    return number % HOLD_OUT_EVERY == 0


@dataclasses.dataclass(frozen=True)
class ArchiveGame:
    number: int  # its line in the file, from 1
    black_discs: int  # the final count as recorded
    white_discs: int
    moves: tuple[int, ...]  # squares y * 8 + x


@dataclasses.dataclass
class Archive:
    games: list[ArchiveGame]
    damaged_lines: list[int]  # the numbers of lines that did not parse


def _open_text(path: str | os.PathLike[str]) -> Iterator[str]:
    with open(path, "rb") as raw:
        xz = raw.read(6) == b"\xfd7zXZ\x00"
    opener = lzma.open if xz else open
    with opener(path, "rt", encoding="ascii", errors="replace") as f:
        yield from f


def read_archive(path: str | os.PathLike[str]) -> Archive:
    games: list[ArchiveGame] = []
    damaged: list[int] = []
    for number, line in enumerate(_open_text(path), start=1):
        m = _LINE.fullmatch(line.strip())
        if m is None or len(m.group(3)) % 2:
            damaged.append(number)
            continue
        text = m.group(3)
        moves = tuple(
            (int(text[i + 1]) - 1) * 8 + (ord(text[i]) - ord("a")) for i in range(0, len(text), 2)
        )
        games.append(ArchiveGame(number, int(m.group(1)), int(m.group(2)), moves))
    return Archive(games, damaged)


def positions_of(moves: tuple[int, ...]) -> list[tuple[int, int, int]] | None:
    """The position before each move, (black, white, player to move), and
    the one after the last; a side without a legal move passes. None when a
    move is not legal."""
    black, white, player = START_BLACK, START_WHITE, BLACK
    positions = []
    for square in moves:
        move = (square % 8, square // 8)
        played = _kestomi_rules.play(black, white, player, move)
        if played is None:
            # A side without a move passes; the other side must then have this one.
            if not _kestomi_rules.must_pass(black, white, player):
                return None
            player = WHITE if player == BLACK else BLACK
            played = _kestomi_rules.play(black, white, player, move)
            if played is None:
                return None
        positions.append((black, white, player))
        black, white = played[0], played[1]
        player = WHITE if player == BLACK else BLACK
    if _kestomi_rules.must_pass(black, white, player):
        player = WHITE if player == BLACK else BLACK
    positions.append((black, white, player))
    return positions
