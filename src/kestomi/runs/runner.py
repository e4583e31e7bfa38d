"""Runs of many independent jobs (a game to review, a game to play): on local
engines, one thread each, or on a Dask cluster, by one design.

The driver submits every job as a future: to a thread pool in this process,
or to a `distributed.Client`. Either way a job searches with an engine of an
`EnginePool` (here in this process; on a cluster one on each Dask worker,
set up by the run's worker plugin), and hands on each result as it comes;
the driver takes them, and the futures as they complete, from one queue, so
it alone sees the results, in the calling thread, one at a time both ways.
A job that runs again (a cluster reschedules the jobs of a Dask worker that
died) gives nothing twice: the driver hands on a job's n-th result once.

With an AI data file, every engine starts from the file's entries and saves
into a copy of its own; at the end of the run (also after Ctrl-C) the
copies are merged into the file, keeping for each key its deepest entry.
"""

from __future__ import annotations

import concurrent.futures
import contextlib
import pickle
import queue
from collections.abc import Callable, Iterable
from typing import Any, Final, Protocol

from kestomi.datafile.format import Damaged, read_whole
from kestomi.runs.pool import EnginePool, Job, PartsDirectory, run_job
from kestomi.system.regular import open_regular

__all__ = ["Job", "RunError", "Runner", "check_data_file", "connect", "dask_runner", "local_runner"]

POLL: Final = 0.1  # seconds between looks at the queue, so Ctrl-C is seen
RUN_PREFIX: Final = "kestomi-run-"

type Emit = Callable[[int, int, Any], None]
"""(job number, result number, result): a result of a job, as it comes."""


class RunError(Exception):
    """What stops a run before it starts, in one line."""


def check_data_file(path: str) -> None:
    """Makes sure every engine of a run starts with the same position keys:
    a missing file is created with fresh keys and no entries; one the
    engine would not load whole is refused, since each worker would then
    draw keys of its own."""
    try:
        stream = open_regular(path)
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


def merge_into(path: str, parts: list[str], max_file_size: int | None) -> None:
    """The deepest entry of every key in `path` and `parts`, written to `path`,
    of them the deepest that keep it within `max_file_size` bytes."""
    from kestomi.datafile.merge import merge_files

    merge_files([path, *parts], path, max_file_size=max_file_size)


class Backend(Protocol):
    """Where a run's jobs execute."""

    def start(self, emit: Emit) -> None: ...
    def submit(self, number: int, job: Job) -> Any: ...
    def stop(self) -> None: ...
    def finish(self) -> list[str]: ...
    def close(self) -> None: ...


class Runner:
    """Runs jobs on a backend; merges the engines' tables into `data` at the
    end, keeping it within `max_file_size` bytes (None: no bound)."""

    def __init__(self, backend: Backend, data: str | None, max_file_size: int | None) -> None:
        self._backend = backend
        self.data = data
        self.max_file_size = max_file_size

    def run(self, jobs: Iterable[Job], on_result: Callable[[Any, Any], None]) -> None:
        """Runs the jobs; `on_result(key, result)` is called in this thread for
        each result of each job, once. An error of a job ends the run with it.
        On Ctrl-C (KeyboardInterrupt) the jobs stop at their next search, the
        results that come after are dropped, the tables are still merged, and
        the interrupt goes on up."""
        jobs = list(jobs)
        if not jobs:
            return
        events: queue.SimpleQueue[tuple[Any, ...]] = queue.SimpleQueue()
        handed: list[int] = [0] * len(jobs)  # results handed on, a job

        def hand_on(number: int, index: int, result: Any) -> None:
            if index == handed[number]:  # an earlier one comes again, or a later one early
                handed[number] += 1
                on_result(jobs[number].key, result)

        backend = self._backend
        try:
            backend.start(lambda number, index, result: events.put((number, index, result)))
            for number, job in enumerate(jobs):
                future = backend.submit(number, job)
                future.add_done_callback(lambda f, n=number: events.put((n, None, f)))
            running = len(jobs)
            while running:
                try:
                    number, index, value = events.get(timeout=POLL)
                except queue.Empty:
                    continue
                if index is not None:
                    hand_on(number, index, value)
                    continue
                # The job is over: what its events have not brought yet.
                for index, result in enumerate(value.result()):
                    hand_on(number, index, result)
                running -= 1
        except BaseException:
            backend.stop()
            raise
        finally:
            try:
                parts = backend.finish()
                if self.data is not None and parts:
                    merge_into(self.data, parts, self.max_file_size)
            except OSError as error:
                if self.data is None:
                    raise
                where = f": {error.filename}" if error.filename else ""
                raise type(error)(
                    error.errno,
                    f"what the run learnt is not kept ({error.strerror}{where}); the file is "
                    "as it was before the run",
                    self.data,
                ) from None
            finally:
                backend.close()


# ---- local engines -------------------------------------------------------------


