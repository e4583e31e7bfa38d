"""The learned evaluation's shape as the module reports it, the symmetric
configurations that share a weight, and the weights file (its format is
described in src/engine/pattern_weights.hpp).
"""

from __future__ import annotations

import dataclasses
import functools
import os
import struct
import zlib
from typing import Any

import numpy as np

import _kestomi_rules


def symmetric_square(k: int, square: int) -> int:
    """Square `square` under symmetry `k` (0-7): bit 2 transposes, then bit 0
    mirrors the columns and bit 1 the rows."""
    x, y = square % 8, square // 8
    if k & 4:
        x, y = y, x
    if k & 1:
        x = 7 - x
    if k & 2:
        y = 7 - y
    return y * 8 + x


@dataclasses.dataclass(frozen=True)
class Layout:
    raw: dict[str, Any]

    @property
    def scale(self) -> int:
        return int(self.raw["scale"])

    @property
    def bucket_count(self) -> int:
        return int(self.raw["bucket_count"])

    @property
    def bucket_of_empties(self) -> np.ndarray:
        return np.array(self.raw["bucket_of_empties"], dtype=np.int64)

    @property
    def patterns(self) -> list[tuple[str, list[int]]]:
        return [(name, list(squares)) for name, squares in self.raw["patterns"]]

    @property
    def instances(self) -> list[tuple[int, list[int]]]:
        return [(p, list(squares)) for p, squares in self.raw["instances"]]

    @property
    def counts(self) -> list[tuple[str, int]]:
        return [(name, int(size)) for name, size in self.raw["counts"]]

    @property
    def table_sizes(self) -> list[int]:
        return [3 ** len(squares) for _, squares in self.patterns] + [s for _, s in self.counts]

    @property
    def table_offsets(self) -> list[int]:
        return [int(x) for x in np.concatenate([[0], np.cumsum(self.table_sizes)[:-1]])]

    @property
    def block_size(self) -> int:
        return int(self.raw["block_size"])

    def feature_offsets(self) -> np.ndarray:
        """Where each feature's table starts in a bucket's block: each
        instance's pattern table, then each count's."""
        offsets = self.table_offsets
        patterns = len(self.patterns)
        return np.array(
            [offsets[p] for p, _ in self.instances]
            + [offsets[patterns + c] for c in range(len(self.counts))],
            dtype=np.int64,
        )

    def canonical_block(self) -> np.ndarray:
        """For each entry of a block, the entry whose weight it shares: a
        pattern's configurations that one of its symmetries maps onto each
        other share the smallest index among them."""
        canon = np.arange(self.block_size, dtype=np.int64)
        for (_, squares), offset in zip(self.patterns, self.table_offsets, strict=False):
            n = len(squares)
            index = np.arange(3**n, dtype=np.int64)
            digits = (index[:, None] // 3 ** np.arange(n)) % 3
            best = index.copy()
            for k in range(8):
                image = [symmetric_square(k, s) for s in squares]
                if set(image) != set(squares):
                    continue
                moved = np.zeros_like(index)
                for i, s in enumerate(image):
                    moved += digits[:, i] * 3 ** squares.index(s)
                best = np.minimum(best, moved)
            canon[offset : offset + 3**n] = offset + best
        return canon


@functools.cache
def layout() -> Layout:
    return Layout(_kestomi_rules.evaluation_layout())


def weights_bytes(weights: np.ndarray, shape: Layout | None = None) -> bytes:
    """The weights file of `weights`: int16, one row a bucket, one column an
    entry of the block, in 1/scale discs."""
    shape = shape or layout()
    expected = (shape.bucket_count, shape.block_size)
    if weights.shape != expected or weights.dtype != np.int16:
        raise ValueError(
            f"weights must be int16 of shape {expected}, not {weights.dtype} {weights.shape}"
        )
    sizes = shape.table_sizes
    head = (
        shape.raw["magic"]
        + struct.pack("<3I", shape.raw["version"], shape.scale, shape.bucket_count)
        + bytes(shape.raw["bucket_of_empties"])
        + struct.pack(f"<I{len(sizes)}I", len(sizes), *sizes)
        + struct.pack("<I", shape.raw["fingerprint"])
    )
    body = head + weights.astype("<i2").tobytes()
    return bytes(body + struct.pack("<I", zlib.crc32(body)))


def write_weights(path: str | os.PathLike[str], weights: np.ndarray) -> int:
    data = weights_bytes(weights)
    tmp = os.fspath(path) + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return len(data)


def read_weights(path: str | os.PathLike[str], shape: Layout | None = None) -> np.ndarray:
    """The weights of a file written by weights_bytes, checked only as far
    as its length: the module's loader is the one that judges files."""
    shape = shape or layout()
    with open(path, "rb") as f:
        data = f.read()
    head = 8 + 12 + 65 + 4 + 4 * len(shape.table_sizes) + 4
    weights = np.frombuffer(
        data, dtype="<i2", offset=head, count=shape.bucket_count * shape.block_size
    )
    return weights.reshape(shape.bucket_count, shape.block_size).astype(np.int16)
