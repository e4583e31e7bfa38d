"""The review as pages a player opens in a browser: an index of the games,
and a page a game with its value graph, the board at each mistake (the best
moves framed, the move played crossed) and every move in a table.

Each page is one HTML file with its pictures inline and no scripts: it
opens from the disk, with no server and no network.
"""

from __future__ import annotations

import html
import io
import os
from collections.abc import Mapping, Sequence
from typing import Final

from kestomi.game.board import Board
from kestomi.game.picture import svg
from kestomi.game.squares import BLACK, SIDE_NAMES, WHITE, Square, square_name
from kestomi.review.moves import Reviewed, side_losses
from kestomi.review.plot import game_figure, graph_title

BOARD_SIZE: Final = 280  # pixels

STYLE: Final = """
body { font-family: sans-serif; margin: 1.5em auto; max-width: 70em; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.5em; }
nav a { margin-right: 1em; }
table { border-collapse: collapse; font-size: 0.9em; }
th, td { padding: 0.2em 0.6em; border-bottom: 1px solid #ddd; text-align: left; }
th { background: #f0f0f0; }
td.number { text-align: right; }
td.game { white-space: nowrap; }
tr.mistake td { background: #fdecea; }
tr.pass td { color: #777; font-style: italic; }
tr.white td:first-child { border-left: 3px solid #bbb; }
tr.black td:first-child { border-left: 3px solid #222; }
.graph svg { width: 100%; height: auto; }
.boards { display: flex; flex-wrap: wrap; gap: 1.2em; }
figure.board { margin: 0; width: 280px; }
figure.board figcaption { font-size: 0.85em; margin-top: 0.3em; }
.key { font-size: 0.85em; color: #555; }
"""


def page(title: str, body: str) -> str:
    return (
        '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        f"<title>{html.escape(title)}</title>\n<style>{STYLE}</style>\n</head>\n"
        f"<body>\n{body}\n</body>\n</html>\n"
    )


def game_file(game: int) -> str:
    return f"game-{game}.html"


def inline_svg(figure: object) -> str:
    """A matplotlib figure as an <svg> element to put in a page."""
    text = io.StringIO()
    figure.savefig(text, format="svg")  # type: ignore[attr-defined]
    picture = text.getvalue()
    return picture[picture.index("<svg") :]


def boards_before(moves: tuple[Square, ...], plies: set[int]) -> dict[int, Board]:
    """The position before each move of `plies` (numbered from 1), passes
    played where the rules make them."""
    board, found = Board(), {}
    for ply, move in enumerate(moves, 1):
        board.pass_if_stuck()
        if ply in plies:
            found[ply] = board.copy()
        board.push(move)
    return found


def result_of(moves: tuple[Square, ...]) -> str:
    """The game's end on the board: "34-30", or the count so far."""
    board = Board.from_moves("".join(square_name(m) for m in moves))
    black, white = board.count()
    return f"{black}-{white}" if board.is_game_over() else f"unfinished, {black}-{white}"


def loss_cell(move: Reviewed) -> str:
    if move.gives_away is not None:
        return f"gives away {move.gives_away}"
    if move.loss_discs is not None:
        return "best" if move.loss_discs == 0 else f"{move.loss_discs} discs"
    if move.move in move.best:
        return "best"
    if move.loss_units is not None:
        return f"{move.loss_units:.2f} units"
    return "-"


def moves_table(moves: Sequence[Reviewed], mistakes: set[int]) -> str:
    rows = []
    for before, m in zip([None, *moves], moves, strict=False):
        if before is not None and before.side == m.side and before.ply + 1 == m.ply:
            other = SIDE_NAMES[WHITE if m.side == BLACK else BLACK]
            rows.append(
                f'<tr id="pass-{m.ply}" class="{other} pass"><td></td><td>{other}</td>'
                '<td colspan="6">passes: no legal move</td></tr>'
            )
        mark = " mistake" if m.ply in mistakes else ""
        move = html.escape(m.move_name)
        if m.ply in mistakes:
            move = f'<a href="#mistake-{m.ply}">{move}</a>'
        cells = [
            f'<td class="number">{m.ply}</td>',
            f"<td>{SIDE_NAMES[m.side]}</td>",
            f"<td>{move}</td>",
            f"<td>{html.escape(' '.join(square_name(b) for b in m.best))}</td>",
            f"<td>{html.escape(m.words(m.value))}</td>",
            f"<td>{html.escape(m.words(m.played))}</td>",
            f"<td>{html.escape(loss_cell(m))}</td>",
            f'<td class="number">{m.depth}</td>',
        ]
        rows.append(
            f'<tr id="move-{m.ply}" class="{SIDE_NAMES[m.side]}{mark}">{"".join(cells)}</tr>'
        )
    head = "".join(
        f"<th>{h}</th>"
        for h in ("#", "side", "move", "best moves", "best value", "value of the move",
                  "loss", "depth")
    )  # fmt: skip
    return f'<table class="moves">\n<tr>{head}</tr>\n' + "\n".join(rows) + "\n</table>"


