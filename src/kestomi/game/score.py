"""A value that says what it is: a finished game's disc count, a proven bound
on it, or the evaluation's estimate, seen from a named side.

The rules search gives a position's value from black's side as a float: a
line that ends the game is worth 100000 plus black's final margin (minus
100000 plus white's when white is ahead), a draw 0, and a line cut off at its
depth ends in the evaluation, which stays far below 100000. With it comes
whether every line the value rests on reached the end of the game. A `Score`
keeps both, and reads them in words:

- exact: the final disc difference, the empty squares counted for the winner
  ("black wins by 36 discs", "a draw");
- a proven bound: a win value from a search that did not reach the end
  everywhere. The value can only be a win if every reply of the losing side
  along the best line ended the game, so the winner is sure of at least that
  margin, and may have more in a line the search cut off ("black wins by at
  least 6 discs");
- an estimate: the evaluation's, from the side of view; the learned
  evaluation's is in discs ("+3.6 discs for black (estimate)"), the seed's in
  its own units ("+3.50 for black"). A score knows which evaluation its
  estimate comes from (`evaluation`); exact scores and proven bounds come
  from none.
"""

import math
from functools import total_ordering
from typing import Final, Self

from kestomi.evaluation.choice import LEARNED, SEED, Evaluation, check_evaluation
from kestomi.game.squares import BLACK, SIDE_NAMES, WHITE

GAME_END_VALUE: Final = 100000.0
"""A finished game is worth this plus the winner's margin; every estimate is
far smaller."""

MAX_MARGIN: Final = 64


def check_side(caller: str, side: object) -> int:
    if isinstance(side, bool) or side not in (BLACK, WHITE):
        raise ValueError(f"{caller}: side is 1 (black) or 2 (white), got {side!r}")
    return BLACK if side == BLACK else WHITE


def _margin_of(value: float) -> int | None:
    """Black's final margin that a game-end value names, None for an estimate."""
    if abs(value) < GAME_END_VALUE:
        return None
    margin = abs(value) - GAME_END_VALUE
    if margin != int(margin) or not 1 <= margin <= MAX_MARGIN:
        raise ValueError(
            f"Score: a value of {GAME_END_VALUE:.0f} or more names a finished game, "
            f"100000 plus a margin of 1 to {MAX_MARGIN} discs; got {value!r}"
        )
    return int(margin) if value > 0 else -int(margin)


def _estimate(value: float, exact: bool) -> bool:
    return not exact and abs(value) < GAME_END_VALUE


def estimate_words(relative: float, side: int, evaluation: str = SEED) -> str:
    """An estimate seen from `side`, good for it when positive: the learned
    evaluation's in discs, "+3.6 discs for white (estimate)"; the seed's in
    its units, "+3.50 for white"."""
    if evaluation == LEARNED:
        discs = round(relative, 1) + 0.0  # + 0.0: no "-0.0"
        return f"{discs:+.1f} discs for {SIDE_NAMES[side]} (estimate)"
    return f"{relative + 0.0:+.2f} for {SIDE_NAMES[side]}"  # + 0.0: no "-0.00"


