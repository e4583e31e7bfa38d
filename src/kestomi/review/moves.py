"""A reviewed move as a player reads it: the best value and the played
move's value as scores, what the move lost (in discs where both are exact
counts; where both are estimates, in discs with the learned evaluation and
in evaluation units with the seed's), and whether it was a mistake worth
naming.

A loss on estimates is stated only once the best move and the move played
have been searched again deeper (`Check`), where the first search named the
move a mistake; the loss stated is the deeper one. The summary, the plots
and the report of `python -m kestomi.analyse` all read the output's lines
through `Reviewed`, so that they agree.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from dataclasses import dataclass
from typing import Any, Final, NamedTuple

from kestomi.evaluation.choice import LEARNED, SEED
from kestomi.game.score import Score, disc_loss
from kestomi.game.squares import SIDE_NAMES, Square, parse_square, square_name

# The loss on estimates above which a move is a mistake, unless one is
# given, in each evaluation's terms: discs for the learned one, units for
# the seed's.
DEFAULT_THRESHOLDS: Final = {LEARNED: 2.0, SEED: 10.0}
DEFAULT_DISC_THRESHOLD: Final = 2  # discs
# How much deeper a loss on estimates is searched again before it is stated:
# about what a mistake's search costs again, spent only on the moves named.
DEFAULT_CHECK_PLIES: Final = 2
LINE_PLIES: Final = 6  # the better line shown with a mistake, its first move included
# The first moves of a game, its opening as players count it.
OPENING_PLIES: Final = 20
PHASES: Final = ("opening", "middle game", "endgame")
"""The parts of a game: the first OPENING_PLIES moves, the rest up to the
exact part, and the exact part, where every value is a final count."""

SIDES: Final = {name: side for side, name in SIDE_NAMES.items()}


def score_of(value: Any, exact: Any) -> Score:
    """A value of a line: a score's JSON object, or a bare number from
    black's side with whether it is exact beside it."""
    if isinstance(value, dict):
        return Score.from_json(value)
    return Score.from_search(value, bool(exact))


def outcome_for(score: Score, side: int) -> int | None:
    """What `score` says of the game's end for `side`: 1 a win, 0 a draw, -1
    a loss (each exact or proven); None for an estimate."""
    winner = score.winner()
    if winner is not None:
        return 1 if winner == side else -1
    return 0 if score.exact else None


@dataclass(frozen=True)
class Check:
    """The best move and the move played, searched again `depth` plies deep
    (each move's position a ply less), both from black's side."""

    depth: int
    best: Score
    played: Score

    @classmethod
    def from_json(cls, data: Mapping[str, Any]) -> Check:
        depth = data["depth"]
        if type(depth) is not int or depth < 1:
            raise ValueError(f"a check's depth is a number of 1 or more, got {depth!r}")
        return cls(depth, Score.from_json(data["best"]), Score.from_json(data["played"]))

    def to_json(self) -> dict[str, Any]:
        return {"depth": self.depth, "best": self.best.to_json(), "played": self.played.to_json()}


