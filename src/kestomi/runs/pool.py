"""The engines of a run on one machine, lent to one job at a time.

A run's jobs (a game to review, a game to play) search with the engines of a
pool: in the driver's own process for a local run, and one pool on each Dask
worker for a cluster run (set up there by the run's worker plugin). Every
engine has one worker process, so a job's positions follow one another in
one table, and the pool's engines together take one share of the machine's
memory.

With an AI data file each engine starts from a copy of the run's file in the
pool's parts directory, and saves into that copy when the pool finishes; the
driver merges the copies into the file. A parts directory is locked for as
long as its pool lives, so the next pool beside the same file removes those
of runs that died, and only those.

This module is what a worker of a run imports: nothing of the tools that
drive runs.
"""

from __future__ import annotations

import contextlib
import os
import shutil
import threading
from collections.abc import Callable, Iterable, Iterator
from typing import Any, Final, NamedTuple

from kestomi.datafile.format import DEFAULT_MAX_FILE_SIZE
from kestomi.runs.parts import PartsDirectory

# A search whose engine worker was killed is tried again on the engine's new worker.
SEARCH_ATTEMPTS: Final = 3
# Seconds the running searches of a finishing pool may take to end by
# themselves: a search stopped midway costs its engine worker and its table.
STOP_GRACE: Final = 2.0


class Job(NamedTuple):
    key: Any
    """Names the job to the driver; its results come back with it."""
    function: Callable[..., Iterable[Any]]
    """Called with a `Searcher` and `args`; yields the job's results. The n-th
    result stands for the same thing each time the job runs, so that a job run
    again gives nothing twice."""
    args: tuple[Any, ...]


class Stopped(Exception):
    """The run is stopping; the job ends without more results."""


class Searcher:
    """What a job searches with: an engine's `play` and `analyse`, each tried
    again when the engine's worker died during it (and only then), and refused once the run
    is stopping, so that a job ends at its next search."""

    def __init__(self, engine: Any, stopping: Callable[[], bool]) -> None:
        self._engine = engine
        self._stopping = stopping

    def analyse(self, board: Any, limit: Any, **options: Any) -> Any:
        return self._call(self._engine.analyse, board, limit, **options)

    def play(self, board: Any, limit: Any, **options: Any) -> Any:
        return self._call(self._engine.play, board, limit, **options)

    def _call(self, method: Callable[..., Any], *args: Any, **options: Any) -> Any:
        from kestomi.engine.service import EngineTerminatedError

        for attempt in range(SEARCH_ATTEMPTS):
            if self._stopping():
                raise Stopped
            try:
                return method(*args, **options)
            except EngineTerminatedError:
                if attempt == SEARCH_ATTEMPTS - 1:
                    raise
        raise AssertionError("unreachable")


