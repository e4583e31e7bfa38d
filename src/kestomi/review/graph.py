"""A reviewed game's values over its moves as an SVG picture for its page,
written directly, in a few milliseconds.

The learned evaluation's estimates are discs, as finished games' counts
(and proven wins, at the margin that is sure) are: they share one disc
axis, black's side up, the exact parts drawn in thick lines and the
estimated ones in thin. The seed's estimates are in units of their own, so
with them each quantity gets an axis, as on the plots: estimates on the
left, exact counts in discs on the right, their zeros level. The part of
the game known to the end lies on bands that say who wins. Each point names
its move and values when the pointer rests on it.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import Final

from kestomi.game.score import Score
from kestomi.game.squares import SIDE_NAMES
from kestomi.review.html import text
from kestomi.review.moves import Reviewed, estimate_unit

WIDTH: Final = 900
HEIGHT: Final = 360
LEFT, RIGHT, TOP, BOTTOM = 70, 70, 28, 62  # margins, pixels
BEST_COLOUR: Final = "#1f77b4"
PLAYED_COLOUR: Final = "#ff7f0e"
SIDE_COLOURS: Final = {1: "#222222", 2: "#d62728"}  # white marks on a white page would not show
WON_BAND: Final = "#d9ead3"
LOST_BAND: Final = "#f4dcdc"
FONT: Final = 'font-family="sans-serif" font-size="11" fill="#444444"'


def graph_title(name: str | None, moves: Sequence[Reviewed]) -> str:
    # An exact move's depth is the empty squares its solve filled, not how
    # deep a search looked: the title gives the searches' depth and where
    # the exact part begins.
    estimated = [m.depth for m in moves if not (m.value.exact and m.played.exact)]
    exact = [m.ply for m in moves if m.value.exact and m.played.exact]
    parts = []
    if estimated:
        # Near the end a search reaches no deeper than the moves left.
        parts.append(f"searched up to depth {max(estimated)}")
    if exact:
        parts.append(f"exact from move {min(exact)}")
    said = ", ".join(parts)
    return f"{name}: {said}" if name else said[:1].upper() + said[1:]


def disc_value(score: Score) -> int | None:
    """Black's margin where the score is exact or a proven win, else None."""
    return score.discs if score.exact else score.bound


def value_graph(
    moves: Sequence[Reviewed], mistakes: Sequence[Reviewed], last_ply: int, title: str
) -> str:
    """The graph of one game's reviewed `moves` (in ply order) over its
    plies 1 to `last_ply`, `mistakes` marked in their mover's colour."""
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM
    middle = TOP + plot_h / 2
    scores = [s for m in moves for s in (m.value, m.played)]
    units = max([10.0, *(abs(s.value) for s in scores if disc_value(s) is None)]) * 1.15
    discs = max([8.0, *(abs(v) for s in scores if (v := disc_value(s)) is not None)]) * 1.15
    one_axis = estimate_unit(moves) == "discs"
    if one_axis:
        units = discs = max(units, discs)

    def x(ply: float) -> float:
        return LEFT + (ply - 0.5) / max(last_ply, 1) * plot_w

    def y(score: Score) -> float:
        margin = disc_value(score)
        scale = units if margin is None else discs
        value = score.value if margin is None else margin
        return middle - value / scale * plot_h / 2

    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {WIDTH} {HEIGHT}" '
        f'width="{WIDTH}" height="{HEIGHT}" role="img">',
        f'<text x="{WIDTH / 2}" y="16" text-anchor="middle" {FONT}>{text(title)}</text>',
    ]
    known = [m.ply for m in moves if disc_value(m.value) is not None]
    if known:
        start, end = x(min(known) - 0.5), x(last_ply + 0.5)
        parts.append(
            f'<rect x="{start:.1f}" y="{TOP}" width="{end - start:.1f}" height="{plot_h / 2:.1f}" '
            f'fill="{WON_BAND}"/><rect x="{start:.1f}" y="{middle:.1f}" width="{end - start:.1f}" '
            f'height="{plot_h / 2:.1f}" fill="{LOST_BAND}"/>'
            f'<text x="{end - 4:.1f}" y="{TOP + 14}" text-anchor="end" {FONT}>black wins</text>'
            f'<text x="{end - 4:.1f}" y="{TOP + plot_h - 6}" text-anchor="end" {FONT}>'
            "white wins</text>"
        )
    if len(known) < len(moves):
        parts.append(
            f'<text x="{LEFT + 4}" y="{TOP + 14}" {FONT}>black ahead</text>'
            f'<text x="{LEFT + 4}" y="{TOP + plot_h - 6}" {FONT}>white ahead</text>'
        )
    parts.append(
        f'<rect x="{LEFT}" y="{TOP}" width="{plot_w}" height="{plot_h}" fill="none" '
        f'stroke="#999999"/><line x1="{LEFT}" y1="{middle}" x2="{LEFT + plot_w}" y2="{middle}" '
        'stroke="#999999" stroke-width="0.6"/>'
    )
    parts += _axes(units, discs, middle, plot_h, last_ply, x, one_axis)
    for series, colour, dash in (
        ([m.value for m in moves], BEST_COLOUR, ""),
        ([m.played for m in moves], PLAYED_COLOUR, ' stroke-dasharray="5 3"'),
    ):
        parts += _lines(moves, series, colour, dash, x, y, one_axis)
    named = {m.ply for m in mistakes}
    for m in moves:
        tip = f"{m.ply} {m.move_name}: best {m.words(m.value)}, played {m.words(m.played)}"
        mark = (
            f'class="mistake" r="4.5" fill="{SIDE_COLOURS[m.side]}"'
            if m.ply in named
            else f'class="point" r="2.2" fill="{PLAYED_COLOUR}"'
        )
        parts.append(
            f'<circle {mark} cx="{x(m.ply):.1f}" cy="{y(m.played):.1f}">'
            f"<title>{text(tip)}</title></circle>"
        )
    parts += _legend({m.side for m in mistakes}, one_axis)
    parts.append("</svg>")
    return "\n".join(parts)