@dataclass(frozen=True)
class Reviewed:
    game: int
    ply: int
    side: int
    move: Square
    best: tuple[Square, ...]
    value: Score
    """The best value of the position, from black's side."""
    played: Score
    """The value of the move played, from black's side."""
    depth: int
    check: Check | None = None
    """The deeper search of the best move and the move played, where the
    first named the move a mistake on estimates; None where none was made."""
    line: tuple[str, ...] = ()
    """For a mistake, the better line: the best move and the best replies
    after it, as move names ("pass" for a pass); empty for other moves."""

    @classmethod
    def from_line(cls, line: Mapping[str, Any]) -> Reviewed:
        check = line.get("check")
        return cls(
            game=line["game"],
            ply=line["ply"],
            side=SIDES[line["side"]],
            move=parse_square(line["move"]),
            best=tuple(parse_square(m) for m in line["best"]),
            value=score_of(line["value"], line.get("exact")),
            played=score_of(line["played_value"], line.get("played_exact")),
            depth=line["depth"],
            check=None if check is None else Check.from_json(check),
            line=tuple(_line_move(m) for m in line.get("line", ())),
        )

    @property
    def move_name(self) -> str:
        return square_name(self.move)

    @property
    def stated(self) -> tuple[Score, Score]:
        """The best value and the played move's, as the loss is stated on
        them: the check's where there is one."""
        if self.check is not None:
            return self.check.best, self.check.played
        return self.value, self.played

    @property
    def stated_depth(self) -> int:
        """The depth of the values the loss is stated on."""
        return self.depth if self.check is None else self.check.depth

    @property
    def exact(self) -> bool:
        """Whether the loss is a count of discs: both values final counts."""
        best, played = self.stated
        return best.exact and played.exact

    @property
    def loss_discs(self) -> int | None:
        """The discs the move gave away; None unless both values are exact.
        (A check that finds the move played better than the first search's
        best move finds no loss: 0.)"""
        loss = disc_loss(*self.stated, self.side)
        return None if loss is None else max(loss, 0)

    @property
    def seed_estimates(self) -> bool:
        """Whether the seed's evaluation made the estimates the loss is
        stated on (in its units, not discs)."""
        return SEED in (score.evaluation for score in self.stated)

    @property
    def loss_units(self) -> float | None:
        """What the move gave away on estimates (in discs with the learned
        evaluation, in evaluation units with the seed's), where neither value
        is a won or lost game (an exact draw is 0 on the same scale); None
        there and where both values are exact."""
        best, played = self.stated
        if self.loss_discs is not None or best.winner() or played.winner():
            return None
        return max(best.pov(self.side).relative - played.pov(self.side).relative, 0.0)

    @property
    def gives_away(self) -> str | None:
        """What the move gave away of a result its mover had (exact or
        proven): "the win" or "the draw"; None when it kept the result, had
        none, or leads to an estimate, which says nothing of the result (a
        search that proves a win after one move may not prove it after
        another, though the win is still there)."""
        best, played = self.stated
        had, got = outcome_for(best, self.side), outcome_for(played, self.side)
        if had is None or got is None or got >= had:
            return None
        return "the win" if had == 1 else "the draw"

    def is_mistake(self, threshold: float | None, disc_threshold: int) -> bool:
        """Lost `disc_threshold` discs or more where both values are exact,
        more than `threshold` (discs, or the seed's units) where both are estimates, or
        gave a result away. A move between a proven result and an estimate
        is none: what it cost is unknown. A `threshold` of None is the
        evaluation's default (DEFAULT_THRESHOLDS)."""
        if self.gives_away is not None:
            return True
        if self.loss_discs is not None:
            return self.loss_discs >= disc_threshold
        if threshold is None:
            threshold = DEFAULT_THRESHOLDS[SEED if self.seed_estimates else LEARNED]
        return self.loss_units is not None and self.loss_units > threshold

    @property
    def phase(self) -> str:
        """The part of the game the move is in, one of PHASES."""
        if self.exact:
            return PHASES[2]
        return PHASES[0] if self.ply <= OPENING_PLIES else PHASES[1]

    def words(self, score: Score) -> str:
        """A value of this move seen from its mover."""
        return str(score.pov(self.side))

    def sureness(self) -> str:
        """What the stated loss rests on: "exact", or the depth of the
        estimates and whether they were searched again."""
        if self.exact:
            return "exact"
        if self.check is not None:
            return f"estimates checked at depth {self.check.depth}"
        return f"estimates at depth {self.depth}"

    def loss_words(self) -> str:
        """What the move cost, for a player: "lost 6 discs (...)" where both
        values are exact, else the values before and after it in words, and
        what they rest on."""
        best, played = self.stated
        before, after = self.words(best), self.words(played)
        given = f", gives away {self.gives_away}" if self.gives_away else ""
        if self.loss_discs is not None:
            if self.loss_discs == 0:
                return f"best ({before})"
            discs = f"disc{'' if self.loss_discs == 1 else 's'}"
            return f"lost {self.loss_discs} {discs}{given} (from {before} to {after}, exact)"
        if self.move in self.best and self.check is None:
            return f"best ({before})"
        return f"from {before} to {after}{given} ({self.sureness()})"


