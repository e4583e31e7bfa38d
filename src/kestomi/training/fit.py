"""The fit: for each bucket of empty squares, the weights that best predict
the labels of its positions, by regularised least squares,

    minimise  sum over positions (label - sum of its features' weights)^2
              + ridge * sum of squared weights,

solved by conjugate gradients on the normal equations. Each position has
one entry per feature (pattern instances and counts), and a pattern's
configurations that its symmetries map onto each other share one weight,
so that the evaluation is the same for a position and its images. A bucket
also learns from the positions `spread` empty squares beyond its own
range on either side, which smooths the weights from one phase to the
next.
"""

from __future__ import annotations

import dataclasses
import multiprocessing
import time
from collections.abc import Callable

import numpy as np

from kestomi.training.weights_file import Layout, layout


@dataclasses.dataclass(frozen=True)
class FitSettings:
    ridge: float = 4.0
    iterations: int = 120
    spread: int = 1


@dataclasses.dataclass
class BucketFit:
    bucket: int
    weights: np.ndarray  # float, discs, one per block entry
    positions: int
    seconds: float
    residual: float  # the root mean square of the training residuals, discs


def feature_columns(features: np.ndarray, shape: Layout) -> np.ndarray:
    """Each position's features as the columns of the block they weigh."""
    canon = shape.canonical_block()
    columns: np.ndarray = canon[features.astype(np.int64) + shape.feature_offsets()[None, :]]
    return columns


def solve_ridge(
    columns: np.ndarray, targets: np.ndarray, size: int, ridge: float, iterations: int
) -> np.ndarray:
    """The weights minimising |X w - y|^2 + ridge |w|^2 for the 0/1 matrix X
    whose rows have ones at `columns`, by conjugate gradients."""
    flat = columns.ravel()
    per_row = columns.shape[1]

    def transpose_times(r: np.ndarray) -> np.ndarray:
        return np.bincount(flat, weights=np.repeat(r, per_row), minlength=size)

    def normal_times(w: np.ndarray) -> np.ndarray:
        return transpose_times(w[columns].sum(axis=1)) + ridge * w

    w = np.zeros(size)
    r = transpose_times(targets)
    p = r.copy()
    rr = r @ r
    stop = 1e-10 * rr
    for _ in range(iterations):
        q = normal_times(p)
        alpha = rr / (p @ q)
        w += alpha * p
        r -= alpha * q
        rr_next = r @ r
        if rr_next < stop:
            break
        p = r + (rr_next / rr) * p
        rr = rr_next
    return w


def fit_bucket(
    bucket: int, features: np.ndarray, targets: np.ndarray, settings: FitSettings
) -> BucketFit:
    shape = layout()
    start = time.perf_counter()
    columns = feature_columns(features, shape)
    w = solve_ridge(columns, targets, shape.block_size, settings.ridge, settings.iterations)
    # Every configuration takes its shared weight.
    w = w[shape.canonical_block()]
    residual = float(np.sqrt(np.mean((w[columns].sum(axis=1) - targets) ** 2)))
    return BucketFit(bucket, w, len(targets), time.perf_counter() - start, residual)


def _fit_one(args: tuple[int, np.ndarray, np.ndarray, FitSettings]) -> BucketFit:
    return fit_bucket(*args)


def bucket_rows(empties: np.ndarray, bucket: int, spread: int, shape: Layout) -> np.ndarray:
    """The positions a bucket learns from: its own counts of empty squares
    and `spread` more on either side."""
    own = np.flatnonzero(shape.bucket_of_empties == bucket)
    low, high = own.min() - spread, own.max() + spread
    return np.flatnonzero((empties >= low) & (empties <= high))


def fit_all(
    features: np.ndarray,
    empties: np.ndarray,
    targets: np.ndarray,
    settings: FitSettings,
    jobs: int,
    progress: Callable[[str], None],
) -> list[BucketFit]:
    """Every bucket's fit, `jobs` buckets at a time."""
    shape = layout()
    tasks = []
    for bucket in range(shape.bucket_count):
        rows = bucket_rows(empties, bucket, settings.spread, shape)
        tasks.append((bucket, features[rows], targets[rows], settings))
    fits: list[BucketFit] = []
    context = multiprocessing.get_context("forkserver")
    with context.Pool(jobs) as pool:
        for fit in pool.imap(_fit_one, tasks):
            progress(
                f"fit: bucket {fit.bucket} ({fit.positions} positions) in {fit.seconds:.1f} s, "
                f"training residual {fit.residual:.2f} discs (root mean square)"
            )
            fits.append(fit)
    return fits


def quantise(fits: list[BucketFit], shape: Layout) -> np.ndarray:
    """The weights in the file's unit, 1/scale discs, as int16."""
    table = np.zeros((shape.bucket_count, shape.block_size), dtype=np.float64)
    for fit in fits:
        table[fit.bucket] = fit.weights
    return np.clip(np.rint(table * shape.scale), -32767, 32767).astype(np.int16)


def predict(
    weights: np.ndarray, features: np.ndarray, empties: np.ndarray, shape: Layout
) -> np.ndarray:
    """The evaluation of each position from int16 weights, in discs, as the
    engine computes it (a sum in 1/scale discs, clamped to +-64 discs)."""
    columns = features.astype(np.int64) + shape.feature_offsets()[None, :]
    buckets = shape.bucket_of_empties[empties]
    sums = weights[buckets[:, None], columns].astype(np.int64).sum(axis=1)
    limit = 64 * shape.scale
    values: np.ndarray = np.clip(sums, -limit, limit) / shape.scale
    return values
