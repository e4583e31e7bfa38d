"""A player's year in one page: the results, where the discs go (the mean
loss a move in the opening, the middle game and the exact endgame, game by
game), the worst moves of the year ranked with their boards and better
lines, and the results by opening."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from statistics import fmean
from typing import Final

from kestomi.game.squares import BLACK, SIDE_NAMES, WHITE, square_name
from kestomi.review.games import ReviewedGame
from kestomi.review.html import cell, heads, link, number, page, row, table, text
from kestomi.review.moves import PHASES, Reviewed, estimate_unit
from kestomi.review.report import averages_key, figure, game_file

WORST_SHOWN: Final = 20
ESTIMATES_SHOWN: Final = 10
CHART_WIDTH, CHART_HEIGHT = 360, 150  # pixels
CHART_COLOURS: Final = {"opening": "#6a9fd4", "middle game": "#e3a03c", "endgame": "#5aa469"}


@dataclass(frozen=True)
class Played:
    """One game of the player's, and the side they had."""

    game: ReviewedGame
    side: int

    @property
    def moves(self) -> list[Reviewed]:
        return [m for m in self.game.moves if m.side == self.side]

    @property
    def opponent(self) -> str:
        return self.game.player(WHITE if self.side == BLACK else BLACK)


def phase_loss(moves: Sequence[Reviewed], phase: str) -> tuple[int, float | None]:
    """The moves of `phase` whose loss is known, and their mean loss: in
    discs in the exact endgame, in `unit` elsewhere."""
    losses: list[float] = []
    for m in moves:
        loss = m.loss_discs if phase == PHASES[2] else m.loss_units
        if m.phase == phase and loss is not None:
            losses.append(loss)
    return len(losses), (fmean(losses) if losses else None)


def unit(phase: str, moves: Sequence[Reviewed]) -> str:
    """What the losses of `phase` are in: discs, but the seed's units for its estimates."""
    return "discs" if phase == PHASES[2] else estimate_unit(moves)


def _loss_text(mean: float | None) -> str:
    return "-" if mean is None else f"{mean:.2f}"


def results_text(games: Sequence[Played]) -> str:
    """ "69 games: 40 won (by 14.2 discs on average), 3 drawn, 26 lost (by 9.8)"."""
    results = [r for p in games if (r := p.game.result(p.side)) is not None]
    won = [r.margin for r in results if r.outcome > 0]
    lost = [-r.margin for r in results if r.outcome < 0]
    drawn = sum(1 for r in results if r.outcome == 0)
    parts = [
        f"{len(won)} won" + (f" (by {fmean(won):.1f} discs on average)" if won else ""),
        f"{drawn} drawn",
        f"{len(lost)} lost" + (f" (by {fmean(lost):.1f} discs on average)" if lost else ""),
    ]
    unknown = len(games) - len(results)
    if unknown:
        parts.append(f"{unknown} without a result")
    return f"{len(games)} game{'' if len(games) == 1 else 's'}: " + ", ".join(parts)


def phase_chart(games: Sequence[Played], phase: str) -> str:
    """A bar a game, in the page's order, of the mean loss in `phase`."""
    means = [phase_loss(p.moves, phase)[1] for p in games]
    named = unit(phase, [m for p in games for m in p.moves])
    top = max([1.0, *(m for m in means if m is not None)])
    left, bottom, inner_h = 34, 20, CHART_HEIGHT - 34
    width = (CHART_WIDTH - left - 6) / max(len(games), 1)
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {CHART_WIDTH} {CHART_HEIGHT}" '
        f'width="{CHART_WIDTH}" height="{CHART_HEIGHT}" role="img">',
        f'<line x1="{left}" y1="{CHART_HEIGHT - bottom}" x2="{CHART_WIDTH - 6}" '
        f'y2="{CHART_HEIGHT - bottom}" stroke="#999999"/>',
        f'<text x="{left - 4}" y="18" text-anchor="end" font-family="sans-serif" font-size="10" '
        f'fill="#444444">{top:.0f}</text>',
        f'<text x="{left}" y="{CHART_HEIGHT - 4}" font-family="sans-serif" font-size="10" '
        f'fill="#444444">game by game, {text(named)} a move</text>',
    ]
    for n, (played, mean) in enumerate(zip(games, means, strict=True)):
        if mean is None:
            continue
        height = mean / top * inner_h
        tip = f"{played.game.title()}: {mean:.2f} {named}"
        parts.append(
            f'<rect x="{left + n * width + 0.5:.1f}" y="{CHART_HEIGHT - bottom - height:.1f}" '
            f'width="{max(width - 1, 0.5):.1f}" height="{height:.1f}" '
            f'fill="{CHART_COLOURS[phase]}"><title>{text(tip)}</title></rect>'
        )
    parts.append("</svg>")
    return "\n".join(parts)


def phases_part(games: Sequence[Played]) -> str:
    everything = [m for p in games for m in p.moves]
    rows = []
    for phase in PHASES:
        count, mean = phase_loss(everything, phase)
        named = unit(phase, everything)
        rows.append(row([cell(phase), number(count), cell(f"{_loss_text(mean)} {named}")]))
    charts = "".join(
        f"<figure>{phase_chart(games, phase)}<figcaption>{text(phase)}</figcaption></figure>"
        for phase in PHASES
    )
    return (
        "<h2>Where the discs go</h2>\n"
        '<p class="key">The mean loss a move in each part of the game: the opening (the first '
        f"20 moves) and the middle game in {unit(PHASES[1], everything)}, estimates; the "
        "endgame, solved exactly, in discs.</p>\n"
        f"{table('phases-table', heads('part', 'moves', 'mean loss a move'), rows)}\n"
        f'<div class="phases">{charts}</div>'
    )


