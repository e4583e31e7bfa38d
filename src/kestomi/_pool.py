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
import errno
import fcntl
import os
import shutil
import stat
import tempfile
import threading
from collections.abc import Callable, Iterable, Iterator
from typing import Any, Final, NamedTuple

from ._file_format import DEFAULT_MAX_FILE_SIZE

# A search whose engine worker was killed is tried again on the engine's new worker.
SEARCH_ATTEMPTS: Final = 3
# Seconds the running searches of a finishing pool may take to end by
# themselves: a search stopped midway costs its engine worker and its table.
STOP_GRACE: Final = 2.0
PARTS: Final = ".parts-"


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
        from ._service import EngineTerminatedError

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
    `memory` (by default this machine's) that one engine alone takes by default."""
    if memory is None:
        memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    return max(1, memory // 4 // engines)


# ---- parts directories ---------------------------------------------------------


class PartsDirectory:
    """A directory `NAME.parts-XXXXXXXX` beside the file `NAME`, locked
    (flock on the directory itself) from its creation to its removal."""

    def __init__(self, name: str) -> None:
        remove_dead_parts(name)
        while True:
            path = tempfile.mkdtemp(
                prefix=os.path.basename(name) + PARTS, dir=os.path.dirname(os.path.abspath(name))
            )
            # Between mkdtemp and the lock another run may take the directory
            # for a dead run's and remove it, before or after we open it: then
            # it is not ours to use, and we make another.
            try:
                fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
            except FileNotFoundError:
                continue
            fcntl.flock(fd, fcntl.LOCK_EX)
            if _same_file(path, fd):
                break
            os.close(fd)
        self.path = path
        self._fd: int | None = fd

    def file(self, name: str) -> str:
        return os.path.join(self.path, name)

    def remove(self) -> None:
        if self._fd is None:
            return
        try:
            shutil.rmtree(self.path, ignore_errors=True)
        finally:
            os.close(self._fd)
            self._fd = None


def remove_dead_parts(name: str) -> list[str]:
    """Removes the parts directories beside `name` whose lock nobody holds:
    those of runs that died. Returns their paths."""
    directory = os.path.dirname(os.path.abspath(name))
    prefix = os.path.basename(name) + PARTS
    removed: list[str] = []
    try:
        entries = os.listdir(directory)
    except OSError:
        return removed
    for entry in entries:
        if not entry.startswith(prefix):
            continue
        path = os.path.join(directory, entry)
        try:
            if not stat.S_ISDIR(os.lstat(path).st_mode):
                continue
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as error:
            os.close(fd)
            if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                continue  # a live run's
            raise
        try:
            if _same_file(path, fd):
                shutil.rmtree(path, ignore_errors=True)
                removed.append(path)
        finally:
            os.close(fd)
    return removed


def _same_file(path: str, fd: int) -> bool:
    try:
        here = os.lstat(path)
    except FileNotFoundError:
        return False
    there = os.fstat(fd)
    return (here.st_dev, here.st_ino) == (there.st_dev, there.st_ino)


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
            self._parts = PartsDirectory(parts or data)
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
        from ._service import Engine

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
        STOP_GRACE is stopped."""
        with self._lock:
            if self._finished is not None:
                return self._finished
            self._stopping = True
            all_idle = lambda: len(self._idle) == len(self._all)  # noqa: E731
            if not self._lock.wait_for(all_idle, timeout=STOP_GRACE):
                for engine, _ in self._all:
                    if engine not in self._idle:
                        engine.stop()
                self._lock.wait_for(all_idle, timeout=30.0)
            self._finished = []
            try:
                for engine, path in self._all:
                    try:
                        if path is not None:
                            engine.save()
                            self._finished.append(path)
                    finally:
                        engine.close()
            finally:
                self._all.clear()
                self._idle.clear()
        return self._finished

    def close(self) -> None:
        """Finishes the pool if it is not yet, and removes its parts directory."""
        try:
            self.finish()
        finally:
            if self._parts is not None:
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