def memory_share(engines: int, memory: int | None = None) -> int:
    """Bytes of memory for each of `engines` engines: together the quarter of
    `memory` (by default this machine's) that one engine alone takes by
    default. Each engine sizes its table within its share and to what saves
    within `max_file_size`, since each saves its own copy."""
    if memory is None:
        memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    return max(1, memory // 4 // engines)


# ---- the pool ------------------------------------------------------------------


class EnginePool:
    """Up to `engines` engines of one worker process each, made when first
    needed, each lent to one job at a time.

    `data` is the AI data file the engines start from, or its content (None:
    no table kept). Their copies go into a parts directory beside `parts` (by
    default beside `data`). `memory` is what the pool's engines may take
    together, by default this machine's; the pool takes a quarter of it, as
    one engine alone would. Each engine keeps its copy within `max_file_size`
    bytes (None: no bound).
    """

    def __init__(
        self,
        engines: int,
        data: str | bytes | None = None,
        *,
        parts: str | None = None,
        memory: int | None = None,
        max_file_size: int | None = DEFAULT_MAX_FILE_SIZE,
    ) -> None:
        self._share = memory_share(engines, memory)
        self._max_file_size = max_file_size
        self._parts = None
        self._data = None
        if isinstance(data, bytes):
            if parts is None:
                raise ValueError("EnginePool: the content of a data file needs parts=NAME")
            self._parts = PartsDirectory(parts)
            self._data = self._parts.file("start.bin")
            try:
                with open(self._data, "wb") as stream:
                    stream.write(data)
            except BaseException:
                self._parts.remove()
                raise
        elif data is not None:
            # The dead runs' parts beside the file are the run's to merge first.
            self._parts = PartsDirectory(parts or data, sweep=False)
            self._data = data
        self._lock = threading.Condition()
        self._idle: list[Any] = []
        self._all: list[tuple[Any, str | None]] = []
        self._stopping = False
        self._finished: list[str] | None = None

    @property
    def stopping(self) -> bool:
        return self._stopping

    @contextlib.contextmanager
    def borrow(self) -> Iterator[Searcher]:
        """An engine of the pool, as a `Searcher`, for one job."""
        engine = self._take()
        try:
            yield Searcher(engine, lambda: self._stopping)
        finally:
            with self._lock:
                self._idle.append(engine)
                self._lock.notify_all()

    def _take(self) -> Any:
        from kestomi.engine.service import Engine

        with self._lock:
            if self._stopping:
                raise Stopped
            if self._idle:
                return self._idle.pop()
            path = None
            if self._parts is not None and self._data is not None:
                path = self._parts.file(f"engine-{len(self._all)}.bin")
                try:
                    os.link(self._data, path)  # each engine replaces its copy whole
                except OSError:
                    shutil.copyfile(self._data, path)
            engine = Engine(
                workers=1, data=path, max_memory=self._share, max_file_size=self._max_file_size
            )
            self._all.append((engine, path))
            return engine

    def stop(self) -> None:
        """Makes every job end at its next search; the pool lends no more engines."""
        self._stopping = True

    def finish(self) -> list[str]:
        """Stops the jobs, saves every engine's table into its copy, closes the
        engines, and returns the copies' paths. A search still running after
        STOP_GRACE is stopped. Whatever cuts it short (a failed save, a
        second Ctrl-C), the engines are closed, and it is not done again."""
        with self._lock:
            if self._finished is not None:
                return self._finished
            self._finished = []
            self._stopping = True
            try:
                all_idle = lambda: len(self._idle) == len(self._all)  # noqa: E731
                if not self._lock.wait_for(all_idle, timeout=STOP_GRACE):
                    for engine, _ in self._all:
                        if engine not in self._idle:
                            engine.stop()
                    self._lock.wait_for(all_idle, timeout=30.0)
                for engine, path in self._all:
                    if path is not None and self._parts is not None:
                        engine.save()
                        # Named once whole: the copies saved so far are what
                        # a run cut short leaves for the next to merge.
                        self._parts.mark_saved(path)
                        self._finished.append(path)
            finally:
                self._close_engines()
        return self._finished

    def _close_engines(self) -> None:
        for engine, _ in self._all:
            engine.close()
        self._all.clear()
        self._idle.clear()

    @property
    def parts(self) -> PartsDirectory | None:
        return self._parts

    def close(self, *, keep_parts: bool = False) -> None:
        """Ends the engines, without saving what `finish` has not saved (a
        run that quits without its save ends at once), and removes its
        parts directory; with `keep_parts`, leaves it for the next run to
        merge the copies saved so far."""
        try:
            self._stopping = True
            with self._lock:
                self._close_engines()
        finally:
            if self._parts is not None:
                if keep_parts:
                    self._parts.leave()
                else:
                    self._parts.remove()


def run_job(pool: EnginePool, job: Job, emit: Callable[[int, Any], None]) -> list[Any]:
    """Runs `job` on an engine of `pool`; `emit(n, result)` hands on each result
    as it comes. Returns all of them (fewer when the run stopped)."""
    results: list[Any] = []
    try:
        with pool.borrow() as searcher:
            for result in job.function(searcher, *job.args):
                emit(len(results), result)
                results.append(result)
    except Stopped:
        pass
    return results
