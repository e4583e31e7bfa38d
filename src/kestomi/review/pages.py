"""What a report holds and its writing: a page a game, a page for each
player's year, and the index; for one player asked for, the index is that
player's year."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Final

from kestomi.game.squares import BLACK, WHITE
from kestomi.review.games import ReviewedGame
from kestomi.review.players import name_key, players_of
from kestomi.review.report import INDEX, Folder, game_file, index_page, write_game_pages
from kestomi.review.year import Played, year_page

PLAYER_PAGE: Final = "player-{}.html"


@dataclass(frozen=True)
class Contents:
    """The pages of a report."""

    games: Sequence[int]
    """The numbers of the games with a page, in the order of the pages."""
    players: Sequence[str]
    """The players with a year page, by name, in order."""
    alone: bool
    """Whether the index is the year page of the one player asked for."""

    def player_file(self, n: int) -> str:
        return INDEX if self.alone else PLAYER_PAGE.format(n)

    def names(self) -> list[str]:
        files = [game_file(g) for g in self.games]
        if not self.alone:
            files += [self.player_file(n) for n in range(len(self.players))]
        return [*files, INDEX]


def contents(
    games: Sequence[int], names: Sequence[tuple[str | None, str | None]], asked: Sequence[str]
) -> Contents:
    """The pages for `games` (whose players are `names`, black and white,
    in the same order): a year page for each player `asked` for or, when
    none is, for every player named."""
    if asked:
        return Contents(games, asked, alone=len(asked) == 1)
    players = players_of(n for pair in names for n in pair)
    ordered = sorted(players.values(), key=lambda p: p.key)
    return Contents(games, [p.name for p in ordered], alone=False)


def played_by(name: str, games: Sequence[ReviewedGame]) -> list[Played]:
    key = name_key(name)
    return [
        Played(game, side)
        for game in games
        for side in (BLACK, WHITE)
        if side in game.sides and game.name(side) and name_key(game.name(side) or "") == key
    ]


def write_pages(
    folder: Folder,
    contents: Contents,
    games: Sequence[ReviewedGame],
    written: Callable[[str], None],
) -> None:
    """Every page of `contents`, the index last; `written(path)` after each."""
    by_number = {g.number: g for g in games}
    shown = [by_number[n] for n in contents.games]
    years = {name: played_by(name, shown) for name in contents.players}
    if contents.alone:
        (name,) = contents.players
        back = (INDEX, f"{name}'s year")
    else:
        back = (INDEX, "all games")
    write_game_pages(folder, shown, lambda game: back, written)
    if contents.alone:
        (name,) = contents.players
        written(folder.write(INDEX, year_page(name, years[name], None)))
        return
    listed = []
    for n, name in enumerate(contents.players):
        written(folder.write(contents.player_file(n), year_page(name, years[name], INDEX)))
        listed.append((contents.player_file(n), name, len(years[name])))
    written(folder.write(INDEX, index_page(shown, listed)))
