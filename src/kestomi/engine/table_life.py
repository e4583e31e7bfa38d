"""The life of the workers' tables: where a new worker loads from, the
checkpoints that let a killed worker's replacement start from what it
learnt, the size of a worker's table, and the save into the data file.

The checkpoints live in the engine's own scratch directory
(`kestomi.engine.scratch`), which is removed with the engine, and by the next
engine when this one was killed.
"""

from __future__ import annotations

import contextlib
import os
import time
from typing import Final

from kestomi.datafile.format import HEADER_SIZE
from kestomi.engine import protocol
from kestomi.engine.scratch import ScratchDirectory
from kestomi.engine.workers import Crew, Worker

# The least time between two checkpoints of a worker.
CHECKPOINT_EVERY: Final = 2.0
# A checkpoint before a search that may be cut off costs at most this share
# of the search it keeps.
_WORTH_KEEPING: Final = 2.0
# A bucket of the rules module's table: 3 entries in 64 bytes, each saved in
# at most 33 bytes of the file.
_BUCKET_BYTES: Final = 64
_BUCKET_SAVED_BYTES: Final = 99


def default_memory() -> int:
    """The memory the workers' tables take together by default: a quarter
    of the machine's."""
    return os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // 4


def table_bytes(max_memory: int, workers: int, max_file_size: int | None) -> int:
    """The size of each worker's table: its share of `max_memory`, and no
    bigger than saves within `max_file_size`, so that neither a checkpoint
    nor a save ever writes more than the file may hold."""
    share = max_memory // workers
    if max_file_size is not None:
        buckets = (max_file_size - HEADER_SIZE) // _BUCKET_SAVED_BYTES
        share = min(share, buckets * _BUCKET_BYTES)
    return max(_BUCKET_BYTES, share)


class Tables:
    """The tables of an engine's workers on the data file `data` (None: the
    workers search without a table and nothing is kept)."""

    def __init__(self, data: str | None, max_file_size: int | None) -> None:
        self.data = data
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

    def checkpoint(
        self, crew: Crew, call_started: float | None = None, *, at_risk: bool = False
    ) -> None:
        """Has each worker that searched since its last checkpoint save its
        table beside the engine, for the worker that replaces it if it has
        to be killed. The save waits in the worker's input, as a search does.

        `at_risk`: what the worker holds may be lost next (the coming depth
        may be cut off, or the next call by Ctrl-C), so it is saved now, once
        it took at least twice the time of a checkpoint to search. Otherwise
        no more often than keeps the saves to a few percent of the time,
        and with `call_started`, only once the call has run long enough that
        what its finished depths learnt is worth keeping through a stop."""
        if self.data is None:
            return
        now = time.monotonic()
        if not at_risk and call_started is not None and now - call_started < CHECKPOINT_EVERY:
            return
        for worker in crew.workers:
            if not worker.searched or worker.owed:
                continue
            if at_risk:
                if worker.search_seconds < _WORTH_KEEPING * worker.checkpoint_took:
                    continue
            elif now < worker.checkpoint_ended + max(CHECKPOINT_EVERY, 20 * worker.checkpoint_took):
                continue
            worker.searched, worker.checkpointed = False, True
            worker.search_seconds = 0.0
            worker.send(protocol.Save(self.checkpoint_path(worker.index), checkpoint=True))

    def save(self, crew: Crew, path: str) -> None:
        """Writes every worker's table into `path`, replacing it whole; a
        position held by several workers keeps its deepest entry."""
        workers = crew.workers
        if len(workers) == 1:
            # Its table is sized to save within the bound.
            workers[0].send(protocol.Save(path))
            crew.settle(workers)
        else:
            from kestomi.datafile.merge import merge_files  # only when several workers save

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
