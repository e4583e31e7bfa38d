"""Players by name, as a review is asked for one: a name given matches a
player's whole name, in any case and with or without its accents; a part
of a name matches the players whose names hold it as whole words, and more
than one of them is an answer only when they are all asked for."""

from __future__ import annotations

import unicodedata
from collections import Counter
from collections.abc import Iterable
from dataclasses import dataclass


class PlayerError(ValueError):
    """A name that picks no player, or more than one, in one line."""


def name_key(name: str) -> str:
    """The form names are compared in: no accents, no case, single spaces."""
    decomposed = unicodedata.normalize("NFKD", name)
    bare = "".join(c for c in decomposed if not unicodedata.combining(c))
    return " ".join(bare.casefold().split())


@dataclass(frozen=True)
class Player:
    name: str
    """As the records write it most often."""
    key: str
    games: int


def players_of(names: Iterable[str | None]) -> dict[str, Player]:
    """The players among `names` (one a side of each game), by `name_key`."""
    counts: Counter[str] = Counter()
    spellings: dict[str, Counter[str]] = {}
    for name in names:
        if name and name.strip():
            key = name_key(name)
            counts[key] += 1
            spellings.setdefault(key, Counter())[" ".join(name.split())] += 1
    return {
        key: Player(spellings[key].most_common(1)[0][0], key, count)
        for key, count in counts.items()
    }


def _holds(key: str, part: str) -> bool:
    words, wanted = key.split(), part.split()
    return any(words[i : i + len(wanted)] == wanted for i in range(len(words)))


def pick(players: dict[str, Player], asked: str, *, every: bool = False) -> list[Player]:
    """The players `asked` names: the one whose whole name it is, else those
    whose names hold it as whole words, one or, with `every`, all of them.
    PlayerError otherwise, naming the players that match with their games."""
    key = name_key(asked)
    if not key:
        raise PlayerError("--player: the name is empty")
    if key in players:
        return [players[key]]
    found = sorted(
        (p for k, p in players.items() if _holds(k, key)), key=lambda p: (-p.games, p.key)
    )
    if len(found) == 1 or (found and every):
        return found
    if not found:
        near = sorted((p for k, p in players.items() if key in k), key=lambda p: -p.games)
        hint = f"; names that hold it: {_listed(near)}" if near else ""
        raise PlayerError(f"--player {asked}: no player of these games has that name{hint}")
    raise PlayerError(
        f"--player {asked}: {len(found)} players match: {_listed(found)}; give a whole name, "
        "or --every-match for all of them"
    )


def _listed(players: list[Player], most: int = 10) -> str:
    shown = ", ".join(
        f"{p.name} ({p.games} game{'' if p.games == 1 else 's'})" for p in players[:most]
    )
    return shown + (f" and {len(players) - most} more" if len(players) > most else "")