@total_ordering
class Score:
    """A position's value, from the side it is seen from (black unless `pov`
    says otherwise). Scores order as the side of view prefers them: any win
    above any estimate above any loss, a bigger win above a smaller one.
    An estimate comes from `evaluation`, "learned" (in discs) or "seed"
    (the seed's units; the default, as scores were before there was a
    choice); an exact score or a proven bound from none (None).
    """

    __slots__ = ("_value", "_exact", "_side", "_evaluation")

    _value: float
    _exact: bool
    _side: int
    _evaluation: Evaluation | None

    def __init__(
        self, value: float, exact: bool, side: int = BLACK, *, evaluation: str | None = SEED
    ) -> None:
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise TypeError(f"Score: value must be a float, got {type(value).__name__}")
        if not math.isfinite(value):
            raise ValueError(f"Score: value must be a finite number, got {value!r}")
        if not isinstance(exact, bool):
            raise TypeError(f"Score: exact must be a bool, got {type(exact).__name__}")
        value = float(value) + 0.0  # + 0.0: -0.0 is the draw 0.0
        _margin_of(value)  # refuses a game-end value with no possible margin
        if exact and value != 0.0 and abs(value) < GAME_END_VALUE:
            raise ValueError(
                "Score: an exact value is a finished game's count, 0 for a draw or "
                f"+-({GAME_END_VALUE:.0f} + margin); got {value!r}, which is an estimate"
            )
        self._value = value
        self._exact = exact
        self._side = check_side("Score", side)
        estimate = _estimate(value, exact)
        if estimate and evaluation is None:
            raise ValueError(
                f"Score: the estimate {value!r} needs its evaluation, 'learned' or 'seed'"
            )
        self._evaluation = check_evaluation("Score", evaluation) if estimate else None

    @classmethod
    def from_search(cls, value: float, exact: bool, evaluation: str = SEED) -> Self:
        """The score of a search's value (from black) and its exactness, its
        estimates those of `evaluation`."""
        return cls(value, exact, evaluation=evaluation)

    @classmethod
    def from_discs(cls, discs: int) -> Self:
        """The exact score of a finished game that black wins by `discs`
        (negative when white wins, 0 for a draw)."""
        if isinstance(discs, bool) or not isinstance(discs, int):
            raise TypeError(f"Score.from_discs: discs must be an int, got {type(discs).__name__}")
        if abs(discs) > MAX_MARGIN:
            raise ValueError(
                f"Score.from_discs: a margin is at most {MAX_MARGIN} discs, got {discs}"
            )
        if discs == 0:
            return cls(0.0, True)
        return cls(math.copysign(GAME_END_VALUE + abs(discs), discs), True)

    @property
    def value(self) -> float:
        """The engine's raw value, from black's side."""
        return self._value

    @property
    def exact(self) -> bool:
        """Every line this value rests on reached the end of the game."""
        return self._exact

    @property
    def discs(self) -> int | None:
        """Black's final margin (negative when white wins), the empty squares
        counted for the winner; None unless the score is exact."""
        if not self._exact:
            return None
        return _margin_of(self._value) or 0

    @property
    def bound(self) -> int | None:
        """For a win proven without an exact count, black's margin that is
        sure (black wins by at least this, or white by at least minus this);
        None for an exact score or an estimate."""
        return None if self._exact else _margin_of(self._value)

    @property
    def side(self) -> int:
        """The side this score is seen from."""
        return self._side

    @property
    def evaluation(self) -> Evaluation | None:
        """The evaluation an estimate comes from, "learned" (its value in
        discs) or "seed"; None for an exact score or a proven bound."""
        return self._evaluation

    @property
    def relative(self) -> float:
        """The raw value seen from the side of view: bigger is better for it."""
        return self._value if self._side == BLACK else -self._value + 0.0

    def pov(self, side: int) -> Score:
        """The same score, seen from `side`."""
        side = check_side("Score.pov", side)
        return Score(self._value, self._exact, side, evaluation=self._evaluation or SEED)

    def winner(self) -> int | None:
        """The side whose win the score shows (exact or proven), None for a
        draw or an estimate."""
        margin = _margin_of(self._value)
        if margin is None:
            return None
        return BLACK if margin > 0 else WHITE

    def __str__(self) -> str:
        margin = _margin_of(self._value)
        if margin is not None:
            discs = abs(margin)
            at_least = "" if self._exact else "at least "
            winner = SIDE_NAMES[BLACK if margin > 0 else WHITE]
            return f"{winner} wins by {at_least}{discs} disc{'' if discs == 1 else 's'}"
        if self._exact:
            return "a draw"
        return estimate_words(self.relative, self._side, self._evaluation or SEED)

    def __repr__(self) -> str:
        made = f"evaluation={self._evaluation}, " if self._evaluation else ""
        return (
            f"Score(value={self._value!r}, exact={self._exact!r}, {made}"
            f"side={SIDE_NAMES[self._side]})"
        )

    def _key(self, other: object, operation: str) -> tuple[tuple[float, int], tuple[float, int]]:
        if not isinstance(other, Score):
            raise TypeError(f"'{operation}' not supported between Score and {type(other).__name__}")
        if other._side != self._side:
            raise TypeError(
                f"Score: cannot order a score seen from {SIDE_NAMES[self._side]} against "
                f"one seen from {SIDE_NAMES[other._side]}; compare a.pov(side) with b.pov(side)"
            )
        return self._rank(), other._rank()

    def _rank(self) -> tuple[float, int]:
        # At equal values a proven win ranks above the exact count (it may be
        # more), a proven loss below it, and an estimate of 0 below a draw,
        # so that the order is total.
        if self._exact:
            return self.relative, 0
        return self.relative, 1 if self.relative >= GAME_END_VALUE else -1

    def __lt__(self, other: object) -> bool:
        mine, theirs = self._key(other, "<")
        return mine < theirs

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Score):
            return NotImplemented
        return self._fields() == other._fields()

    def _fields(self) -> tuple[float, bool, int, str | None]:
        return self._value, self._exact, self._side, self._evaluation

    def __hash__(self) -> int:
        return hash(self._fields())

    def to_json(self) -> dict[str, object]:
        """The score as a JSON object: black's raw value, whether it is exact,
        black's final margin (null unless exact), the evaluation an estimate
        comes from (null for none), and the words from the side of view."""
        return {
            "value": self._value,
            "exact": self._exact,
            "discs": self.discs,
            "evaluation": self._evaluation,
            "text": str(self),
        }

    @classmethod
    def from_json(cls, data: object) -> Score:
        """The score of `to_json`'s object (seen from black; "text" is
        ignored). An estimate without "evaluation", as written before there
        was a choice, is the seed's."""
        match data:
            case {"value": int() | float() as value, "exact": bool(exact), **rest}:
                made = rest.get("evaluation", SEED)
                if made not in (LEARNED, SEED, None) or (made is None and _estimate(value, exact)):
                    raise ValueError(
                        "Score.from_json: 'evaluation' is 'learned' or 'seed' for an estimate, "
                        f"null for an exact value or a proven bound; got {made!r} in {data!r}"
                    )
                score = cls(value, exact, evaluation=made)
            case _:
                raise ValueError(
                    "Score.from_json: expected an object with a number 'value' and a bool "
                    f"'exact', got {data!r}"
                )
        if "discs" in rest and rest["discs"] != score.discs:
            raise ValueError(
                f"Score.from_json: 'discs' is {rest['discs']!r}, but the value "
                f"{score.value!r} names {score.discs!r}"
            )
        return score


def disc_loss(best: Score, played: Score, side: int) -> int | None:
    """The discs that `side` gives up by a move worth `played` where `best`
    was to be had; None unless both scores are exact."""
    check_side("disc_loss", side)
    if best.discs is None or played.discs is None:
        return None
    sign = 1 if side == BLACK else -1
    return sign * (best.discs - played.discs)