def mistake_boards(moves: Sequence[Reviewed], record: tuple[Square, ...], plies: set[int]) -> str:
    boards = boards_before(record, plies)
    figures = []
    for m in moves:
        if m.ply not in plies:
            continue
        picture = svg(boards[m.ply], size=BOARD_SIZE, best=m.best, played=m.move)
        best = ", ".join(square_name(b) for b in m.best)
        caption = (
            f"<b>{m.ply}. {SIDE_NAMES[m.side]} {html.escape(m.move_name)}</b>: "
            f"{html.escape(m.loss_words())}. Best: {html.escape(best)}."
        )
        figures.append(
            f'<figure class="board" id="mistake-{m.ply}">\n{picture}'
            f"<figcaption>{caption}</figcaption>\n</figure>"
        )
    return '<div class="boards">\n' + "\n".join(figures) + "\n</div>"


def game_page(
    game: int,
    moves: Sequence[Reviewed],
    record: tuple[Square, ...],
    mistakes: Sequence[Reviewed],
    title: str,
    neighbours: tuple[int | None, int | None],
) -> str:
    links = ['<a href="index.html">all games</a>']
    before, after = neighbours
    if before is not None:
        links.append(f'<a href="{game_file(before)}">game {before}</a>')
    if after is not None:
        links.append(f'<a href="{game_file(after)}">game {after}</a>')
    plies = {m.ply for m in mistakes}
    losses = "".join(
        f"<li>{SIDE_NAMES[side]}: {html.escape(side_losses(m for m in moves if m.side == side).words())}, "
        f"{sum(1 for m in mistakes if m.side == side)} mistakes</li>"
        for side in (BLACK, WHITE)
    )
    graph = inline_svg(game_figure(moves, graph_title(None, moves), mistakes))
    mistakes_part = (
        f'<h2>The mistakes</h2>\n<p class="key">The board before each mistake: the best moves '
        f"framed in yellow, the move played crossed in red, the last move ringed.</p>\n"
        f"{mistake_boards(moves, record, plies)}"
        if mistakes
        else "<h2>The mistakes</h2>\n<p>None.</p>"
    )
    body = (
        f"<nav>{' '.join(links)}</nav>\n<h1>{html.escape(title)}</h1>\n"
        f"<p>Result on the board: {html.escape(result_of(record))}.</p>\n<ul>{losses}</ul>\n"
        f'<div class="graph">{graph}</div>\n{mistakes_part}\n'
        f'<h2>Every move</h2>\n<p class="key">Values are seen from the side that moved.</p>\n'
        f"{moves_table(moves, plies)}"
    )
    return page(title, body)


def index_page(rows: list[str]) -> str:
    head = "".join(
        f"<th>{h}</th>"
        for h in ("game", "result", "moves", "black's average loss", "white's average loss",
                  "black's mistakes", "white's mistakes")
    )  # fmt: skip
    body = (
        f"<h1>Review of {len(rows)} game{'' if len(rows) == 1 else 's'}</h1>\n"
        '<p class="key">Average losses are in discs over the moves whose values are exact '
        "(every line searched to the end of the game), and in evaluation units over the "
        "estimated ones.</p>\n"
        f'<table class="games">\n<tr>{head}</tr>\n' + "\n".join(rows) + "\n</table>"
    )
    return page("Review", body)


def write_report(
    directory: str,
    games: Mapping[int, Sequence[Reviewed]],
    records: Mapping[int, tuple[Square, ...]],
    mistakes: Mapping[int, Sequence[Reviewed]],
    titles: Mapping[int, str],
) -> list[str]:
    """index.html and a page a game of `games` (reviewed moves by game
    number, each game's in ply order) in `directory`; `records` holds each
    game's moves, `mistakes` the moves each page shows on a board, `titles`
    each game's heading. The paths written, the index first."""
    os.makedirs(directory, exist_ok=True)
    numbers = sorted(games)
    written, rows = [], []
    for n, game in enumerate(numbers):
        moves, title = games[game], titles[game]
        neighbours = (
            numbers[n - 1] if n else None,
            numbers[n + 1] if n + 1 < len(numbers) else None,
        )
        path = os.path.join(directory, game_file(game))
        write_text(path, game_page(game, moves, records[game], mistakes[game], title, neighbours))
        written.append(path)
        averages = "".join(
            f"<td>{html.escape(side_losses(m for m in moves if m.side == side).brief())}</td>"
            for side in (BLACK, WHITE)
        )
        counts = "".join(
            f'<td class="number">{sum(1 for m in mistakes[game] if m.side == side)}</td>'
            for side in (BLACK, WHITE)
        )
        rows.append(
            f'<tr><td class="game"><a href="{game_file(game)}">{html.escape(title)}</a></td>'
            f"<td>{html.escape(result_of(records[game]))}</td>"
            f'<td class="number">{len(moves)}</td>{averages}{counts}</tr>'
        )
    index = os.path.join(directory, "index.html")
    write_text(index, index_page(rows))
    return [index, *written]


def write_text(path: str, text: str) -> None:
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text)