def ranked(games: Sequence[Played]) -> tuple[list[tuple[Played, Reviewed]], ...]:
    """The player's moves that lost discs, the most first, and the mistakes
    on estimates, the biggest first (each kind in its own unit)."""
    moves = [(p, m) for p in games for m in p.moves]
    by_discs = sorted(
        ((p, m) for p, m in moves if m.loss_discs),
        key=lambda pm: (-(pm[1].loss_discs or 0), pm[0].game.number, pm[1].ply),
    )
    estimated = sorted(
        (
            (p, m)
            for p, m in moves
            if m.loss_units is not None and p.game.judging.names(m) and not m.exact
        ),
        key=lambda pm: (-(pm[1].loss_units or 0), pm[0].game.number, pm[1].ply),
    )
    return by_discs[:WORST_SHOWN], estimated[:ESTIMATES_SHOWN]


def worst_figures(ranking: list[tuple[Played, Reviewed]], kind: str) -> str:
    wanted: dict[int, set[int]] = {}
    for played, m in ranking:
        wanted.setdefault(played.game.number, set()).add(m.ply)
    boards = {p.game.number: p.game.course.boards_before(wanted[p.game.number]) for p, _ in ranking}
    figures = []
    for rank, (played, m) in enumerate(ranking, 1):
        game = played.game
        href = f"{game_file(game.number)}#move-{m.ply}"
        best = ", ".join(square_name(b) for b in m.best)
        line = f" The line: {text(' '.join(m.line))}." if m.line else ""
        about = game.about()
        caption = (
            f"<b>{rank}. {text(m.loss_words())}</b>. Move {m.ply}, {text(m.move_name)} as "
            f"{SIDE_NAMES[m.side]} against {text(played.opponent)}"
            f"{', ' + text(about) if about else ''}: {link(href, 'the game')}. "
            f"Better: {text(best)}.{line}"
        )
        figures.append(figure(boards[game.number][m.ply], m, caption, f"{kind}-{rank}"))
    return '<div class="boards">\n' + "\n".join(figures) + "\n</div>"


def openings_part(games: Sequence[Played]) -> str:
    counts: dict[str, list[int]] = {}
    for p in games:
        opening = p.game.course.opening()
        name = opening.name if opening else "none of the named lines"
        tally = counts.setdefault(name, [0, 0, 0, 0])
        result = p.game.result(p.side)
        tally[0] += 1
        if result is not None:
            tally[1 + (1 - result.outcome)] += 1  # won, drawn, lost
    rows = [
        row([cell(name), number(n), number(won), number(drawn), number(lost)])
        for name, (n, won, drawn, lost) in sorted(counts.items(), key=lambda kv: (-kv[1][0], kv[0]))
    ]
    return "<h2>By opening</h2>\n" + table(
        "openings", heads("opening", "games", "won", "drawn", "lost"), rows
    )


def games_part(games: Sequence[Played]) -> str:
    rows = []
    for p in games:
        game = p.game
        result = game.result(p.side)
        opening = game.course.opening()
        losses = [cell(_loss_text(phase_loss(p.moves, phase)[1])) for phase in PHASES]
        rows.append(
            row(
                [
                    f'<td class="game">{link(game_file(game.number), game.title())}</td>',
                    cell(SIDE_NAMES[p.side]),
                    cell(opening.name if opening else "-"),
                    cell(result.words() if result else game.result_words()),
                    *losses,
                    number(sum(1 for m in game.mistakes if m.side == p.side)),
                ]
            )
        )
    moves = [m for p in games for m in p.moves]
    estimated = "units" if estimate_unit(moves) != "discs" else "discs, estimated"
    head = heads(
        "game", "colour", "opening", "result", f"opening, {estimated}",
        f"middle game, {estimated}", "endgame, discs", "mistakes",
    )  # fmt: skip
    return "<h2>Game by game</h2>\n" + averages_key(moves) + table("games", head, rows)


def years_of(games: Sequence[Played]) -> str:
    years = sorted({y for g in games if (y := g.game.record.year) is not None})
    if not years:
        return ""
    return str(years[0]) if len(years) == 1 else f"{years[0]}-{years[-1]}"


def year_page(name: str, games: Sequence[Played], up: str | None) -> str:
    """The page of player `name`'s `games`, in the order given; `up`, the
    index to link back to, if any."""
    by_discs, estimated = ranked(games)
    years = years_of(games)
    title = f"{name}: {years}" if years else name
    parts = [f"<nav>{link(up, 'all players')}</nav>" if up else "", f"<h1>{text(title)}</h1>"]
    parts.append(f'<p class="facts">{text(results_text(games))}.</p>')
    parts.append(phases_part(games))
    parts.append(
        f"<h2>The {len(by_discs)} worst moves, by discs lost</h2>\n"
        '<p class="key">Losses in discs are exact: the position was solved to the end of the '
        "game. The board before each move: the better moves framed in yellow, the move played "
        "crossed in red.</p>\n" + (worst_figures(by_discs, "worst") if by_discs else "<p>None.</p>")
    )
    if estimated:
        seed = estimate_unit(m for _, m in estimated) != "discs"
        what = "In evaluation units, not discs" if seed else "In discs, estimated"
        parts.append(
            "<h2>The biggest mistakes on estimates</h2>\n"
            f'<p class="key">{what}: estimates of the middle game, '
            "each searched again deeper before it was named (the depth is given).</p>\n"
            + worst_figures(estimated, "estimated")
        )
    parts.append(openings_part(games))
    parts.append(games_part(games))
    return page(title, "\n".join(p for p in parts if p))
