"""The worker side of a run on a Dask cluster: the run's worker plugin sets
up an `EnginePool` on each Dask worker, one engine a task thread, and the
run's tasks search with it. A task hands on each result as it comes, as an
event of the run's topic, and returns them all when it ends.
"""

from __future__ import annotations

import asyncio
import os
import pickle
import tempfile
from typing import Any

from distributed import WorkerPlugin, get_worker

from kestomi.runs.pool import EnginePool, Job, run_job


class PoolPlugin(WorkerPlugin):
    """The engines of the run `name` on each Dask worker, from the AI data
    file's content `data` (None: no table kept); their tables go back merged,
    within `max_file_size` bytes."""

    def __init__(self, name: str, data: bytes | None, max_file_size: int | None) -> None:
        self.name = name
        self.data = data
        self.max_file_size = max_file_size
        self.pool: EnginePool | None = None

    def setup(self, worker: Any) -> None:
        memory = getattr(getattr(worker, "memory_manager", None), "memory_limit", None)
        self.pool = EnginePool(
            max(1, worker.state.nthreads),
            self.data,
            parts=os.path.join(tempfile.gettempdir(), "kestomi-run"),
            memory=memory or None,
            max_file_size=self.max_file_size,
        )
        self.data = None  # the pool's copy holds it now

    async def teardown(self, worker: Any) -> None:
        if self.pool is not None:
            await asyncio.to_thread(self.pool.close)


def _pool(name: str, worker: Any) -> EnginePool:
    plugin = worker.plugins.get(name)
    if plugin is None or plugin.pool is None:
        raise RuntimeError(f"the run {name} has no engines on this Dask worker")
    pool: EnginePool = plugin.pool
    return pool


def run_task(name: str, topic: str, number: int, job: Job) -> list[Any]:
    """Job `number` of the run `name`, its results as events of `topic` too."""
    worker = get_worker()

    def emit(index: int, result: Any) -> None:
        worker.log_event(topic, [number, index, pickle.dumps(result)])

    return run_job(_pool(name, worker), job, emit)


def stop_pool(name: str, dask_worker: Any) -> None:
    """Ends the run's jobs on this Dask worker at their next search."""
    plugin = dask_worker.plugins.get(name)
    if plugin is not None and plugin.pool is not None:
        plugin.pool.stop()


async def finish_pool(name: str, dask_worker: Any) -> list[bytes]:
    """Saves and closes the run's engines on this Dask worker; their tables.
    Runs off the worker's event loop, which must go on answering meanwhile."""
    plugin = dask_worker.plugins.get(name)
    if plugin is None or plugin.pool is None:
        return []
    pool = plugin.pool

    def tables() -> list[bytes]:
        paths = pool.finish()
        if len(paths) > 1:  # one table to send, within the bound
            from kestomi.datafile.merge import merge_files

            merge_files(paths, paths[0], max_file_size=plugin.max_file_size)
            paths = paths[:1]
        found = []
        for path in paths:
            with open(path, "rb") as stream:
                found.append(stream.read())
        return found

    return await asyncio.to_thread(tables)
