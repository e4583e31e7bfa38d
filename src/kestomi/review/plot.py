"""A reviewed game's values over its moves, as a matplotlib figure.

The learned evaluation's estimates are discs, as the exact counts (and
proven wins, at the margin that is sure) are: both stand on one disc scale,
black's side up, the exact parts in thick lines and the estimated ones in
thin. The seed's estimates are in units of their own, so with them each
quantity gets an axis: estimates on the left, exact counts in discs on the
right, their zeros level. The part of the game known to the
end lies on bands that say who wins; the moves are numbered along the bottom.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, Final

from kestomi.game.score import Score
from kestomi.review.graph import disc_value
from kestomi.review.moves import Reviewed, estimate_unit

BLACK_COLOUR: Final = "#222222"
WHITE_COLOUR: Final = "tab:red"  # white marks on a white page would not show
WON_BAND: Final = "#d9ead3"
LOST_BAND: Final = "#f4dcdc"


def write_plot(
    moves: Sequence[Reviewed], title: str, mistakes: Sequence[Reviewed], path: str
) -> str:
    """Draws `game_figure` into the PNG file `path`; returns `path`."""
    game_figure(moves, title, mistakes).savefig(path, dpi=100)
    return path


def game_figure(
    moves: Sequence[Reviewed], title: str, mistakes: Sequence[Reviewed], *, width: float = 9
) -> Any:
    """The figure of one game's `moves` (in ply order), `mistakes` marked."""
    from matplotlib.figure import Figure

    # Margins fixed rather than laid out, and a tick every five moves: the
    # figure draws in a fraction of the time (the page's table names each move).
    figure = Figure(figsize=(width, width / 2))
    figure.subplots_adjust(left=0.08, right=0.92, top=0.88, bottom=0.2)
    units = figure.add_subplot()
    discs = units.twinx()
    plies = [m.ply for m in moves]
    one_axis = estimate_unit(moves) == "discs"

    def series(scores: Sequence[Score], colour: str, style: dict[str, Any], label: str) -> None:
        # Consecutive points on the same axis are joined; a change of axis
        # breaks the line, since the two scales do not compare.
        runs: list[tuple[Any, list[int], list[float]]] = []
        for ply, score in zip(plies, scores, strict=True):
            margin = disc_value(score)
            axes, y = (units, score.value) if margin is None else (discs, float(margin))
            if not runs or runs[-1][0] is not axes:
                runs.append((axes, [], []))
            runs[-1][1].append(ply)
            runs[-1][2].append(y)
        for n, (axes, xs, ys) in enumerate(runs):
            shown = dict(style)
            if one_axis:  # on one scale, exact runs thick and estimated ones thin
                shown["lw"] = 2.6 if axes is discs else 1.0
            axes.plot(
                xs, ys, color=colour, marker=".", ms=3, label=label if n == 0 else None, **shown
            )

    # A proven win stands at the margin that is sure, and may be more: a
    # triangle pointing the way the margin may grow says so.
    for score, ply in ((s, m.ply) for m in moves for s in (m.value, m.played)):
        if score.bound is not None:
            discs.scatter(
                [ply], [score.bound], marker="^" if score.bound > 0 else "v", s=36, zorder=5,
                facecolors="none", edgecolors="tab:purple", label="proven win, at least",
            )  # fmt: skip
    series([m.value for m in moves], "tab:blue", {"lw": 1.6}, "best value")
    series(
        [m.played for m in moves], "tab:orange", {"lw": 1, "ls": "--"}, "value of the move played"
    )
    for side, colour, name in ((1, BLACK_COLOUR, "black"), (2, WHITE_COLOUR, "white")):
        marked = [m for m in mistakes if m.side == side]
        for m in marked:
            margin = disc_value(m.played)
            axes, y = (units, m.played.value) if margin is None else (discs, float(margin))
            axes.scatter([m.ply], [y], color=colour, zorder=4, s=30)
        if marked:  # one legend entry a side
            units.scatter([], [], color=colour, s=30, label=f"{name}'s mistakes")

    estimates = [abs(s.value) for m in moves for s in (m.value, m.played) if disc_value(s) is None]
    margins = [
        abs(v) for m in moves for s in (m.value, m.played) if (v := disc_value(s)) is not None
    ]
    unit_limit = max([10.0, *estimates]) * 1.15
    disc_limit = max([8, *margins]) * 1.15
    if one_axis:
        unit_limit = disc_limit = max(unit_limit, disc_limit)
    units.set_ylim(-unit_limit, unit_limit)
    discs.set_ylim(-disc_limit, disc_limit)
    units.axhline(0, color="grey", lw=0.6)
    known = [m.ply for m in moves if disc_value(m.value) is not None]
    if known:
        start, end = min(known) - 0.5, max(plies) + 0.5
        discs.fill_between([start, end], 0, disc_limit, color=WON_BAND, zorder=0)
        discs.fill_between([start, end], -disc_limit, 0, color=LOST_BAND, zorder=0)
        for y, text in ((disc_limit * 0.9, "black wins"), (-disc_limit * 0.9, "white wins")):
            discs.text(end - 0.3, y, text, ha="right", va="center", fontsize=8, color="#555555")
    if len(known) < len(moves):
        start = min(plies) + 0.2
        for y, text in ((unit_limit * 0.9, "black ahead"), (-unit_limit * 0.9, "white ahead")):
            units.text(start, y, text, ha="left", va="center", fontsize=8, color="#555555")
    # The discs' axis and its bands lie under the estimates' lines.
    units.set_zorder(discs.get_zorder() + 1)
    units.patch.set_visible(False)
    if one_axis:
        units.set_ylabel("discs for black: exact (thick) or estimated (thin)")
        discs.set_yticks([])
    else:
        units.set_ylabel("estimate, evaluation units (> 0: black ahead)")
        discs.set_ylabel("exact: final disc margin (> 0: black wins)")
    units.set_xticks([p for p in plies if p % 5 == 0])
    units.set_xlabel("move")
    units.set_xlim(min(plies) - 0.5, max(plies) + 0.5)
    units.grid(alpha=0.3)
    units.set_title(title, fontsize="medium")
    handles, labels = units.get_legend_handles_labels()
    more, more_labels = discs.get_legend_handles_labels()
    named = dict(zip(labels + more_labels, handles + more, strict=True))  # each label once
    # Below the axes, where it hides no value and no band's label.
    figure.legend(named.values(), named.keys(), fontsize="small", loc="lower center", ncols=4)
    return figure