class Judging(NamedTuple):
    """What names a move a mistake, and how sure the review makes of it."""

    threshold: float | None = None
    """The loss on estimates above which a move is a mistake; None: the
    evaluation's default (DEFAULT_THRESHOLDS)."""
    disc_threshold: int = DEFAULT_DISC_THRESHOLD
    check_plies: int = DEFAULT_CHECK_PLIES
    """How much deeper a loss on estimates is searched again; 0: it is not."""
    line_plies: int = LINE_PLIES
    """The moves of a mistake's better line; 0: no line."""

    def names(self, move: Reviewed) -> bool:
        return move.is_mistake(self.threshold, self.disc_threshold)


def _line_move(name: Any) -> str:
    if name != "pass":
        parse_square(name)
    return str(name)


def by_game(moves: Iterable[Reviewed]) -> dict[int, list[Reviewed]]:
    """The reviewed moves of each game, in the order of their plies."""
    games: dict[int, list[Reviewed]] = {}
    for move in moves:
        games.setdefault(move.game, []).append(move)
    for moves in games.values():
        moves.sort(key=lambda m: m.ply)
    return dict(sorted(games.items()))


@dataclass(frozen=True)
class SideLosses:
    """What one side lost over a game's reviewed moves."""

    moves: int
    exact: int
    """Moves whose values are both exact."""
    discs: float | None
    """The average loss in discs over those, None without any."""
    estimated: int
    """Moves whose values are both estimates (or a draw against one)."""
    units: float | None
    """The average loss on estimates over those, None without any: in
    discs, or in evaluation units where the seed's evaluation made them."""
    unit: str = "discs"
    """What `units` is in: "discs" or "evaluation units"."""

    @property
    def mixed(self) -> int:
        """Moves with a proven result but no exact count on one side, which neither
        average can take."""
        return self.moves - self.exact - self.estimated

    def brief(self) -> str:
        """The averages alone, for a table: "1.50 discs (12 exact), 4.20 discs (18 estimated)"."""
        parts = []
        if self.exact:
            parts.append(f"{self.discs:.2f} discs ({self.exact} exact)")
        if self.estimated:
            short = "discs" if self.unit == "discs" else "units"
            parts.append(f"{self.units:.2f} {short} ({self.estimated} estimated)")
        return ", ".join(parts) or "-"

    def words(self) -> str:
        parts = []
        if self.exact:
            parts.append(f"{self.discs:.2f} discs over {self.exact} exact {_moves(self.exact)}")
        if self.estimated:
            parts.append(
                f"{self.units:.2f} {self.unit} over {self.estimated} estimated "
                f"{_moves(self.estimated)}"
            )
        text = "average loss " + ", ".join(parts) if parts else "no average loss"
        if self.mixed:
            text += f" ({self.mixed} {_moves(self.mixed)} valued by a proven result, in neither)"
        return text


def _moves(count: int) -> str:
    return "move" if count == 1 else "moves"


def side_losses(moves: Iterable[Reviewed]) -> SideLosses:
    moves = list(moves)
    discs = [m.loss_discs for m in moves if m.loss_discs is not None]
    units = [m.loss_units for m in moves if m.loss_units is not None]
    return SideLosses(
        moves=len(moves),
        exact=len(discs),
        discs=sum(discs) / len(discs) if discs else None,
        estimated=len(units),
        units=sum(units) / len(units) if units else None,
        unit=estimate_unit(moves),
    )


def estimate_unit(moves: Iterable[Reviewed]) -> str:
    """What the losses on estimates of `moves` are in: "discs" where the
    learned evaluation made them, "evaluation units" where the seed's did."""
    return "evaluation units" if any(m.seed_estimates for m in moves) else "discs"


def biggest_mistakes(
    moves: Iterable[Reviewed], threshold: float | None, disc_threshold: int, most: int
) -> list[Reviewed]:
    """Up to `most` mistakes of each kind (those that give a result away,
    then the most discs lost, then the biggest losses on estimates), in the
    order they were played."""
    mistakes = [m for m in moves if m.is_mistake(threshold, disc_threshold)]
    given = [m for m in mistakes if m.gives_away is not None]
    rest = [m for m in mistakes if m.gives_away is None]
    by_discs = sorted(
        (m for m in rest if m.loss_discs is not None), key=lambda m: -(m.loss_discs or 0)
    )
    by_units = sorted(
        (m for m in rest if m.loss_units is not None), key=lambda m: -(m.loss_units or 0)
    )
    chosen = given[:most] + by_discs[:most] + by_units[:most]
    return sorted(chosen, key=lambda m: m.ply)
