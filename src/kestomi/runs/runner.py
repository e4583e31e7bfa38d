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
import os
import pickle
import queue
from collections.abc import Callable, Iterable
from typing import Any, Final, NamedTuple, Protocol

from kestomi.datafile.format import HEADER_SIZE, Damaged, read_whole
from kestomi.runs.parts import PartsDirectory, recover
from kestomi.runs.pool import EnginePool, Job, run_job
from kestomi.system import moments
from kestomi.system.regular import open_regular

__all__ = [
    "DataFile",
    "Interrupted",
    "Job",
    "RunError",
    "RunLost",
    "Runner",
    "check_data_file",
    "connect",
    "dask_runner",
    "local_runner",
]

POLL: Final = 0.1  # seconds between looks at the queue, so Ctrl-C is seen
RUN_PREFIX: Final = "kestomi-run-"

type Emit = Callable[[int, int, Any], None]
"""(job number, result number, result): a result of a job, as it comes."""


class RunError(Exception):
    """What stops a run before it starts, in one line."""


class DataFile(NamedTuple):
    """A run's AI data file as its start found it."""

    path: str
    made: bool
    """Whether the run made it (there was none), with fresh keys and no entries."""
    recovered: list[str]
    """The parts directories of dead runs whose tables were merged into it first."""


def check_data_file(path: str, max_file_size: int | None) -> DataFile:
    """Makes sure every engine of a run starts with the same position keys,
    after merging into the file what runs that died before their merge left
    (`kestomi.runs.parts.recover`): a missing file is created with fresh keys
    and no entries; one the engine would not load whole is refused, since
    each worker would then draw keys of its own."""
    try:
        stream = open_regular(path)
    except FileNotFoundError:
        stream = None
    except OSError as error:
        raise RunError(f"{path}: {error.strerror}") from None
    if stream is not None:
        with stream:
            try:
                read_whole(stream)
            except Damaged as error:
                raise RunError(
                    f"{path}: not a whole AI data file ({error}); the engine would start "
                    "afresh with new keys. Move it away, or see python -m kestomi.aidata check"
                ) from None
    recovered = recover(path, max_file_size)
    made = not os.path.lexists(path)
    if made:
        import _kestomi_rules

        _kestomi_rules.init(path)  # fresh keys, as for any missing file
        _kestomi_rules.save(path)
    return DataFile(path, made, recovered)


def merge_into(path: str, parts: list[str], max_file_size: int | None) -> None:
    """The deepest entry of every key in `path` and `parts`, written to `path`,
    of them the deepest that keep it within `max_file_size` bytes."""
    from kestomi.datafile.merge import merge_files

    moments.reached("merging")
    merge_files([path, *parts], path, max_file_size=max_file_size)


class Backend(Protocol):
    """Where a run's jobs execute."""

    def start(self, emit: Emit) -> None: ...
    def submit(self, number: int, job: Job) -> Any: ...
    def stop(self) -> None: ...
    def finish(self) -> list[str]: ...
    def saved(self) -> list[str]: ...
    def parts_path(self) -> str | None: ...
    def lost(self, error: BaseException) -> str | None: ...
    def close(self, *, keep_parts: bool = False) -> None: ...


type Saving = Callable[[bool], contextlib.AbstractContextManager[list[int]]]
"""The end of a run's save, given whether the run was interrupted: what a
signal during it does, and the signals it heard (see
`kestomi.system.signals.saving`)."""


def no_saving(interrupted: bool) -> contextlib.AbstractContextManager[list[int]]:
    return contextlib.nullcontext([])


class Runner:
    """Runs jobs on a backend; merges the engines' tables into `data` at the
    end, keeping it within `max_file_size` bytes (None: no bound)."""

    def __init__(
        self,
        backend: Backend,
        data: str | None,
        max_file_size: int | None,
        saving: Saving = no_saving,
        *,
        made_data: bool = False,
    ) -> None:
        self._backend = backend
        self.data = data
        self.max_file_size = max_file_size
        self._saving = saving
        # A file the run made, still bare when nothing was merged into it,
        # goes again: a failed run leaves no file where there was none.
        self._made_data = made_data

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
        except BaseException as error:
            # A cluster whose scheduler or workers are gone has nothing to
            # stop or save: its end only says what was lost.
            lost = backend.lost(error)
            backend.stop()
            self._end(interrupted=isinstance(error, KeyboardInterrupt))
            if isinstance(error, KeyboardInterrupt):
                raise Interrupted(self._kept()) from None
            if lost is not None:
                state = "" if self.data is None else f"; {self._unchanged(False)}"
                raise RunLost(lost + state) from None
            raise
        self._end(interrupted=False)

    def _kept(self) -> str:
        return "" if self.data is None else f"what the run learnt is merged into {self.data}"

    def _end(self, interrupted: bool) -> None:
        """Saves the engines' tables and merges them into the data file, in
        a save that a first signal does not cut short (`saving`). Whatever
        stops it, the data file is as before the run or the merged result;
        where the tables saved so far cannot be merged now, they are left in
        the parts directory, which the next run merges first."""
        backend = self._backend
        keep_parts = False
        try:
            with self._saving(interrupted) as heard:
                moments.reached("saving")
                parts = backend.finish()
                if self.data is not None and parts:
                    merge_into(self.data, parts, self.max_file_size)
            if heard and not interrupted:  # a first signal came during the save, which ended
                raise Interrupted(self._kept())
        except Interrupted:
            raise
        except KeyboardInterrupt:
            keep_parts = bool(backend.saved())
            raise Interrupted(self._unchanged(keep_parts), quit_saving=True) from None
        except OSError as error:
            if self.data is None:
                raise
            keep_parts = bool(backend.saved())
            where = f": {error.filename}" if error.filename else ""
            raise type(error)(
                error.errno, f"{error.strerror}{where}; {self._unchanged(keep_parts)}", self.data
            ) from None
        finally:
            backend.close(keep_parts=keep_parts)

    def _unchanged(self, waits: bool) -> str:
        """What became of the data file and of what the run learnt, when the
        merge did not happen."""
        if self.data is None:
            return "the run keeps no AI data file"
        if self._made_data:
            with contextlib.suppress(OSError):
                if os.path.getsize(self.data) == HEADER_SIZE:
                    os.unlink(self.data)
        before = (
            f"{self.data} is as it was before the run"
            if os.path.lexists(self.data)
            else f"no {self.data} was made"
        )
        if waits:
            return (
                f"{before}; what the run learnt waits in {self._backend.parts_path()}, which "
                f"the next run with --data {self.data} merges into it first"
            )
        return f"{before}; what the run learnt is lost"


