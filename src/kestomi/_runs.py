"""Runs of many independent jobs (a game to analyse, a game to play) on
engine workers: on local `Engine`s, one per thread, or on a Dask cluster.

A job is a picklable function called with an engine and its arguments; it
yields results one at a time. The driver alone sees the results, in the
calling thread, so it alone writes the output. Every engine has one worker
process: a job's positions follow one another in one table, and jobs run
side by side on different engines.

With an AI data file, every engine starts from the file's entries and
saves into a copy of its own; at the end of the run the copies are merged
into the file, keeping for each key its deepest entry.
"""

from __future__ import annotations

import contextlib
import os
import queue
import shutil
import tempfile
import threading
import time
import uuid
from collections.abc import Callable, Iterable, Iterator
from typing import Any, Final, NamedTuple

from ._file_format import Damaged, read_whole

# A search whose worker was killed is tried again on the engine's new worker.
SEARCH_ATTEMPTS: Final = 3
POLL: Final = 0.1  # seconds between looks at the results, so Ctrl-C is seen
STOP_GRACE: Final = 2.0  # seconds the running searches of a stopped run may take


class RunError(Exception):
    """What stops a run before it starts, in one line."""


type Message = tuple[str, Any, Any]
"""From a thread to the driver: ("result", key, result), ("error", key,
exception) or ("idle", None, None) when it has no more jobs."""


class Job(NamedTuple):
    key: Any
    """Names the job to the caller; results come back with it."""
    function: Callable[..., Iterable[Any]]
    args: tuple[Any, ...]


class Stopped(Exception):
    """The run was stopped; the job ends without more results."""


class Searcher:
    """What a job searches with: an engine's `play` and `analyse`, each tried
    again when the engine's worker died during it, and refused once the run
    is stopping, so that a job ends at its next search."""

    def __init__(self, engine: Any, stopping: Callable[[], bool]) -> None:
        self._engine = engine
        self._stopping = stopping

    def analyse(self, board: Any, limit: Any) -> Any:
        return self._call(self._engine.analyse, board, limit)

    def play(self, board: Any, limit: Any) -> Any:
        return self._call(self._engine.play, board, limit)

    def _call(self, method: Callable[..., Any], *args: Any) -> Any:
        from ._service import EngineError

        for attempt in range(SEARCH_ATTEMPTS):
            if self._stopping():
                raise Stopped
            try:
                return method(*args)
            except EngineError:
                if attempt == SEARCH_ATTEMPTS - 1:
                    raise
        raise AssertionError("unreachable")


def check_data_file(path: str) -> None:
    """Makes sure every engine of a run starts with the same position keys:
    a missing file is created with fresh keys and no entries; one the
    engine would not load whole is refused, since each worker would then
    draw keys of its own."""
    try:
        stream = open(path, "rb")
    except FileNotFoundError:
        import _kestomi_rules

        _kestomi_rules.init(path)  # fresh keys, as for any missing file
        _kestomi_rules.save(path)
        return
    except OSError as error:
        raise RunError(f"{path}: {error.strerror}") from None
    with stream:
        try:
            read_whole(stream)
        except Damaged as error:
            raise RunError(
                f"{path}: not a whole AI data file ({error}); the engine would start afresh "
                "with new keys. Move it away, or see python -m kestomi.aidata check"
            ) from None