class LocalBackend:
    """`workers` engines in this machine's processes, one thread each."""

    def __init__(self, workers: int, data: str | None, max_file_size: int | None) -> None:
        self.workers = workers
        self._data = data
        self._max_file_size = max_file_size
        self._pool: EnginePool | None = None
        self._threads: concurrent.futures.ThreadPoolExecutor | None = None
        self._emit: Emit | None = None

    def start(self, emit: Emit) -> None:
        self._emit = emit
        self._pool = EnginePool(self.workers, self._data, max_file_size=self._max_file_size)
        self._threads = concurrent.futures.ThreadPoolExecutor(
            self.workers, thread_name_prefix="kestomi-run"
        )

    def submit(self, number: int, job: Job) -> concurrent.futures.Future[list[Any]]:
        assert self._threads is not None and self._pool is not None and self._emit is not None
        emit = self._emit
        return self._threads.submit(run_job, self._pool, job, lambda i, r: emit(number, i, r))

    def stop(self) -> None:
        if self._pool is not None:
            self._pool.stop()

    def finish(self) -> list[str]:
        return [] if self._pool is None else self._pool.finish()

    def close(self) -> None:
        try:
            if self._threads is not None:
                self._threads.shutdown(wait=True, cancel_futures=True)
        finally:
            if self._pool is not None:
                self._pool.close()


def local_runner(workers: int, data: str | None, max_file_size: int | None) -> Runner:
    return Runner(LocalBackend(workers, data, max_file_size), data, max_file_size)


# ---- a Dask cluster ------------------------------------------------------------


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


class DaskBackend:
    """The jobs as tasks of a Dask cluster; each Dask worker lends them the
    engines of the run's pool there, and sends their tables back at the end."""

    def __init__(self, client: Any, data: str | None, max_file_size: int | None) -> None:
        self.client = client
        self._data = data
        self._max_file_size = max_file_size
        # The run's plugin, topic and tasks carry its client's name, so that
        # the next run can tell those of runs whose driver is gone.
        self.name = f"{RUN_PREFIX}{client.id}"
        self._futures: list[Any] = []
        self._registered = False
        self._parts: PartsDirectory | None = None

    def start(self, emit: Emit) -> None:
        from kestomi.runs import cluster as _cluster

        content = None
        if self._data is not None:
            with open(self._data, "rb") as stream:
                content = stream.read()

        def event(item: tuple[float, list[Any]]) -> None:
            number, index, result = item[1]
            emit(number, index, pickle.loads(result))

        remove_dead_runs(self.client)
        self.client.subscribe_topic(self.name, event)
        self.client.register_plugin(
            _cluster.PoolPlugin(self.name, content, self._max_file_size), name=self.name
        )
        self._registered = True

    def submit(self, number: int, job: Job) -> Any:
        from kestomi.runs import cluster as _cluster

        future = self.client.submit(
            _cluster.run_task, self.name, self.name, number, job,
            key=f"{self.name}-{number}", pure=False,
        )  # fmt: skip
        self._futures.append(future)
        return future

    def stop(self) -> None:
        from kestomi.runs import cluster as _cluster

        self.client.cancel(self._futures)
        if self._registered:
            self.client.run(_cluster.stop_pool, self.name)

    def finish(self) -> list[str]:
        from kestomi.runs import cluster as _cluster

        if not self._registered:
            return []
        tables = self.client.run(_cluster.finish_pool, self.name)
        if self._data is None:
            return []
        self._parts = PartsDirectory(self._data)
        paths: list[str] = []
        for blobs in tables.values():
            for blob in blobs:
                paths.append(self._parts.file(f"{len(paths)}.bin"))
                with open(paths[-1], "wb") as stream:
                    stream.write(blob)
        return paths

    def close(self) -> None:
        try:
            with contextlib.suppress(Exception):
                self.client.unsubscribe_topic(self.name)
            if self._registered:
                self.client.unregister_worker_plugin(self.name)
        finally:
            try:
                self.client.close()
            finally:
                if self._parts is not None:
                    self._parts.remove()


def remove_dead_runs(client: Any) -> list[str]:
    """Unregisters the worker plugins of runs whose driver is no longer
    connected (killed, say), which closes their engines on every Dask
    worker and removes their parts directories. Returns their names."""

    def dead(dask_scheduler: Any) -> list[str]:
        alive = {f"{RUN_PREFIX}{client}" for client in dask_scheduler.clients}
        return [
            n for n in dask_scheduler.worker_plugins if n.startswith(RUN_PREFIX) and n not in alive
        ]

    names: list[str] = client.run_on_scheduler(dead)
    for name in names:
        with contextlib.suppress(ValueError):  # another run was quicker
            client.unregister_worker_plugin(name)
    return names


def dask_runner(client: Any, data: str | None, max_file_size: int | None) -> Runner:
    return Runner(DaskBackend(client, data, max_file_size), data, max_file_size)