class RunLost(ConnectionError):
    """The cluster a run ran on was lost (its scheduler, or the workers a job
    needed); the message says what, and what became of the data file. The
    results handed on before are kept."""

    resumable = True  # the tool's line says how to go on


class Interrupted(KeyboardInterrupt):
    """A run stopped by Ctrl-C (or SIGTERM, SIGHUP); `saved` says what became
    of its data file, and `quit_saving` whether a second one cut its save short."""

    def __init__(self, saved: str, *, quit_saving: bool = False) -> None:
        super().__init__(saved)
        self.saved = saved
        self.quit_saving = quit_saving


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

    def saved(self) -> list[str]:
        parts = None if self._pool is None else self._pool.parts
        return [] if parts is None else parts.saved_copies()

    def parts_path(self) -> str | None:
        parts = None if self._pool is None else self._pool.parts
        return None if parts is None else parts.path

    def lost(self, error: BaseException) -> str | None:
        return None  # its engines' deaths are the jobs' errors, or tried again

    def close(self, *, keep_parts: bool = False) -> None:
        try:
            if self._threads is not None:
                self._threads.shutdown(wait=True, cancel_futures=True)
        finally:
            if self._pool is not None:
                self._pool.close(keep_parts=keep_parts)


def local_runner(
    workers: int,
    data: str | None,
    max_file_size: int | None,
    saving: Saving = no_saving,
    *,
    made_data: bool = False,
) -> Runner:
    backend = LocalBackend(workers, data, max_file_size)
    return Runner(backend, data, max_file_size, saving, made_data=made_data)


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
        self._lost = False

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

    def lost(self, error: BaseException) -> str | None:
        """What was lost, when `error` says that the cluster is gone."""
        import distributed

        address = self.client.scheduler.address if self.client.scheduler else "its address"
        if isinstance(error, distributed.KilledWorker):
            first = str(error).splitlines()[0] if str(error) else type(error).__name__
            what = f"the Dask workers that ran a game died one after another ({first})"
        elif isinstance(error, OSError | distributed.client.FutureCancelledError) and (
            self.client.status != "running"
        ):
            what = f"the Dask scheduler at {address} was lost"
        else:
            return None
        self._lost = True
        return what

    def stop(self) -> None:
        from kestomi.runs import cluster as _cluster

        if self._lost:
            return
        self.client.cancel(self._futures)
        if self._registered:
            self.client.run(_cluster.stop_pool, self.name)

    def finish(self) -> list[str]:
        from kestomi.runs import cluster as _cluster

        if not self._registered or self._lost:
            return []  # the tables were on the lost workers
        tables = self.client.run(_cluster.finish_pool, self.name)
        if self._data is None:
            return []
        self._parts = PartsDirectory(self._data, sweep=False)
        paths: list[str] = []
        for blobs in tables.values():
            for blob in blobs:
                paths.append(self._parts.file(f"{len(paths)}.bin"))
                with open(paths[-1], "wb") as stream:
                    stream.write(blob)
                self._parts.mark_saved(paths[-1])
        return paths

    def saved(self) -> list[str]:
        return [] if self._parts is None else self._parts.saved_copies()

    def parts_path(self) -> str | None:
        return None if self._parts is None else self._parts.path

    def close(self, *, keep_parts: bool = False) -> None:
        try:
            with contextlib.suppress(Exception):
                self.client.unsubscribe_topic(self.name)
            if self._registered and not self._lost:
                self.client.unregister_worker_plugin(self.name)
        finally:
            try:
                self.client.close()
            finally:
                if self._parts is not None:
                    if keep_parts:
                        self._parts.leave()
                    else:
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


def dask_runner(
    client: Any,
    data: str | None,
    max_file_size: int | None,
    saving: Saving = no_saving,
    *,
    made_data: bool = False,
) -> Runner:
    backend = DaskBackend(client, data, max_file_size)
    return Runner(backend, data, max_file_size, saving, made_data=made_data)
