"""Merging AI data files that share their position keys, within a size.

Each key keeps one entry: the one searched deepest; at equal depth an exact
value over a bound, since it answers any window; then the later record (the
later file, or later in its file), as loading would keep it. With a size
bound the merge keeps, of those, the deepest entries that fit (exact before
bounds, then the earliest), as `aidata prune --max-entries` keeps them.

The files are read twice as streams. Between the readings only candidates
are held, 23 bytes each in numpy arrays and no Python object per entry: the
records read are gathered until they would fill twice what the merge may
write (or twice what it kept so far, without a bound) and then cut down to
the entries that still win, so memory follows what the merge writes, not
what it reads.
"""

import contextlib
import os
from collections.abc import Iterator, Sequence
from typing import BinaryIO, Final

import numpy as np
import numpy.typing as npt

from kestomi.datafile.format import (
    COUNT,
    HEADER_SIZE,
    MAGIC_AND_VERSION,
    RECORD_HEAD,
    Damaged,
    check_max_file_size,
    read_header,
    record_runs,
)
from kestomi.datafile.format import (
    DEFAULT_MAX_FILE_SIZE as DEFAULT_MAX_FILE_SIZE,  # the bound its callers default to
)
from kestomi.system.regular import open_regular
from kestomi.system.replace import replace_file

type Path = str | os.PathLike[str]

_EXACT: Final = ord("E")
_MAX_COUNT: Final = 2**32 - 1
# A record's head as record_runs gives it.
_HEAD_FIELDS: Final = np.dtype(
    [("key", "<u8"), ("value", "<f8"), ("flag", "u1"), ("depth", "<i4"), ("moves", "<u4")]
)
_HEAD: Final = RECORD_HEAD.size
# A candidate: its key and rank, its size in the file and where it lies.
_CANDIDATE: Final = np.dtype(
    [
        ("key", "<u8"),
        ("depth", "<i4"),
        ("exact", "u1"),
        ("size", "<u2"),
        ("source", "<u2"),
        ("record", "<u4"),
    ]
)
# Without a bound, records gathered beyond what was kept before a cut.
_UNBOUNDED_SLACK: Final = 64 << 20


class KeysDiffer(ValueError):
    """A file's position keys are not those of the first file."""


class NotWhole(ValueError):
    """A file does not load whole; the message names it and says why."""


def _runs(stream: BinaryIO, path: str, count: int) -> Iterator[tuple[bytes, npt.NDArray[np.void]]]:
    """The runs of whole records of `stream` past its header, as bytes and heads."""
    try:
        for data, heads in record_runs(stream, count):
            yield data, np.array(heads, dtype=_HEAD_FIELDS)
    except Damaged as error:
        raise NotWhole(f"{path}: not a whole AI data file: {error}") from None


class _Candidates:
    """The records that may still be kept, gathered and cut down as they come."""

    def __init__(self, room: int | None) -> None:
        self.room = room  # bytes of records the merge may write; None: no bound
        self.kept = np.empty(0, dtype=_CANDIDATE)
        self.kept_bytes = 0
        self.pending: list[npt.NDArray[np.void]] = []
        self.pending_bytes = 0
        # The rank (depth, exactness) of the best record a cut has dropped:
        # a record below it can no longer be kept, and neither could a later
        # record of a key whose better one was dropped.
        self.floor: tuple[int, int] | None = None

    def add(self, heads: npt.NDArray[np.void], source: int, first_record: int) -> None:
        rows = np.empty(heads.size, dtype=_CANDIDATE)
        rows["key"] = heads["key"]
        rows["depth"] = heads["depth"]
        rows["exact"] = heads["flag"] == _EXACT
        rows["size"] = _HEAD + 8 * heads["moves"]
        rows["source"] = source
        rows["record"] = np.arange(first_record, first_record + heads.size, dtype=np.uint32)
        if self.floor is not None:
            depth, exact = self.floor
            rows = rows[
                (rows["depth"] > depth) | ((rows["depth"] == depth) & (rows["exact"] >= exact))
            ]
        self.pending.append(rows)
        self.pending_bytes += int(rows["size"].sum(dtype=np.int64))
        limit = 2 * self.room if self.room is not None else 2 * self.kept_bytes + _UNBOUNDED_SLACK
        if self.kept_bytes + self.pending_bytes > limit:
            self.cut()

    def cut(self) -> None:
        """Keeps one record per key, and of those the best that fit the room."""
        rows = np.concatenate([self.kept, *self.pending])
        self.pending, self.pending_bytes = [], 0
        # lexsort is stable and sorts by its last key first: among a key's
        # records the deepest, then an exact one, then the latest comes last.
        order = np.lexsort(
            (rows["record"], rows["source"], rows["exact"], rows["depth"], rows["key"])
        )
        keys = rows["key"][order]
        last_of_key = np.empty(order.size, dtype=np.bool_)
        np.not_equal(keys[1:], keys[:-1], out=last_of_key[:-1])
        last_of_key[-1:] = True
        rows = rows[order[last_of_key]]
        sizes = rows["size"].astype(np.int64)
        if self.room is not None and int(sizes.sum()) > self.room:
            # The deepest first, exact before bounds, then the earliest.
            rank = np.lexsort(
                (
                    rows["record"],
                    rows["source"],
                    1 - rows["exact"].astype(np.int8),
                    -rows["depth"].astype(np.int64),
                )
            )
            fit = int(np.searchsorted(np.cumsum(sizes[rank]), self.room, side="right"))
            dropped = rows[rank[fit]]
            floor = (int(dropped["depth"]), int(dropped["exact"]))
            self.floor = floor if self.floor is None else max(self.floor, floor)
            rows = rows[rank[:fit]]
        self.kept = rows
        self.kept_bytes = int(rows["size"].sum(dtype=np.int64))


