"""Merging AI data files that share their position keys.

Each key keeps one entry: the one searched deepest; at equal depth an exact
value over a bound, since it answers any window; then the later record (the
later file, or later in its file), as loading would keep it. The files are
read twice as streams. Between the readings only each record's key, depth,
exactness and move count are held, in numpy arrays of 14 bytes a record,
and a sort of the keys picks the winners, so a merge of files of tens of
millions of entries takes memory of that order and no Python object per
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
_HEAD: Final = RECORD_HEAD.size


class KeysDiffer(ValueError):
    """A file's position keys are not those of the first file."""


class NotWhole(ValueError):
    """A file does not load whole; the message names it and says why."""


class _Records:
    """Per record of one file, in file order: key, depth, exactness, moves;
    the first three in the pieces read, until the winners are picked."""

    def __init__(self, stream: BinaryIO, path: str, count: int) -> None:
        self.keys: list[npt.NDArray[np.uint64]] = []
        self.depths: list[npt.NDArray[np.int32]] = []
        self.exact: list[npt.NDArray[np.bool_]] = []
        moves = []
        try:
            for buffer, starts in record_offsets(stream, count):
                at = np.array(starts, dtype=np.int64)
                data = np.frombuffer(buffer, dtype=np.uint8)
                self.keys.append(_field(data, at, 0, "<u8"))
                self.exact.append(data[at + 16] == _EXACT)
                self.depths.append(_field(data, at, 17, "<i4"))
                moves.append(_field(data, at, 21, "<u4").astype(np.uint8))
        except Damaged as error:
            raise NotWhole(f"{path}: not a whole AI data file: {error}") from None
        self.moves = _joined(moves, np.uint8)


def _field(
    data: npt.NDArray[np.uint8], at: npt.NDArray[np.int64], offset: int, kind: str
) -> npt.NDArray[Any]:
    """The little-endian field of the given kind at `offset` in each record."""
    width = np.dtype(kind).itemsize
    gathered: npt.NDArray[Any] = data[(at + offset)[:, None] + np.arange(width)]
    return gathered.view(kind).ravel()


def _joined(parts: list[npt.NDArray[Any]], kind: type) -> npt.NDArray[Any]:
    return np.concatenate(parts) if parts else np.empty(0, dtype=kind)


def _taken(files: list[_Records], field: str, kind: type) -> npt.NDArray[Any]:
    """One field of all the files' records, joined, and let go of in the files."""
    parts = [part for records in files for part in getattr(records, field)]
    for records in files:
        setattr(records, field, [])
    return _joined(parts, kind)


def _winners(files: list[_Records]) -> npt.NDArray[np.bool_]:
    """For every record of every file, in order, whether it is the one its key keeps."""
    keys = _taken(files, "keys", np.uint64)
    # lexsort is stable: among equal keys, depths and exactness the later
    # record comes last.
    order = np.lexsort((_taken(files, "exact", np.bool_), _taken(files, "depths", np.int32), keys))
    sorted_keys = keys[order]
    del keys
    last_of_key = np.empty(order.size, dtype=np.bool_)
    np.not_equal(sorted_keys[1:], sorted_keys[:-1], out=last_of_key[:-1])
    last_of_key[-1:] = True
    del sorted_keys
    kept = np.zeros(order.size, dtype=np.bool_)
    kept[order[last_of_key]] = True
    return kept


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
        files, keys = [], b""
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
            files.append(_Records(stream, name, count))
        kept = _winners(files)
        total = int(np.count_nonzero(kept))
        if total > _MAX_COUNT:
            raise ValueError(
                f"merge_files: the merge holds {total} entries, more than the "
                f"{_MAX_COUNT} an AI data file can count"
            )

        def write(target: BinaryIO) -> None:
            target.write(MAGIC_AND_VERSION + keys + COUNT.pack(total))
            start = 0
            for stream, name, records in zip(streams, names, files, strict=True):
                end = start + records.moves.size
                _copy_kept(stream, name, records.moves, kept[start:end], target)
                start = end

        replace_file(out, write)
    return total
