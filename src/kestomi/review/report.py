"""The review as pages a player opens in a browser: an index, a page for
each player's year (`kestomi.review.year`), and a page a game with its
value graph, the board at each mistake (the best moves framed, the move
played crossed), the better line, and every move in a table with its time.

Each page is one HTML file with its pictures inline and no scripts: it
opens from the disk, with no server and no network. Pages are written as
the AI data file is, a new file beside the name renamed over it, so that
a full disk leaves the page as it was; a page's name that holds a link or
anything but a regular file is refused, and one review at a time writes
into a folder.
"""

from __future__ import annotations

import dataclasses
import fcntl
import os
from collections.abc import Callable, Iterable, Sequence
from typing import BinaryIO, Final

from kestomi.game.board import Board
from kestomi.game.picture import svg
from kestomi.game.squares import BLACK, SIDE_NAMES, WHITE, square_name
from kestomi.review.games import ReviewedGame
from kestomi.review.graph import graph_title, value_graph
from kestomi.review.html import cell, heads, link, number, page, row, table, text
from kestomi.review.moves import Reviewed, estimate_unit, side_losses
from kestomi.system.regular import check_regular
from kestomi.system.replace import replace_file

BOARD_SIZE: Final = 280  # pixels
INDEX: Final = "index.html"


class ReportError(Exception):
    """What keeps a review from writing its pages into a folder, in one line."""


def game_file(game: int) -> str:
    return f"game-{game}.html"


# ---- the folder ------------------------------------------------------------------


