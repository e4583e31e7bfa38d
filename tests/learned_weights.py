"""Weights files of the learned evaluation with seeded random weights, in
the format src/engine/pattern_weights.hpp reads, for the tests of the
searches over it."""

import struct
import zlib

import numpy as np

import _kestomi_rules


def random_weights_file(path, seed, discs=3):
    """Writes weights of up to `discs` discs a feature, seeded, to `path`."""
    layout = _kestomi_rules.evaluation_layout()
    scale, buckets = layout["scale"], layout["bucket_count"]
    sizes = [3 ** len(squares) for _, squares in layout["patterns"]]
    sizes += [size for _, size in layout["counts"]]
    assert sum(sizes) == layout["block_size"]
    rng = np.random.default_rng(seed)
    weights = rng.integers(-discs * scale, discs * scale, size=buckets * sum(sizes), dtype=np.int16)
    body = (
        layout["magic"]
        + struct.pack("<III", layout["version"], scale, buckets)
        + bytes(layout["bucket_of_empties"])
        + struct.pack(f"<I{len(sizes)}I", len(sizes), *sizes)
        + struct.pack("<I", layout["fingerprint"])
        + weights.astype("<i2").tobytes()
    )
    with open(path, "wb") as f:
        f.write(body + struct.pack("<I", zlib.crc32(body)))
