"""Merging AI data files that share their position keys.

Each key keeps one entry: the one searched deepest; at equal depth an exact
value over a bound, since it answers any window; then the later record (the
later file, or later in its file), as loading would keep it. The files are
read twice as streams. Between the readings only each record's key, depth,
exactness and move count are held, in numpy arrays of 14 bytes a record,
and sorts of the keys, a sixteenth of them at a time, pick the winners: a
merge takes about 15 bytes of memory a record, and no Python object per
entry.
"""

import contextlib
import os
from collections.abc import Sequence
from typing import Any, BinaryIO, Final

import numpy as np
import numpy.typing as npt

from . import _file_format
from ._file_format import (
    COUNT,
    HEADER_SIZE,
    MAGIC_AND_VERSION,
    RECORD_HEAD,
    Damaged,
    read_header,
    record_offsets,
)
from ._replace import replace_file

type Path = str | os.PathLike[str]

_EXACT: Final = ord("E")
_MAX_COUNT: Final = 2**32 - 1
_PART_BITS: Final = 4
_HEAD: Final = RECORD_HEAD.size


class KeysDiffer(ValueError):
    """A file's position keys are not those of the first file."""


class NotWhole(ValueError):
    """A file does not load whole; the message names it and says why."""


class _Heads:
    """Per record of all the files, in order: key, depth, exactness, moves."""

    def __init__(self, capacity: int) -> None:
        self.keys = np.empty(capacity, dtype=np.uint64)
        self.depths = np.empty(capacity, dtype=np.int32)
        self.exact = np.empty(capacity, dtype=np.bool_)
        self.moves = np.empty(capacity, dtype=np.uint8)
        self.size = 0

    def read(self, stream: BinaryIO, path: str, count: int) -> None:
        """Adds the `count` records of `stream`, which is past its header."""
        try:
            for buffer, starts in record_offsets(stream, count):
                at = np.array(starts, dtype=np.int64)
                data = np.frombuffer(buffer, dtype=np.uint8)
                run = slice(self.size, self.size + at.size)
                self.keys[run] = _field(data, at, 0, "<u8")
                self.exact[run] = data[at + 16] == _EXACT
                self.depths[run] = _field(data, at, 17, "<i4")
                self.moves[run] = _field(data, at, 21, "<u4")
                self.size += at.size
        except Damaged as error:
            raise NotWhole(f"{path}: not a whole AI data file: {error}") from None

    def winners(self) -> npt.NDArray[np.bool_]:
        """For every record, whether it is the one its key keeps."""
        kept = np.zeros(self.size, dtype=np.bool_)
        # A key's records all fall in the same part, by the key's top bits;
        # sorting the parts one by one keeps the sort's own memory small.
        part = (self.keys[: self.size] >> np.uint64(64 - _PART_BITS)).astype(np.uint8)
        for number in range(1 << _PART_BITS):
            where = np.flatnonzero(part == number)
            if where.size == 0:
                continue
            keys = self.keys[where]
            # lexsort is stable: among equal keys, depths and exactness the
            # later record comes last.
            order = np.lexsort((self.exact[where], self.depths[where], keys))
            keys = keys[order]
            last_of_key = np.empty(order.size, dtype=np.bool_)
            np.not_equal(keys[1:], keys[:-1], out=last_of_key[:-1])
            last_of_key[-1] = True
            kept[where[order[last_of_key]]] = True
        return kept


def _field(
    data: npt.NDArray[np.uint8], at: npt.NDArray[np.int64], offset: int, kind: str
) -> npt.NDArray[Any]:
    """The little-endian field of the given kind at `offset` in each record."""
    width = np.dtype(kind).itemsize
    gathered: npt.NDArray[Any] = data[(at + offset)[:, None] + np.arange(width)]
    return gathered.view(kind).ravel()


def _copy_kept(
    source: BinaryIO,
    path: str,
    moves: npt.NDArray[np.uint8],
    kept: npt.NDArray[np.bool_],
    target: BinaryIO,
) -> None:
    """Writes the kept records of `source`, whose records have these move counts."""
    source.seek(HEADER_SIZE)
    sizes = _HEAD + 8 * moves.astype(np.int64)
    buffer, number = b"", 0
    while number < moves.size:
        more = source.read(_file_format.CHUNK)
        if not more:
            raise NotWhole(f"{path}: changed while it was being merged")
        buffer += more
        # The records that lie whole in the buffer; each is at least a head long.
        window = sizes[number : number + len(buffer) // _HEAD]
        ends = np.cumsum(window)
        whole = int(np.searchsorted(ends, len(buffer), side="right"))
        if whole == 0:
            continue
        length = int(ends[whole - 1])
        keep = kept[number : number + whole]
        if keep.all():
            target.write(buffer[:length])
        elif keep.any():
            data = np.frombuffer(buffer, dtype=np.uint8, count=length)
            target.write(data[np.repeat(keep, window[:whole])].tobytes())
        buffer = buffer[length:]
        number += whole


def merge_files(sources: Sequence[Path], out: Path) -> int:
    """Writes to `out` the entries of the AI data files `sources`, one per key,
    and returns how many it wrote.

    The files must hold the same position keys (KeysDiffer names the first
    that does not) and load whole (NotWhole names the first that does not).
    `out` is replaced whole, as the engine's save replaces its file, so it may
    be one of the sources.
    """
    if not sources:
        raise ValueError("merge_files: give at least one source file")
    names = [os.fsdecode(source) for source in sources]
    with contextlib.ExitStack() as stack:
        # Held open from the first reading to the second, so that both read
        # the same files even when one of them is replaced meanwhile.
        streams = [stack.enter_context(open(name, "rb")) for name in names]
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
        # Room for every record a file can hold, even if its count says more.
        heads = _Heads(
            sum(
                min(count, max(0, os.fstat(stream.fileno()).st_size - HEADER_SIZE) // _HEAD)
                for stream, count in zip(streams, counts, strict=True)
            )
        )
        for stream, name, count in zip(streams, names, counts, strict=True):
            heads.read(stream, name, count)
        kept = heads.winners()
        total = int(np.count_nonzero(kept))
        if total > _MAX_COUNT:
            raise ValueError(
                f"merge_files: the merge holds {total} entries, more than the "
                f"{_MAX_COUNT} an AI data file can count"
            )

        def write(target: BinaryIO) -> None:
            target.write(MAGIC_AND_VERSION + keys + COUNT.pack(total))
            start = 0
            for stream, name, count in zip(streams, names, counts, strict=True):
                end = start + count
                _copy_kept(stream, name, heads.moves[start:end], kept[start:end], target)
                start = end

        replace_file(out, write)
    return total
