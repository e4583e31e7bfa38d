"""The life of the workers' tables: where a new worker loads from, the
checkpoints that let a killed worker's replacement start from what it
learnt, the bound on a worker's memory, and the save into the data file.

The checkpoints live in the engine's own scratch directory
(`kestomi.engine.scratch`), which is removed with the engine, and by the next
engine when this one was killed.
"""

from __future__ import annotations

import contextlib
import os
import time
from typing import Final

from kestomi.datafile.ai_data import keep_within
from kestomi.datafile.format import read_header
from kestomi.engine import protocol
from kestomi.engine.scratch import ScratchDirectory
from kestomi.engine.workers import Crew, Worker
from kestomi.system.memory import resident_bytes

# Reading a worker's memory takes tens of microseconds, as long as a short
# call; a table grows by a few megabytes in this time at most.
_MEMORY_CHECK_EVERY: Final = 0.05
# The least time between two checkpoints of a worker.
CHECKPOINT_EVERY: Final = 2.0
# An entry takes about three times its file size in a worker's table; a
# table of this many times the file's bound keeps its deepest part when pruned.
_TABLE_MEMORY_PER_FILE_BYTE: Final = 12
_TABLE_MEMORY_FLOOR: Final = 256 << 20
# One bucket of the rules module's table.
_SMALLEST_TABLE: Final = 64


def default_memory(max_file_size: int | None) -> int:
    """A quarter of the machine's memory; with a bound on the file, no more
    than `memory_for_file` of it."""
    quarter = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // 4
    if max_file_size is None:
        return quarter
    return min(quarter, memory_for_file(max_file_size))


def memory_for_file(max_file_size: int) -> int:
    """The most memory a worker's table takes when its file is kept within
    `max_file_size`: a table of several times what that file holds, so that
    a save and its merge read no more than a few times what they write."""
    return max(_TABLE_MEMORY_FLOOR, _TABLE_MEMORY_PER_FILE_BYTE * max_file_size)


class Tables:
    """The tables of an engine's workers on the data file `data` (None: the
    workers search without a table and nothing is kept)."""

    def __init__(self, data: str | None, max_memory: int, max_file_size: int | None) -> None:
        self.data = data
        self.max_memory = max_memory
        self.max_file_size = max_file_size
        self.scratch = ScratchDirectory()
        # Where a new worker loads its table from: the data file as last
        # saved, or keys of the workers' own while the file has none to give.
        self.load_from = data

    def checkpoint_path(self, index: int) -> str:
        return self.scratch.join(f"checkpoint-{index}.bin")

    def replacement_load(self, worker: Worker) -> tuple[str | None, bool]:
        """What the worker that replaces `worker` loads: its checkpoint,
        where it wrote one since the last save, or else the data file as
        last saved; and whether it is the checkpoint."""
        checkpoint = self.checkpoint_path(worker.index)
        if worker.checkpointed and os.path.exists(checkpoint):
            # Whole even if the worker died writing it: a save renames into place.
            return checkpoint, True
        return self.load_from, False

    def share_keys(self, crew: Crew, first: Worker) -> None:
        """Makes the keys `first` drew (its file did not load) every later
        worker's, by saving them for the others to load."""
        self.load_from = self.scratch.join("keys.bin")
        first.send(protocol.Save(self.load_from))
        crew.settle([first])

    def checkpoint(self, crew: Crew, call_started: float | None = None) -> None:
        """Has each worker that searched since its last checkpoint save its
        table beside the engine, for the worker that replaces it if it has
        to be killed; no more often than keeps the saves to a few percent
        of the time. The save waits in the worker's input, as a search does.

        With `call_started`, only once the call has run long enough that
        what its finished depths learnt is worth keeping through a stop."""
        if self.data is None:
            return
        now = time.monotonic()
        if call_started is not None and now - call_started < CHECKPOINT_EVERY:
            return
        for worker in crew.workers:
            due = worker.checkpoint_ended + max(CHECKPOINT_EVERY, 20 * worker.checkpoint_took)
            if not worker.searched or worker.owed or now < due:
                continue
            worker.searched, worker.checkpointed = False, True
            worker.send(protocol.Save(self.checkpoint_path(worker.index), checkpoint=True))

    def keep_memory(self, crew: Crew) -> None:
        """Restarts each worker whose memory passed the bound on the deepest
        entries of its table that fit half of it."""
        now = time.monotonic()
        for worker in list(crew.workers):
            if (
                worker.owed
                or self.data is None
                or now < worker.memory_checked + _MEMORY_CHECK_EVERY
            ):
                continue
            worker.memory_checked = now
            resident = resident_bytes(worker.pid)
            if resident <= self.max_memory:
                continue
            full = self.scratch.join(f"full-{worker.index}.bin")
            kept = self.scratch.join(f"kept-{worker.index}.bin")
            worker.send(protocol.Save(full))
            crew.settle([worker])
            entries = _entry_count(full)
            per_entry = max(1.0, (resident - worker.base_memory) / max(1, entries))
            # Half of what the bound leaves beside the worker's own memory.
            room = max(0, int((self.max_memory - worker.base_memory) // 2 / per_entry))
            worker.send(protocol.Prune(full, kept, room))
            crew.settle([worker])
            # The module's table is bounded: sized to that half, it stays there.
            table_bytes = max(_SMALLEST_TABLE, (self.max_memory - worker.base_memory) // 2)
            crew.replace(worker, load=kept, table_bytes=table_bytes)
            crew.settle([crew.workers[worker.index]])
            for path in (full, kept):
                with contextlib.suppress(OSError):
                    os.unlink(path)

    def save(self, crew: Crew, path: str) -> None:
        """Writes every worker's table into `path`, replacing it whole; a
        position held by several workers keeps its deepest entry."""
        workers = crew.workers
        if len(workers) == 1:
            workers[0].send(protocol.Save(path))
            crew.settle(workers)
            keep_within(path, self.max_file_size)
        else:
            from kestomi.datafile.merge import merge_files  # numpy: only when several workers save

            parts = [self.scratch.join(f"save-{w.index}.bin") for w in workers]
            for worker, part in zip(workers, parts, strict=True):
                worker.send(protocol.Save(part))
            crew.settle(workers)
            try:
                merge_files(parts, path, max_file_size=self.max_file_size)
            finally:
                for part in parts:
                    with contextlib.suppress(OSError):
                        os.unlink(part)
        self.load_from = path
        for worker in workers:  # the file is newer than their checkpoints
            worker.checkpointed = False
            with contextlib.suppress(OSError):
                os.unlink(self.checkpoint_path(worker.index))

    def close(self) -> None:
        self.scratch.remove()


def _entry_count(path: str) -> int:
    with open(path, "rb") as stream:
        return read_header(stream)[1]