def _lines(
    moves: Sequence[Reviewed],
    scores: Sequence[Score],
    colour: str,
    dash: str,
    x: Callable[[float], float],
    y: Callable[[Score], float],
    one_axis: bool,
) -> list[str]:
    # Consecutive points on the same axis are joined; a change of axis, or a
    # move not reviewed between them, breaks the line.
    # (A side reviewed alone has every other move: those gaps are joined.)
    # On one disc axis the exact runs are drawn thick, the estimated thin.
    runs: list[tuple[bool, list[str]]] = []
    last: tuple[bool, int] | None = None
    for m, score in zip(moves, scores, strict=True):
        estimated = disc_value(score) is None
        if last is None or last[0] != estimated or m.ply - last[1] > 2:
            runs.append((estimated, []))
        runs[-1][1].append(f"{x(m.ply):.1f},{y(score):.1f}")
        last = (estimated, m.ply)
    return [
        f'<polyline points="{" ".join(run)}" fill="none" stroke="{colour}" '
        f'stroke-width="{_width(estimated, one_axis)}"{dash}/>'
        for estimated, run in runs
    ]


def _width(estimated: bool, one_axis: bool) -> str:
    if not one_axis:
        return "1.6"
    return "1.1" if estimated else "2.6"


def _axes(
    units: float,
    discs: float,
    middle: float,
    plot_h: float,
    last_ply: int,
    x: Callable[[float], float],
    one_axis: bool,
) -> list[str]:
    parts = []
    for fraction in (-0.8, -0.4, 0.4, 0.8):
        at = middle - fraction * plot_h / 2
        parts.append(
            f'<text x="{LEFT - 6}" y="{at + 4:.1f}" text-anchor="end" {FONT}>'
            f"{fraction * units:+.0f}</text>"
        )
        if not one_axis:
            parts.append(
                f'<text x="{WIDTH - RIGHT + 6}" y="{at + 4:.1f}" {FONT}>'
                f"{fraction * discs:+.0f}</text>"
            )
    for ply in range(5, last_ply + 1, 5):
        parts.append(
            f'<text x="{x(ply):.1f}" y="{TOP + plot_h + 16}" text-anchor="middle" '
            f"{FONT}>{ply}</text>"
        )
    parts.append(
        f'<text x="{LEFT + (WIDTH - LEFT - RIGHT) / 2}" y="{TOP + plot_h + 32}" '
        f'text-anchor="middle" {FONT}>move</text>'
    )
    left = (
        "discs for black: the final margin, exact or estimated"
        if one_axis
        else "estimate, evaluation units (&gt; 0: black ahead)"
    )
    parts.append(
        f'<text transform="translate(16 {middle}) rotate(-90)" text-anchor="middle" {FONT}>'
        f"{left}</text>"
    )
    if not one_axis:
        parts.append(
            f'<text transform="translate({WIDTH - 14} {middle}) rotate(90)" text-anchor="middle" '
            f"{FONT}>exact: final disc margin (&gt; 0: black wins)</text>"
        )
    return parts


def _legend(sides: set[int], one_axis: bool) -> list[str]:
    y = HEIGHT - 12
    parts = (
        []
        if not one_axis
        else [
            f'<text x="{WIDTH - RIGHT}" y="{y}" text-anchor="end" {FONT}>'
            "thick: exact, thin: estimate</text>"
        ]
    )
    parts += [
        f'<line x1="{LEFT}" y1="{y - 4}" x2="{LEFT + 24}" y2="{y - 4}" stroke="{BEST_COLOUR}" '
        f'stroke-width="1.6"/><text x="{LEFT + 30}" y="{y}" {FONT}>best value</text>',
        f'<line x1="{LEFT + 130}" y1="{y - 4}" x2="{LEFT + 154}" y2="{y - 4}" '
        f'stroke="{PLAYED_COLOUR}" stroke-width="1.6" stroke-dasharray="5 3"/>'
        f'<text x="{LEFT + 160}" y="{y}" {FONT}>value of the move played</text>',
    ]
    for n, side in enumerate(sorted(sides)):  # the sides whose mistakes are marked
        at = LEFT + 350 + 120 * n
        parts.append(
            f'<circle cx="{at}" cy="{y - 4}" r="4" fill="{SIDE_COLOURS[side]}"/>'
            f'<text x="{at + 8}" y="{y}" {FONT}>{SIDE_NAMES[side]}\'s mistakes</text>'
        )
    return parts
