"""A reviewed game as the summary and the pages show it: who played it,
where and when, its course, the moves reviewed and the mistakes named."""

from __future__ import annotations

import datetime
import re
from collections.abc import Sequence
from dataclasses import dataclass
from typing import NamedTuple, Protocol

from kestomi.game.squares import BLACK, SIDE_NAMES, WHITE
from kestomi.review.course import Course
from kestomi.review.moves import Judging, Reviewed


class Day(Protocol):
    """When a game was played (`kestomi.records.Played`)."""

    @property
    def date(self) -> datetime.date | None: ...


class Record(Protocol):
    """What the review reads of a game's record (`kestomi.records.Game`)."""

    @property
    def black_name(self) -> str | None: ...
    @property
    def white_name(self) -> str | None: ...
    @property
    def event(self) -> str | None: ...
    @property
    def date(self) -> str | None: ...
    @property
    def played(self) -> Day | None: ...
    @property
    def year(self) -> int | None: ...
    @property
    def black_discs(self) -> int | None: ...
    @property
    def tags(self) -> tuple[tuple[str, str], ...]: ...
    @property
    def move_times(self) -> tuple[float | None, ...]: ...
    @property
    def time_left(self) -> tuple[float | None, ...]: ...


class Result(NamedTuple):
    """A game's end for one side: 1 won, 0 drawn, -1 lost, and its margin
    in discs, the empty squares counted for the winner."""

    outcome: int
    margin: int

    def words(self) -> str:
        if self.outcome == 0:
            return "drew"
        discs = abs(self.margin)
        return f"{'won' if self.outcome > 0 else 'lost'} by {discs} disc{'' if discs == 1 else 's'}"


@dataclass(frozen=True, eq=False)
class ReviewedGame:
    number: int
    """The game's number in the run, as the output's lines give it."""
    where: str
    """The file and the game's place in it: "WTH_2019.wtb game 232"."""
    record: Record
    course: Course
    moves: Sequence[Reviewed]
    """The moves reviewed and reported, in ply order."""
    sides: frozenset[int]
    """The sides whose moves are reported."""
    judging: Judging = Judging()

    @property
    def mistakes(self) -> list[Reviewed]:
        return [m for m in self.moves if self.judging.names(m)]

    def name(self, side: int) -> str | None:
        return self.record.black_name if side == BLACK else self.record.white_name

    def player(self, side: int) -> str:
        """The side's player by name, or by colour where the record has none."""
        return self.name(side) or SIDE_NAMES[side]

    def who(self, side: int) -> str:
        """The side for a caption: "Vinar Matt (black)", or "black" unnamed."""
        name = self.name(side)
        return f"{name} ({SIDE_NAMES[side]})" if name else SIDE_NAMES[side]

    def when(self) -> str | None:
        """The day the game was played ("2019-03-02") where the record gives
        it, else its year, else the date as the record writes it."""
        record = self.record
        played = record.played
        if played is not None and played.date is not None:
            return played.date.isoformat()
        return str(record.year) if record.year is not None else record.date

    def about(self) -> str:
        """The event, the round and the date, as much as the record tells:
        "Australian National - 2005, round 3"; the date only where the
        event does not already give it."""
        record = self.record
        date = self.when()
        if date and record.event and re.search(rf"(?<!\w){re.escape(date)}(?!\w)", record.event):
            date = None
        round_ = dict(record.tags).get("Round")
        parts = [record.event, f"round {round_}" if round_ else None, date]
        return ", ".join(p for p in parts if p)

    def title(self) -> str:
        """Both players, the event, round and date, then where the game is:
        "Vinar Matt - Lindholt Jonas, Australian National - 2005 (games.pgn game 0)"."""
        black, white = self.name(BLACK), self.name(WHITE)
        players = f"{black or '?'} - {white or '?'}" if black or white else None
        known = ", ".join(p for p in (players, self.about()) if p)
        return f"{known} ({self.where})" if known else self.where

    def heading(self, side: int) -> str:
        """One side of the game, for a line of the summary: "Vinar Matt
        (black) against Lindholt Jonas, Australian National - 2005
        (games.pgn game 0)"."""
        other = WHITE if side == BLACK else BLACK
        if self.name(side) or self.name(other):
            who = f"{self.player(side)} ({SIDE_NAMES[side]}) against {self.player(other)}"
        else:
            who = SIDE_NAMES[side]
        about = self.about()
        return f"{who}, {about} ({self.where})" if about else f"{who} ({self.where})"

    def margin(self) -> int | None:
        """Black's final margin: the record's count where it gives one, else
        the board's at the end of a finished game; None when neither tells."""
        if self.record.black_discs is not None:
            return 2 * self.record.black_discs - 64
        return self.course.margin() if self.course.over else None

    def result(self, side: int) -> Result | None:
        margin = self.margin()
        if margin is None:
            return None
        mine = margin if side == BLACK else -margin
        return Result((mine > 0) - (mine < 0), mine)

    def result_words(self) -> str:
        """The final count as the record or the board gives it: "34-30"."""
        if self.record.black_discs is not None:
            return f"{self.record.black_discs}-{64 - self.record.black_discs}"
        black, white = self.course.board.count()
        return f"{black}-{white}" if self.course.over else f"unfinished, {black}-{white}"
