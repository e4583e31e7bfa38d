"""Weights files of the learned evaluation in the format
src/engine/pattern_weights.hpp reads, for the tests and benchmarks of the
searches over it: seeded random weights, and weights that spell out a
plain evaluation of square weights and mobility in discs."""

import struct
import zlib
from typing import Any

import numpy as np
from reference import SCORES

import _kestomi_rules

# A square's worth in discs: the seed's weight over ten.
SQUARE_DISCS = np.array(SCORES).ravel() / 10


def table_sizes(layout):
    sizes = [3 ** len(squares) for _, squares in layout["patterns"]]
    sizes += [size for _, size in layout["counts"]]
    assert sum(sizes) == layout["block_size"]
    return sizes


def write_weights(path, layout, weights):
    """Writes `weights` (int16, bucket after bucket) as a weights file."""
    sizes = table_sizes(layout)
    body = (
        layout["magic"]
        + struct.pack("<III", layout["version"], layout["scale"], layout["bucket_count"])
        + bytes(layout["bucket_of_empties"])
        + struct.pack(f"<I{len(sizes)}I", len(sizes), *sizes)
        + struct.pack("<I", layout["fingerprint"])
        + np.asarray(weights, dtype="<i2").tobytes()
    )
    with open(path, "wb") as f:
        f.write(body + struct.pack("<I", zlib.crc32(body)))


def random_weights_file(path, seed, discs=3):
    """Weights of up to `discs` discs a feature, seeded."""
    layout: dict[str, Any] = _kestomi_rules.evaluation_layout()
    scale = layout["scale"]
    rng = np.random.default_rng(seed)
    count = layout["bucket_count"] * layout["block_size"]
    write_weights(path, layout, rng.integers(-discs * scale, discs * scale, size=count))


def square_weights_file(path):
    """Weights whose sum is the side to move's square weights less the
    other side's (each square's share split among the instances that cover
    it), plus a disc for each move of the side to move and less one for each
    of the other side's: the same in every phase."""
    layout: dict[str, Any] = _kestomi_rules.evaluation_layout()
    scale = layout["scale"]
    cover = np.zeros(64)
    for _, squares in layout["instances"]:
        cover[squares] += 1
    block = []
    for _, squares in layout["patterns"]:
        configs = np.arange(3 ** len(squares))
        digits = configs[:, None] // 3 ** np.arange(len(squares)) % 3
        share = SQUARE_DISCS[squares] / cover[squares]
        block.append(((digits == 1) * share - (digits == 2) * share).sum(axis=1))
    for name, size in layout["counts"]:
        sign = {"mobility": 1, "opponent_mobility": -1}.get(name, 0)
        block.append(sign * np.arange(size, dtype=float))
    weights = np.round(np.concatenate(block) * scale).astype(np.int16)
    write_weights(path, layout, np.tile(weights, layout["bucket_count"]))
