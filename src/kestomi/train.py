"""Trains the learned evaluation's weights from a game archive.

    python -m kestomi.train ARCHIVE [--work DIR] [--output FILE] [--jobs N]
        [--solve-empties E] [--games N] [--ridge R] [--iterations N] [--spread S]

ARCHIVE holds one game a line (`34-30 f5d6c3...`: the final count as
recorded and the moves; .xz or plain text); a line that does not parse or
whose moves do not replay is skipped and counted. Every game whose line
number (from 1) is divisible by 20 is held out of the fit; the errors per
phase are measured on those.

Steps: every position from the first with E (default 18) empty squares or
fewer is solved exactly, on N processes (default the cores this process may
use), by chunks of 1000 games kept in DIR (default ./kestomi-train), so that
a run that stops resumes; earlier positions take the exact value their game
reached there. Then each phase's weights are fitted by regularised least
squares (RIDGE, ITERATIONS of conjugate gradients, each phase also learning
from S empty squares beyond its own range), written to FILE (default
DIR/weights.bin), loaded back into the engine and checked against the
fit's own predictions. Every step prints its time; the run is
deterministic: the same archive and options give the same file.

The package ships its weights (kestomi/evaluation/weights.bin): a fresh
installation never trains.
"""

from __future__ import annotations

import argparse
import os
import sys

from kestomi.training import fit
from kestomi.training.run import TrainSettings, train


def _positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def _parser() -> argparse.ArgumentParser:
    defaults = fit.FitSettings()
    p = argparse.ArgumentParser(
        prog="python -m kestomi.train",
        description="Train the learned evaluation's weights from a game archive.",
    )
    p.add_argument("archive", help="the games, one a line (.xz or text)")
    p.add_argument("--work", default="kestomi-train", help="work directory (default %(default)s)")
    p.add_argument("--output", help="the weights file (default WORK/weights.bin)")
    p.add_argument(
        "--jobs",
        type=_positive,
        default=len(os.sched_getaffinity(0)),
        help="processes (default the cores this process may use: %(default)s)",
    )
    p.add_argument(
        "--solve-empties",
        type=_positive,
        default=18,
        help="solve exactly from this many empty squares on (default %(default)s)",
    )
    p.add_argument("--games", type=_positive, help="only the archive's first N games")
    p.add_argument("--ridge", type=float, default=defaults.ridge, help="default %(default)s")
    p.add_argument(
        "--iterations", type=_positive, default=defaults.iterations, help="default %(default)s"
    )
    p.add_argument("--spread", type=int, default=defaults.spread, help="default %(default)s")
    return p


def main(argv: list[str] | None = None) -> int:
    options = _parser().parse_args(argv)
    if options.solve_empties > 30:
        _parser().error(f"--solve-empties {options.solve_empties}: at most 30")
    if not os.path.exists(options.archive):
        print(f"python -m kestomi.train: {options.archive}: no such file", file=sys.stderr)
        return 2
    settings = TrainSettings(
        archive=options.archive,
        work=options.work,
        output=options.output or os.path.join(options.work, "weights.bin"),
        jobs=options.jobs,
        solve_empties=options.solve_empties,
        games=options.games,
        fit=fit.FitSettings(options.ridge, options.iterations, options.spread),
    )
    train(settings)
    return 0


if __name__ == "__main__":
    sys.exit(main())