def _copy_kept(
    stream: BinaryIO, path: str, count: int, kept: npt.NDArray[np.uint32], target: BinaryIO
) -> None:
    """Writes the records of `stream` whose numbers are in `kept` (sorted)."""
    stream.seek(HEADER_SIZE)
    number = 0
    try:
        for data, heads in _runs(stream, path, count):
            end = number + heads.size
            low, high = np.searchsorted(kept, [number, end])
            if high > low:
                keep = np.zeros(heads.size, dtype=np.bool_)
                keep[kept[low:high] - number] = True
                sizes = _HEAD + 8 * heads["moves"].astype(np.int64)
                length = int(sizes.sum())
                if keep.all():
                    target.write(data[:length])
                else:
                    bytes_ = np.frombuffer(data, dtype=np.uint8, count=length)
                    target.write(bytes_[np.repeat(keep, sizes)].tobytes())
            number = end
    except NotWhole:
        raise NotWhole(f"{path}: changed while it was being merged") from None


def merge_files(sources: Sequence[Path], out: Path, *, max_file_size: int | None = None) -> int:
    """Writes to `out` the entries of the AI data files `sources`, one per key,
    and returns how many it wrote.

    With `max_file_size` (bytes) `out` is at most that big: of the entries
    the deepest that fit are kept. The files must hold the same position
    keys (KeysDiffer names the first that does not) and load whole (NotWhole
    names the first that does not). `out` is replaced whole, as the engine's
    save replaces its file, so it may be one of the sources.
    """
    if not sources:
        raise ValueError("merge_files: give at least one source file")
    max_file_size = check_max_file_size("merge_files", max_file_size)
    names = [os.fsdecode(source) for source in sources]
    with contextlib.ExitStack() as stack:
        # Held open from the first reading to the second, so that both read
        # the same files even when one of them is replaced meanwhile.
        streams = [stack.enter_context(open_regular(name)) for name in names]
        counts, keys = [], b""
        for stream, name in zip(streams, names, strict=True):
            try:
                head, count = read_header(stream)
            except Damaged as error:
                raise NotWhole(f"{name}: not a whole AI data file: {error}") from None
            if not keys:
                keys = head[len(MAGIC_AND_VERSION) :]
            elif head[len(MAGIC_AND_VERSION) :] != keys:
                raise KeysDiffer(
                    f"{name}: its position keys differ from those of {names[0]}, so its "
                    "entries mean other positions and cannot be merged"
                )
            counts.append(count)
        candidates = _Candidates(None if max_file_size is None else max_file_size - HEADER_SIZE)
        for source, (stream, name, count) in enumerate(zip(streams, names, counts, strict=True)):
            number = 0
            for _, heads in _runs(stream, name, count):
                candidates.add(heads, source, number)
                number += heads.size
        candidates.cut()
        kept = candidates.kept
        total = int(kept.size)
        if total > _MAX_COUNT:
            raise ValueError(
                f"merge_files: the merge holds {total} entries, more than the "
                f"{_MAX_COUNT} an AI data file can count"
            )
        kept = kept[np.lexsort((kept["record"], kept["source"]))]
        bounds = np.searchsorted(kept["source"], np.arange(len(streams) + 1))

        def write(target: BinaryIO) -> None:
            target.write(MAGIC_AND_VERSION + keys + COUNT.pack(total))
            for source, (stream, name, count) in enumerate(
                zip(streams, names, counts, strict=True)
            ):
                records = kept["record"][bounds[source] : bounds[source + 1]]
                _copy_kept(stream, name, count, records, target)

        replace_file(out, write)
    return total