class Folder:
    """The report's folder, held by this review alone (a lock on the folder
    itself) for as long as it is open."""

    def __init__(self, path: str) -> None:
        self.path = path
        try:
            os.makedirs(path, exist_ok=True)
            self._fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError as error:
            raise ReportError(f"{path}: {error.strerror}; --report names a folder") from None
        try:
            fcntl.flock(self._fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(self._fd)
            raise ReportError(
                f"{path}: another review is writing its pages there; wait for it to end, or "
                "give another --report"
            ) from None

    def check(self, names: Iterable[str]) -> None:
        """Refuses, before any page is written, a name that holds a link or
        anything but a regular file."""
        for name in names:
            try:
                check_regular(os.path.join(self.path, name))
            except OSError as error:
                raise ReportError(f"{error.filename}: {error.strerror}") from None

    def write(self, name: str, content: str) -> str:
        """Writes the page `name`; its path. An OSError names the page."""
        path = os.path.join(self.path, name)
        data = content.encode()
        try:
            check_regular(path)
            replace_file(path, lambda stream: _write_all(stream, data))
        except OSError as error:
            raise type(error)(
                error.errno, f"{error.strerror}; the page is as it was before", path
            ) from None
        return path

    def close(self) -> None:
        os.close(self._fd)


def _write_all(stream: BinaryIO, data: bytes) -> None:
    stream.write(data)


# ---- a game's page -----------------------------------------------------------------


def clock_text(seconds: float) -> str:
    """A time as a clock shows it: "0:42", "12:05", "1:02:03"; "-0:12" for a
    clock run past its end."""
    whole = int(round(abs(seconds)))
    hours, rest = divmod(whole, 3600)
    minutes, secs = divmod(rest, 60)
    sign = "-" if seconds < 0 and whole else ""
    return f"{sign}{hours}:{minutes:02d}:{secs:02d}" if hours else f"{sign}{minutes}:{secs:02d}"


def spent_text(seconds: float) -> str:
    return f"{seconds:.1f} s" if seconds < 60 else clock_text(seconds)


def time_columns(game: ReviewedGame) -> list[tuple[str, dict[int, str]]]:
    """The moves table's columns of times, each its head and the text for
    each entry of the game's moves (passes included) that the record times:
    the time spent, and the time left where the record has the clock."""
    record = game.record
    columns: list[tuple[str, dict[int, str]]] = []
    for head, seconds, shown in (
        ("time spent", record.move_times, spent_text),
        ("time left", record.time_left, clock_text),
    ):
        if seconds:
            texts = {entry: shown(s) for entry, s in enumerate(seconds) if s is not None}
            columns.append((head, texts))
    return columns


def loss_cell(move: Reviewed) -> str:
    if move.gives_away is not None:
        return f"gives away {move.gives_away}"
    if move.loss_discs is not None:
        return "best" if move.loss_discs == 0 else f"{move.loss_discs} discs, exact"
    if move.move in move.best and move.check is None:
        return "best"
    if move.loss_units is not None:
        unit = "units" if move.seed_estimates else "discs, estimated"
        stated = f"{move.loss_units:.2f} {unit} at depth {move.stated_depth}"
        first = dataclasses.replace(move, check=None).loss_units
        if move.check is None or first is None:
            return stated
        return f"{stated}; {first:.2f} at depth {move.depth}"
    return "-"


def moves_table(game: ReviewedGame, mistakes: set[int]) -> str:
    """Every move of the game; those reviewed with their values."""
    reviewed = {m.ply: m for m in game.moves}
    columns = time_columns(game)
    rows = []
    for step in game.course.steps:
        if step.passed:
            other = SIDE_NAMES[WHITE if step.side == BLACK else BLACK]
            extra = [cell(texts.get(step.entry - 1, "")) for _, texts in columns]
            rows.append(
                row(
                    [cell(""), cell(other), cell("passes: no legal move"), *extra]
                    + ['<td colspan="6"></td>'],
                    f' id="pass-{step.ply}" class="{other} pass"',
                )
            )
        side = SIDE_NAMES[step.side]
        extra = [cell(texts.get(step.entry, "")) for _, texts in columns]
        m = reviewed.get(step.ply)
        move = text(square_name(step.move))
        if m is not None and m.ply in mistakes:
            move = f'<a href="#mistake-{m.ply}">{move}</a>'
        first = [number(step.ply), cell(side), f"<td>{move}</td>", *extra]
        if m is None:
            rows.append(
                row(
                    [*first, '<td colspan="6">not reviewed</td>'],
                    f' id="move-{step.ply}" class="{side} other"',
                )
            )
            continue
        cells = [
            cell(" ".join(square_name(b) for b in m.best)),
            cell(m.words(m.value)),
            cell(m.words(m.played)),
            cell(loss_cell(m)),
            number(m.depth),
            cell(" ".join(m.line)),
        ]
        mark = " mistake" if m.ply in mistakes else ""
        rows.append(row([*first, *cells], f' id="move-{m.ply}" class="{side}{mark}"'))
    names = ["#", "side", "move", *(head for head, _ in columns)]
    names += ["best moves", "best value", "value of the move", "loss", "depth", "better line"]
    return table("moves", heads(*names), rows)


def figure(board: Board, move: Reviewed, caption: str, anchor: str) -> str:
    """The board before `move`, its best moves framed and the move played
    crossed, with `caption` (markup)."""
    picture = svg(board, size=BOARD_SIZE, best=move.best, played=move.move)
    return (
        f'<figure class="board" id="{text(anchor)}">\n{picture}'
        f"<figcaption>{caption}</figcaption>\n</figure>"
    )


def mistake_caption(game: ReviewedGame, m: Reviewed) -> str:
    best = ", ".join(square_name(b) for b in m.best)
    line = f" The better line: {text(' '.join(m.line))}." if m.line else ""
    return f"<b>{m.ply}. {text(game.who(m.side))} {text(m.move_name)}</b>: {text(m.loss_words())}. Better: {text(best)}.{line}"


def mistake_boards(game: ReviewedGame, mistakes: Sequence[Reviewed]) -> str:
    boards = game.course.boards_before({m.ply for m in mistakes})
    figures = [
        figure(boards[m.ply], m, mistake_caption(game, m), f"mistake-{m.ply}") for m in mistakes
    ]
    return '<div class="boards">\n' + "\n".join(figures) + "\n</div>"


def losses_list(game: ReviewedGame, mistakes: Sequence[Reviewed]) -> str:
    items = []
    for side in sorted(game.sides):
        mine = [m for m in game.moves if m.side == side]
        named = sum(1 for m in mistakes if m.side == side)
        items.append(
            f"<li>{text(game.who(side))}: "
            f"{text(side_losses(mine).words())}, {named} mistake{'' if named == 1 else 's'}</li>"
        )
    return f"<ul>{''.join(items)}</ul>"


def facts(game: ReviewedGame) -> str:
    """The opening and the result, in words."""
    opening = game.course.opening()
    said = [
        f"Opening: {text(opening.name)} ({opening.moves} moves)."
        if opening
        else "Opening: none of the named lines."
    ]
    result = f"Result: {text(game.result_words())}"
    for side in sorted(game.sides):
        outcome = game.result(side)
        if outcome is not None and game.name(side):
            result += f"; {text(game.player(side))} {text(outcome.words())}"
    said.append(result + ".")
    return f'<p class="facts">{" ".join(said)}</p>'


def game_page(
    game: ReviewedGame, up: tuple[str, str], neighbours: tuple[int | None, int | None]
) -> str:
    """`game`'s page; `up` the link back (page, label), `neighbours` the
    games before and after it in the report."""
    links = [link(*up)]
    for near, label in zip(neighbours, ("previous game", "next game"), strict=True):
        if near is not None:
            links.append(link(game_file(near), label))
    mistakes = game.mistakes
    plies = {m.ply for m in mistakes}
    graph = value_graph(
        game.moves, mistakes, len(game.course.steps), graph_title(None, game.moves) or "-"
    )
    estimated = (
        "Losses in evaluation units are estimates of the seed's evaluation"
        if estimate_unit(game.moves) != "discs"
        else "Losses in discs marked estimated are estimates"
    )
    key = (
        '<p class="key">Losses in discs marked exact are exact: every line searched to the '
        f"end of the game. {estimated}, at the depth given; a mistake on estimates was "
        "searched again deeper before it was named, and the loss stated is the deeper one.</p>"
    )
    mistakes_part = (
        '<h2>The mistakes</h2>\n<p class="key">The board before each mistake: the best moves '
        "framed in yellow, the move played crossed in red, the last move ringed.</p>\n"
        f"{mistake_boards(game, mistakes)}"
        if mistakes
        else "<h2>The mistakes</h2>\n<p>None.</p>"
    )
    title = game.title()
    body = (
        f"<nav>{' '.join(links)}</nav>\n<h1>{text(title)}</h1>\n{facts(game)}\n"
        f"{losses_list(game, mistakes)}\n{key}\n"
        f'<div class="graph">{graph}</div>\n{mistakes_part}\n'
        '<h2>Every move</h2>\n<p class="key">Values are seen from the side that moved.</p>\n'
        f"{moves_table(game, plies)}"
    )
    return page(title, body)


# ---- the list of games -------------------------------------------------------------


def games_table(games: Sequence[ReviewedGame]) -> str:
    """A row a game, linking to its page: each side's average losses and
    mistakes, for the sides reviewed."""
    rows = []
    for game in games:
        mistakes = game.mistakes
        sides = []
        for side in (BLACK, WHITE):
            mine = [m for m in game.moves if m.side == side]
            reviewed = side in game.sides and mine
            sides.append(cell(side_losses(mine).brief() if reviewed else "not reviewed"))
            sides.append(number(sum(1 for m in mistakes if m.side == side) if reviewed else "-"))
        opening = game.course.opening()
        rows.append(
            row(
                [
                    f'<td class="game">{link(game_file(game.number), game.title())}</td>',
                    cell(opening.name if opening else "-"),
                    cell(game.result_words()),
                    *sides,
                ]
            )
        )
    head = heads(
        "game", "opening", "result", "black's average loss", "black's mistakes",
        "white's average loss", "white's mistakes",
    )  # fmt: skip
    return table("games", head, rows)


def averages_key(moves: Iterable[Reviewed]) -> str:
    """What the average losses of `moves` are in."""
    estimated = (
        "in evaluation units over the moves the seed's evaluation estimated"
        if estimate_unit(moves) != "discs"
        else "in discs too, estimated, over the others"
    )
    return (
        '<p class="key">Average losses are in discs over the moves whose values are exact '
        f"(every line searched to the end of the game), and {estimated}.</p>"
    )


def index_page(games: Sequence[ReviewedGame], players: Sequence[tuple[str, str, int]]) -> str:
    """The report's index: the players with a page of their own (page,
    name, games), then every game."""
    parts = [f"<h1>Review of {len(games)} game{'' if len(games) == 1 else 's'}</h1>"]
    if players:
        items = "".join(
            f"<li>{link(href, name)}: {count} game{'' if count == 1 else 's'}</li>"
            for href, name, count in players
        )
        parts.append(f'<h2>Players</h2>\n<ul class="players">{items}</ul>')
    moves = [m for game in games for m in game.moves]
    parts += ["<h2>The games</h2>", averages_key(moves), games_table(games)]
    return page("Review", "\n".join(parts))


# ---- writing ------------------------------------------------------------------------


def write_game_pages(
    folder: Folder,
    games: Sequence[ReviewedGame],
    up: Callable[[ReviewedGame], tuple[str, str]],
    written: Callable[[str], None],
) -> None:
    """A page for each of `games`, in order, each linking to the games
    before and after it; `up(game)` is the link back from its page, and
    `written(path)` is called after each page."""
    for n, game in enumerate(games):
        neighbours = (
            games[n - 1].number if n else None,
            games[n + 1].number if n + 1 < len(games) else None,
        )
        written(folder.write(game_file(game.number), game_page(game, up(game), neighbours)))
