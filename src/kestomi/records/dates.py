"""When a game was played, as its record's date says it.

The forms read: a year (`2005`, as a database gives it); PGN's
`YYYY.MM.DD`, each part but the year `??` where unknown (`2005.06.??`);
GGF's `YYYY.MM.DD_HH:MM:SS.ZONE` (`2003.11.05_12:04:48.GMT`) and its
seconds since 1970-01-01 UTC (`1068033888`). `-` or `/` may stand for the
dots. Anything else is a date that says nothing that can be read; the text
is kept as written either way.
"""

from __future__ import annotations

import datetime
import re
from dataclasses import dataclass
from typing import Final

CALENDAR: Final = re.compile(
    r"([0-9]{4})(?:[./-]([0-9]{1,2}|\?\?)(?:[./-]([0-9]{1,2}|\?\?))?)?"
    r"(?:[_ T]([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?(?:\.([A-Za-z]{1,5}))?)?",
    re.ASCII,
)
# Nine digits or more: the seconds of a date from 1973 on, never a year.
SECONDS: Final = re.compile(r"[0-9]{9,11}(?:\.[0-9]*)?", re.ASCII)
LEADING_YEAR: Final = re.compile(r"([0-9]{4})(?![0-9])", re.ASCII)


@dataclass(frozen=True)
class Played:
    """The day (and time) a game was played, as far as its record gives it."""

    year: int
    month: int | None = None
    day: int | None = None
    """None where the record leaves it unknown."""
    time: datetime.time | None = None
    """The time of day, on the clock of `zone`."""
    zone: str | None = None
    """The time's zone as the record names it ("GMT", "MDT"); "UTC" for seconds."""

    @property
    def date(self) -> datetime.date | None:
        """The day as a `datetime.date`, when the record gives all of it."""
        if self.month is None or self.day is None:
            return None
        return datetime.date(self.year, self.month, self.day)

    def __str__(self) -> str:
        """ISO 8601 as far as it is known: "2005", "2005-06", "2003-11-05 12:04:48 GMT"."""
        text = f"{self.year:04d}"
        if self.month is not None:
            text += f"-{self.month:02d}"
            if self.day is not None:
                text += f"-{self.day:02d}"
        if self.time is not None:
            text += " " + self.time.isoformat()
            if self.zone:
                text += " " + self.zone
        return text


def parse_played(text: str | None) -> Played | None:
    """When the game of a record dated `text` was played, or None when the
    date gives no year or is of no form read (see the module)."""
    if not text:
        return None
    text = text.strip()
    if SECONDS.fullmatch(text):
        moment = datetime.datetime.fromtimestamp(float(text), datetime.UTC)
        return Played(moment.year, moment.month, moment.day, moment.time(), "UTC")
    match = CALENDAR.fullmatch(text)
    if match is None:
        return None
    year, month, day, hours, minutes, seconds, zone = match.groups()
    if int(year) < datetime.MINYEAR:
        return None
    known = [None if part in (None, "??") else int(part) for part in (month, day)]
    if known[0] is None:
        known[1] = None  # a day of an unknown month says nothing
    try:
        if known[1] is not None:
            datetime.date(int(year), known[0], known[1])  # type: ignore[arg-type]
        elif known[0] is not None and not 1 <= known[0] <= 12:
            return None
        time = None
        if hours is not None:
            time = datetime.time(int(hours), int(minutes), int(seconds or 0))
    except ValueError:
        return None  # a day or a time that no calendar has
    return Played(int(year), known[0], known[1], time, zone if time else None)


def leading_year(text: str | None) -> int | None:
    """The year a date of another form begins with ("2005 Paris"), or None."""
    match = LEADING_YEAR.match(text or "")
    return int(match[1]) if match else None
