"""One training run, step by step, each step timed."""

from __future__ import annotations

import dataclasses
import os
import sys
import time
from collections.abc import Callable, Iterator
from contextlib import contextmanager

import numpy as np

import _kestomi_rules
from kestomi.training import archive, fit, labels, weights_file

FEATURE_BATCH = 1 << 19


@dataclasses.dataclass(frozen=True)
class TrainSettings:
    archive: str
    work: str
    output: str
    jobs: int
    solve_empties: int = 18
    games: int | None = None  # the first so many games of the archive only
    fit: fit.FitSettings = dataclasses.field(default_factory=fit.FitSettings)


@dataclasses.dataclass
class PhaseError:
    bucket: int
    empties: tuple[int, int]
    positions: int
    mean_absolute: float
    root_mean_square: float


def say(text: str) -> None:
    print(text, file=sys.stdout, flush=True)


@contextmanager
def step(name: str, times: dict[str, float]) -> Iterator[None]:
    say(f"== {name}")
    start = time.perf_counter()
    yield
    times[name] = time.perf_counter() - start
    say(f"== {name}: {times[name]:.1f} s")


def features_of(own: np.ndarray, opp: np.ndarray) -> np.ndarray:
    """The features of every position, as uint16 (every index fits)."""
    shape = weights_file.layout()
    out = np.empty((len(own), len(shape.instances) + len(shape.counts)), np.uint16)
    for i in range(0, len(own), FEATURE_BATCH):
        out[i : i + FEATURE_BATCH] = _kestomi_rules.evaluation_features(
            own[i : i + FEATURE_BATCH], opp[i : i + FEATURE_BATCH]
        )
    return out


def phase_errors(
    predicted: np.ndarray, targets: np.ndarray, empties: np.ndarray
) -> list[PhaseError]:
    shape = weights_file.layout()
    buckets = shape.bucket_of_empties[empties]
    errors = []
    for b in range(shape.bucket_count):
        rows = buckets == b
        counts = np.flatnonzero(shape.bucket_of_empties == b)
        if not rows.any():
            continue
        diff = predicted[rows] - targets[rows]
        errors.append(
            PhaseError(
                b,
                (int(counts.min()), min(int(counts.max()), 60)),
                int(rows.sum()),
                float(np.abs(diff).mean()),
                float(np.sqrt((diff**2).mean())),
            )
        )
    return errors


def train(settings: TrainSettings, say: Callable[[str], None] = say) -> list[PhaseError]:
    times: dict[str, float] = {}
    os.makedirs(settings.work, exist_ok=True)
    shape = weights_file.layout()

    with step("read the archive", times):
        read = archive.read_archive(settings.archive)
        games = read.games[: settings.games] if settings.games is not None else read.games
        held = sum(archive.is_held_out(g.number) for g in games)
        say(
            f"{len(games)} games ({len(read.damaged_lines)} damaged lines skipped"
            + (
                f": lines {', '.join(map(str, read.damaged_lines[:10]))}"
                if read.damaged_lines
                else ""
            )
            + f"); {held} held out (every game whose line number is divisible by "
            f"{archive.HOLD_OUT_EVERY})"
        )

    with step(f"label: solve every position from {settings.solve_empties} empty squares", times):
        results = labels.label_archive(
            games, settings.solve_empties, settings.work, settings.jobs, say
        )
        damaged = sorted(n for r in results for n in r.damaged)
        say(
            f"solved in {sum(r.seconds for r in results):.0f} s of the workers' time, "
            f"{sum(r.nodes for r in results) / 1e9:.2f} G nodes; "
            f"{len(damaged)} games whose moves do not replay skipped"
            + (f" (lines {', '.join(map(str, damaged[:10]))})" if damaged else "")
            + f"; {sum(r.unfinished for r in results)} games that end with more than "
            f"{settings.solve_empties} empty squares give no labels"
        )

    with step("features", times):
        data = labels.load_labels(results)
        own, opp, targets = labels.side_to_move_view(data)
        empties = 64 - np.bitwise_count(own | opp).astype(np.int64)
        features = features_of(own, opp)
        held_out = np.array([archive.is_held_out(int(g)) for g in data["game"]], dtype=bool)
        say(
            f"{len(targets)} positions ({int(data['exact'].sum())} solved exactly), "
            f"{int(held_out.sum())} of them held out"
        )

    with step("fit", times):
        train_rows = ~held_out
        fits = fit.fit_all(
            features[train_rows],
            empties[train_rows],
            targets[train_rows],
            settings.fit,
            settings.jobs,
            say,
        )
        weights = fit.quantise(fits, shape)
        size = weights_file.write_weights(settings.output, weights)
        say(f"wrote {settings.output} ({size} bytes)")

    with step("held-out errors", times):
        rows = np.flatnonzero(held_out)
        predicted = fit.predict(weights, features[rows], empties[rows], shape)
        # The engine computes the same from the file, to the last bit.
        _kestomi_rules.load_evaluation(settings.output)
        check = rows[:: max(1, len(rows) // 20000)]
        engine = _kestomi_rules.evaluate_many(own[check], opp[check])
        expected = fit.predict(weights, features[check], empties[check], shape)
        if not np.array_equal(engine, expected):
            raise RuntimeError(
                "the engine's evaluation differs from the fit's on held-out positions"
            )
        errors = phase_errors(predicted, targets[rows], empties[rows])
        say(
            "held-out error per phase, in discs (labels: a position's exact value from "
            f"{settings.solve_empties} empty squares on, before that the exact value its game "
            f"reached at {settings.solve_empties})"
        )
        say(f"{'empties':>9} {'positions':>10} {'mean abs':>9} {'rms':>7}")
        for e in errors:
            say(
                f"{e.empties[0]:>4}-{e.empties[1]:<4} {e.positions:>10} "
                f"{e.mean_absolute:>9.2f} {e.root_mean_square:>7.2f}"
            )

    say("step times: " + ", ".join(f"{name} {t:.1f} s" for name, t in times.items()))
    return errors
