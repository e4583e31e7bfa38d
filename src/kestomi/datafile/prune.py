"""Pruning an AI data file: the entries searched at least so deep, or the
deepest so many, under the file's own position keys."""

import collections
from collections.abc import Callable
from operator import itemgetter
from typing import BinaryIO

from kestomi.datafile.format import (
    COUNT,
    DEPTH,
    MOVES,
    RECORD_HEAD,
    Damaged,
    Head,
    read_header,
    record_runs,
)
from kestomi.system.regular import open_regular
from kestomi.system.replace import replace_file


def record_size(head: Head) -> int:
    return RECORD_HEAD.size + 8 * head[MOVES]


def run_size(heads: list[Head]) -> int:
    moves: int = sum(map(itemgetter(MOVES), heads))
    return RECORD_HEAD.size * len(heads) + 8 * moves


def cut(
    by_depth: collections.Counter[int], min_depth: int | None, max_entries: int | None
) -> tuple[int, int]:
    """(floor, quota): entries deeper than floor are kept; of those at floor,
    the first `quota` in the file."""
    floor, quota = min_depth if min_depth is not None else -(2**31), sum(by_depth.values())
    if max_entries is None:
        return floor, quota
    room = max_entries
    for record_depth in sorted(by_depth, reverse=True):
        if record_depth < floor:
            break
        if by_depth[record_depth] > room:
            return record_depth, room
        room -= by_depth[record_depth]
    return floor, quota


def prune_file(
    path: str,
    out: str,
    min_depth: int | None,
    max_entries: int | None,
    replace: Callable[[str, Callable[[BinaryIO], None]], None] = replace_file,
) -> tuple[int, int]:
    """Writes to `out` (replaced whole) the entries of `path` searched at
    least `min_depth` plies deep, at most the `max_entries` deepest (at the
    last depth kept, the earliest in the file); returns (entries kept,
    entries in `path`). Raises Damaged for a file that does not load whole
    and OSError for one that cannot be read or an `out` that cannot be
    written."""
    by_depth: collections.Counter[int] = collections.Counter()
    with open_regular(path) as stream:
        _, count = read_header(stream)
        for _, heads in record_runs(stream, count):
            by_depth.update(map(itemgetter(DEPTH), heads))
    floor, quota = cut(by_depth, min_depth, max_entries)
    kept = sum(n for d, n in by_depth.items() if d > floor) + min(quota, by_depth[floor])

    def write(target: BinaryIO) -> None:
        nonlocal quota
        with open_regular(path) as stream:
            keys, count = read_header(stream)
            target.write(keys + COUNT.pack(kept))
            for buffer, heads in record_runs(stream, count):
                if min(map(itemgetter(DEPTH), heads)) > floor:
                    target.write(buffer[: run_size(heads)])
                    continue
                at, kept_here = 0, []
                for head in heads:
                    size = record_size(head)
                    if head[DEPTH] == floor and quota > 0:
                        quota -= 1
                        kept_here.append(buffer[at : at + size])
                    elif head[DEPTH] > floor:
                        kept_here.append(buffer[at : at + size])
                    at += size
                target.write(b"".join(kept_here))

    replace(out, write)
    return kept, count


__all__ = ["Damaged", "cut", "prune_file", "record_size", "run_size"]
