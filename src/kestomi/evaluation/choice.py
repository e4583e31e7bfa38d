"""Which static evaluation a search ends its lines in, as callers name it.

- "learned": the pattern evaluation fitted to tournament games, an estimate
  of the final disc margin in discs (the package's default);
- "seed": the seed's square weights, disc and mobility terms, in its own
  units, bit for bit as `_kestomi` evaluates.
"""

from __future__ import annotations

from typing import Final, Literal

from kestomi.evaluation import load

type Evaluation = Literal["learned", "seed"]

LEARNED: Final = "learned"
SEED: Final = "seed"
EVALUATIONS: Final[tuple[Evaluation, ...]] = (LEARNED, SEED)
DEFAULT_EVALUATION: Final[Evaluation] = LEARNED


def check_evaluation(caller: str, evaluation: object) -> Evaluation:
    """`evaluation` as one of EVALUATIONS; ValueError (TypeError for a
    non-string) naming the value and the choices otherwise."""
    if not isinstance(evaluation, str):
        raise TypeError(
            f"{caller}: evaluation must be a str, one of {', '.join(map(repr, EVALUATIONS))}; "
            f"got {type(evaluation).__name__}"
        )
    if evaluation not in EVALUATIONS:
        raise ValueError(
            f"{caller}: evaluation must be {' or '.join(map(repr, EVALUATIONS))}, "
            f"got {evaluation!r}"
        )
    return LEARNED if evaluation == LEARNED else SEED


def prepare(caller: str, evaluation: object) -> Evaluation:
    """`check_evaluation`, with the learned evaluation's weights loaded
    first where it is chosen (raising as `load` does when they cannot be)."""
    chosen = check_evaluation(caller, evaluation)
    if chosen == LEARNED:
        load()
    return chosen