def memory_share(engines: int) -> int:
    """Bytes of memory for each of `engines` engines on this machine: together
    the quarter of it that one engine alone takes by default."""
    machine = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    return max(1, machine // 4 // engines)


def merge_into(path: str, parts: list[str]) -> None:
    """The deepest entry of every key in `path` and `parts`, written to `path`."""
    from ._merge import merge_files

    merge_files([path, *parts], path)


# ---- local engines -----------------------------------------------------------


class LocalRunner:
    """`workers` engines in this machine's processes, one thread each."""

    def __init__(self, workers: int, data: str | None) -> None:
        self.workers = workers
        self.data = data
        self._stopping = threading.Event()

    def run(self, jobs: Iterable[Job], on_result: Callable[[Any, Any], None]) -> None:
        """Runs the jobs; `on_result(key, result)` is called in this thread for
        each result. On Ctrl-C (KeyboardInterrupt) the searches stop, results
        that come after are dropped, the tables are saved and the interrupt
        goes on up."""
        from ._service import Engine

        jobs = list(jobs)
        if not jobs:
            return
        count = min(self.workers, len(jobs))
        todo: queue.SimpleQueue[Job | None] = queue.SimpleQueue()
        for job in jobs:
            todo.put(job)
        for _ in range(count):
            todo.put(None)
        results: queue.SimpleQueue[Message] = queue.SimpleQueue()
        with contextlib.ExitStack() as parts_stack:
            paths: list[str | None] = [self.data] * count
            if self.data is not None and count > 1:
                paths = list(parts_stack.enter_context(_part_copies(self.data, count)))
            try:
                with contextlib.ExitStack() as engines_stack:  # leaving it saves every table
                    memory = memory_share(count)
                    engines = [
                        engines_stack.enter_context(Engine(workers=1, data=path, max_memory=memory))
                        for path in paths
                    ]
                    threads = [
                        threading.Thread(target=self._serve, args=(e, todo, results), daemon=True)
                        for e in engines
                    ]
                    for thread in threads:
                        thread.start()
                    try:
                        self._collect(results, count, on_result)
                    except BaseException:
                        self._stopping.set()
                        # A search stopped midway costs its worker and the worker's
                        # table, so the running ones get a moment to end by themselves.
                        deadline = time.monotonic() + STOP_GRACE
                        for thread in threads:
                            thread.join(max(0.0, deadline - time.monotonic()))
                        for engine, thread in zip(engines, threads, strict=True):
                            if thread.is_alive():
                                engine.stop()
                        raise
                    finally:
                        for thread in threads:
                            thread.join()
            finally:
                if self.data is not None and count > 1:
                    merge_into(self.data, [p for p in paths if p is not None])

    def _serve(
        self, engine: Any, todo: queue.SimpleQueue[Job | None], results: queue.SimpleQueue[Message]
    ) -> None:
        searcher = Searcher(engine, self._stopping.is_set)
        while not self._stopping.is_set() and (job := todo.get()) is not None:
            try:
                for result in job.function(searcher, *job.args):
                    if self._stopping.is_set():
                        return
                    results.put(("result", job.key, result))
            except Stopped:
                return
            except BaseException as error:  # handed to the driver, which raises it
                results.put(("error", job.key, error))
                return
        results.put(("idle", None, None))

    def _collect(
        self,
        results: queue.SimpleQueue[Message],
        threads: int,
        on_result: Callable[[Any, Any], None],
    ) -> None:
        idle = 0
        while idle < threads:
            try:
                kind, key, value = results.get(timeout=POLL)
            except queue.Empty:
                continue
            if kind == "result":
                on_result(key, value)
            elif kind == "error":
                raise value
            else:
                idle += 1


@contextlib.contextmanager
def _part_copies(path: str, count: int) -> Iterator[list[str]]:
    """`count` files beside `path` with its content, removed at the end."""
    directory = tempfile.mkdtemp(
        prefix=os.path.basename(path) + ".parts-", dir=os.path.dirname(os.path.abspath(path))
    )
    try:
        parts = []
        for i in range(count):
            part = os.path.join(directory, f"worker-{i}.bin")
            try:
                os.link(path, part)  # the engine replaces it whole, so sharing is safe
            except OSError:
                shutil.copyfile(path, part)
            parts.append(part)
        yield parts
    finally:
        shutil.rmtree(directory, ignore_errors=True)


# ---- a Dask cluster ----------------------------------------------------------


def connect(address: str) -> Any:
    try:
        import distributed
    except ImportError:
        raise RunError(
            "--scheduler needs Dask's distributed package (the cluster extra: "
            "pip install 'kestomi[cluster]', or Debian's python3-distributed)"
        ) from None
    try:
        return distributed.Client(address, timeout=30)  # type: ignore[no-untyped-call]
    except (OSError, TimeoutError) as error:
        raise RunError(f"no Dask scheduler answered at {address}: {error}") from None


class DaskRunner:
    """Jobs as tasks of a Dask cluster. Each Dask worker keeps engines of
    its own for the run (one a task thread); a task searches in an engine
    worker process, so the Dask worker's event loop stays free."""

    def __init__(self, client: Any, data: str | None) -> None:
        self.client = client
        self.data = data
        self.run_id = uuid.uuid4().hex

    def run(self, jobs: Iterable[Job], on_result: Callable[[Any, Any], None]) -> None:
        import distributed

        client = self.client
        data = None
        if self.data is not None:
            with open(self.data, "rb") as stream:
                data = client.scatter(stream.read(), broadcast=True, hash=False)
        futures = {
            client.submit(
                _dask_job, self.run_id, data, job, key=f"kestomi-{self.run_id}-{n}", retries=3
            ): job.key
            for n, job in enumerate(jobs)
        }
        try:
            finished = distributed.as_completed(futures, with_results=True)  # type: ignore[no-untyped-call]
            for future, results in finished:
                for result in results:
                    on_result(futures[future], result)
        except BaseException:
            client.cancel(list(futures))
            client.run(_stop_engines, self.run_id)
            raise
        finally:
            self._finish()

    def _finish(self) -> None:
        """Closes the run's engines on every worker and merges their tables."""
        try:
            tables = self.client.run(_close_engines, self.run_id, self.data is not None)
        finally:
            self.client.close()
        if self.data is None:
            return
        with tempfile.TemporaryDirectory(
            prefix=os.path.basename(self.data) + ".parts-",
            dir=os.path.dirname(os.path.abspath(self.data)),
        ) as directory:
            parts: list[str] = []
            for blobs in tables.values():
                for blob in blobs:
                    part = os.path.join(directory, f"{len(parts)}.bin")
                    with open(part, "wb") as stream:
                        stream.write(blob)
                    parts.append(part)
            if parts:
                merge_into(self.data, parts)


class _RunEngines:
    """The engines of one run on one Dask worker, lent to one task at a time."""

    def __init__(self, run_id: str, data: bytes | None) -> None:
        import distributed

        # One engine for each task thread of this Dask worker.
        self.threads = getattr(distributed.get_worker(), "nthreads", 1) or 1
        self.directory = tempfile.mkdtemp(prefix=f"kestomi-{run_id[:8]}-")
        self.data_path = None
        if data is not None:
            self.data_path = os.path.join(self.directory, "start.bin")
            with open(self.data_path, "wb") as stream:
                stream.write(data)
        self.idle: list[Any] = []
        self.all: list[Any] = []
        self.paths: list[str | None] = []
        self.lock = threading.Condition()
        self.closed = False

    def borrow(self) -> Any:
        from ._service import Engine

        with self.lock:
            if self.closed:
                raise RuntimeError("the run is over")
            if self.idle:
                return self.idle.pop()
            path = None
            if self.data_path is not None:
                path = os.path.join(self.directory, f"engine-{len(self.all)}.bin")
                shutil.copyfile(self.data_path, path)
            engine = Engine(workers=1, data=path, max_memory=memory_share(self.threads))
            self.all.append(engine)
            self.paths.append(path)
            return engine

    def give_back(self, engine: Any) -> None:
        with self.lock:
            self.idle.append(engine)
            self.lock.notify_all()

    def close(self, collect: bool, wait: float = 30.0) -> list[bytes]:
        with self.lock:
            self.closed = True
            all_idle = lambda: len(self.idle) == len(self.all)  # noqa: E731
            # As on local engines: a stopped search would cost its table.
            if not self.lock.wait_for(all_idle, timeout=STOP_GRACE):
                for engine in self.all:
                    if engine not in self.idle:
                        engine.stop()
                self.lock.wait_for(all_idle, timeout=wait)
            tables = []
            for engine, path in zip(self.all, self.paths, strict=True):
                try:
                    if path is not None:
                        engine.save()  # into its own copy
                finally:
                    engine.close()
                if collect and path is not None and os.path.exists(path):
                    with open(path, "rb") as stream:
                        tables.append(stream.read())
        shutil.rmtree(self.directory, ignore_errors=True)
        return tables


_runs: dict[str, _RunEngines] = {}
_runs_lock = threading.Lock()


def _dask_job(run_id: str, data: bytes | None, job: Job) -> list[Any]:
    with _runs_lock:
        engines = _runs.get(run_id)
        if engines is None:
            engines = _runs[run_id] = _RunEngines(run_id, data)
    engine = engines.borrow()
    try:
        return list(job.function(Searcher(engine, lambda: engines.closed), *job.args))
    finally:
        engines.give_back(engine)


def _stop_engines(run_id: str) -> None:
    """Ends the run's jobs at their next search."""
    engines = _runs.get(run_id)
    if engines is not None:
        engines.closed = True


def _close_engines(run_id: str, collect: bool) -> list[bytes]:
    with _runs_lock:
        engines = _runs.pop(run_id, None)
    return [] if engines is None else engines.close(collect)
