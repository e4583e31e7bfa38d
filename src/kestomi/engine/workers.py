"""The engine's worker processes: starting them, talking to them over their
pipes, noticing a death, the spare, and replacing a worker.

Each worker runs `python -m kestomi.engine.worker` and answers the requests of
`kestomi.engine.protocol` in order. A search can only be abandoned by ending its
worker; the worker is then killed and a new one started in its place, on a
table its caller names.
"""

from __future__ import annotations

import collections
import contextlib
import errno
import functools
import os
import queue
import select
import signal
import subprocess
import sys
import threading
import time
import warnings
from collections.abc import Callable
from typing import Any, Final, cast

import _kestomi_rules
from kestomi.engine import protocol
from kestomi.system.cores import WORKERS_PER_CORE, most_workers, usable_cores

_READ_SIZE: Final = 1 << 16
# A worker that has no reply for a save or a start after this long is taken
# for hung: a save of a very big table takes a few seconds.
_SLOW_REPLY: Final = 600.0
# How long a stopped call waits for a worker's checkpoint in progress.
_CHECKPOINT_GRACE: Final = 0.1
# The longest single wait on the workers' pipes; a call waits in spells of
# it. Python runs a signal's handler only between system calls, so Ctrl-C
# that lands just before a wait with no end would wait for the next reply.
_LONGEST_WAIT: Final = 0.25


def check_workers(caller: str, workers: object) -> int:
    """`workers` as given, once it is a number of worker processes from 1 to
    WORKERS_PER_CORE times the usable cores."""
    if not isinstance(workers, int) or isinstance(workers, bool):
        raise TypeError(f"{caller}: workers must be an int, got {type(workers).__name__}")
    most = most_workers()
    if not 1 <= workers <= most:
        raise ValueError(
            f"{caller}: workers must be from 1 to {most} ({WORKERS_PER_CORE} for each of the "
            f"{usable_cores()} cores this process may use), got {workers}"
        )
    return workers


class EngineError(RuntimeError):
    """A worker process died or misbehaved; the message says what happened."""


class EngineTerminatedError(EngineError):
    """A worker process died: killed, out of memory, or gone with its pipe.
    The call can be made again; a new worker takes its place."""


def worker_environment() -> dict[str, str]:
    """The environment with the directories of this `_kestomi_rules` and this
    package first on PYTHONPATH, so that the worker imports the same."""
    module = _kestomi_rules.__file__
    # The directory that holds the package: this file is kestomi/engine/workers.py.
    package = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    places = [os.path.dirname(package)]
    if module is not None:
        places.insert(0, os.path.dirname(os.path.abspath(module)))
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        places.append(env["PYTHONPATH"])
    env["PYTHONPATH"] = os.pathsep.join(places)
    return env


class Pending[T]:
    """The result of a call made in another thread, once it is there."""

    def __init__(self) -> None:
        self._done = threading.Event()
        self._value: T | None = None
        self._error: BaseException | None = None

    def set(self, value: T | None, error: BaseException | None) -> None:
        self._value, self._error = value, error
        self._done.set()

    def failed(self) -> bool:
        """Whether this is a process that could not be started."""
        return self._done.is_set() and self._error is not None

    def ended(self) -> bool:
        """Whether this is a process that has started and ended already."""
        if not self._done.is_set() or self._error is not None:
            return False
        process = cast(subprocess.Popen[bytes], self._value)
        return process.poll() is not None

    def result(self) -> T:
        self._done.wait()
        if self._error is not None:
            raise self._error
        return cast(T, self._value)


class Spawner:
    """The one thread that starts the engine's workers and reaps the dead.

    A worker is killed when the thread that started it ends (it asks for
    that, so that it never outlives its host), so all of them are started
    by this thread, which lasts as long as the engine.
    """

    def __init__(self) -> None:
        self._queue: queue.SimpleQueue[tuple[Callable[[], Any], Pending[Any]] | None] = (
            queue.SimpleQueue()
        )
        self._thread = threading.Thread(
            target=self._serve, name="kestomi-engine-start", daemon=True
        )
        self._thread.start()

    def submit[T](self, call: Callable[[], T]) -> Pending[T]:
        pending: Pending[T] = Pending()
        self._queue.put((call, pending))
        return pending

    def _serve(self) -> None:
        while (item := self._queue.get()) is not None:
            call, pending = item
            try:
                pending.set(call(), None)
            except BaseException as error:
                pending.set(None, error)

    def shutdown(self) -> None:
        self._queue.put(None)
        self._thread.join()


# A search this shallow takes milliseconds: one left running when its call
# ends is let finish rather than its worker killed.
SHALLOW: Final = 4

# The place of the stand-in, which is none of the workers' places.
STAND_IN: Final = -1

# A request sent and the position of the call's list it is for (searches only).
type _Owed = tuple[protocol.Request, int | None]


class Worker:
    """One worker process and the replies it owes, in order."""

    def __init__(self, index: int, process: Pending[subprocess.Popen[bytes]]):
        self.index = index
        self.started = process
        # The requests it owes replies to, in order.
        self.owed: collections.deque[_Owed] = collections.deque()
        self.buffer = b""
        self.loaded: protocol.Loaded | None = None  # how its last load went
        self.read_from = False  # whether any of its output has been read
        self.searched = False  # since its last checkpoint
        self.search_seconds = 0.0  # the seconds of those searches, as it measured them
        self.checkpointed = False  # its checkpoint holds its table since the last save
        self.checkpoint_sent = 0.0  # time.monotonic() its last checkpoint was asked for
        self.checkpoint_took = 0.0  # seconds its last checkpoint took, once answered
        self.checkpoint_ended = 0.0  # time.monotonic() of that answer

    @functools.cached_property
    def process(self) -> subprocess.Popen[bytes]:
        try:
            return self.started.result()
        except OSError as error:
            hint = ""
            if error.errno == errno.EAGAIN:
                hint = "; this user may start no more processes (ulimit -u)"
            raise EngineError(f"{self.name} could not be started: {error}{hint}") from error

    @property
    def pid(self) -> int:
        return self.process.pid

    @property
    def name(self) -> str:
        return "the stand-in worker" if self.index == STAND_IN else f"worker {self.index}"

    @property
    def searching(self) -> bool:
        return any(isinstance(request, SEARCHES) for request, _ in self.owed)

    @property
    def searches(self) -> int:
        return sum(isinstance(request, SEARCHES) for request, _ in self.owed)

    @property
    def shallow(self) -> bool:
        """Whether every search it owes is at most SHALLOW plies deep."""
        return all(
            isinstance(request, protocol.Search) and request.depth <= SHALLOW
            for request, _ in self.owed
            if isinstance(request, SEARCHES)
        )

    def drop_answers(self) -> None:
        """The searches it owes are for no call any more: their answers are dropped."""
        self.owed = collections.deque(
            (request, None if isinstance(request, SEARCHES) else position)
            for request, position in self.owed
        )

    @property
    def loading(self) -> bool:
        return any(isinstance(request, protocol.Init) for request, _ in self.owed)

    @property
    def checkpointing(self) -> bool:
        """Whether the next reply it owes is that of a checkpoint."""
        return bool(self.owed) and is_checkpoint(self.owed[0][0])

    def send(self, request: protocol.Request, position: int | None = None) -> None:
        # Owed first: a reply counted but never asked for only makes the
        # worker look busy, and a busy worker is replaced, never trusted.
        self.owed.append((request, position))
        self.searched |= isinstance(request, SEARCHES)
        if is_checkpoint(request):
            self.checkpoint_sent = time.monotonic()
        line = memoryview(request.encode())
        stdin = self.process.stdin
        assert stdin is not None
        try:
            while line:
                line = line[os.write(stdin.fileno(), line) :]
        except BrokenPipeError:
            raise EngineTerminatedError(self.death("while taking a request")) from None

    def death(self, during: str) -> str:
        """What became of the process, which has closed its pipe."""
        try:
            code = self.process.wait(timeout=1.0)
        except subprocess.TimeoutExpired:
            return f"{self.name} (pid {self.pid}) closed its output {during}"
        if code < 0:
            how = f"was killed by {signal.Signals(-code).name}"
        else:
            how = f"exited with status {code}"
        return f"{self.name} (pid {self.pid}) {how} {during}"

    def lines(self, data: bytes) -> list[bytes]:
        self.buffer += data
        *whole, self.buffer = self.buffer.split(b"\n")
        return whole


# Where a replacement for a worker loads its table from (None: no table),
# and whether that is the worker's own checkpoint.
type ReplacementLoad = Callable[[Worker], tuple[str | None, bool]]


class Crew:
    """The engine's workers, one in each place, and a spare process.

    A worker that dies or misbehaves is replaced at once, loading what
    `replacement_load` names for it, and the call learns of it by an
    `EngineError`.

    A search never waits for a table to load when its call has a time limit
    (`ready`): where every worker is still loading, it goes to the stand-in,
    a worker in no place of its own that searches without a table, and that
    is let go once the workers are ready. A big file can take longer to
    load than a move has, and a worker killed when a search was cut off is
    replaced by one that loads again; without the stand-in the next move
    would lose its depth to the load, and a search cut off in its turn would
    start the load over.

    `wake` is the read end of a pipe that `stop()` writes to:
    a stoppable wait returns when it is readable. Every worker that loads a
    table has it sized to `table_bytes` first (None: the module's default).
    """

    def __init__(
        self,
        env: dict[str, str],
        wake: int,
        replacement_load: ReplacementLoad,
        table_bytes: int | None = None,
    ):
        self.workers: list[Worker] = []
        self.spare: Pending[subprocess.Popen[bytes]] | None = None
        self.stand_in: Worker | None = None
        self.warn_loads = False  # whether a damaged load warns as it is read
        self._env = env
        self._wake = wake
        self._replacement_load = replacement_load
        self._table_bytes = table_bytes
        self._spawner = Spawner()

    def start(self, index: int, load: str | None) -> Worker:
        """A new worker in place `index`, loading `load` (none: no table).

        It is the spare process, started earlier and idle since, so that a
        worker killed in a stop is replaced by one that has started already;
        a new spare starts in the background.
        """
        worker = Worker(index, self._take_spare())
        if load is not None:
            worker.send(protocol.Init(load, self._table_bytes))
        return worker

    def _take_spare(self) -> Pending[subprocess.Popen[bytes]]:
        """The spare process, or a new one where there is none; a new spare
        starts in the background."""
        spare = self.spare
        if spare is not None and spare.ended():
            # Killed while it waited: it would only fail the call it is given to.
            self._spawner.submit(functools.partial(_reap_pending, spare))
            spare = None
        elif spare is not None and spare.failed():
            # Never started (too few processes allowed): the worker's own
            # start may succeed now that the one it replaces is gone.
            spare = None
        # Without a spare the worker's own process starts first, then the spare.
        taken = spare if spare is not None else self._spawner.submit(self._launch)
        self.spare = self._spawner.submit(self._launch)
        return taken

    @property
    def every(self) -> list[Worker]:
        """The workers and the stand-in, if there is one."""
        return self.workers if self.stand_in is None else [*self.workers, self.stand_in]

    def ready(self, timed: bool) -> list[Worker]:
        """The workers the next searches go to: those not loading a table.
        Where every worker is loading, an untimed call's searches wait in
        their input, and a timed call's go to the stand-in."""
        if timed and (loading := [w for w in self.workers if w.loading]):
            # A load may have ended since the last look. Only loads are read
            # here: in a timed call no search waits behind a load.
            self.replies(loading, deadline=0.0, stoppable=False)
        ready = [w for w in self.workers if not w.loading]
        if ready or not timed:
            return ready or self.workers
        if self.stand_in is None or self.stand_in.started.ended():
            self._let_go(self.stand_in)
            self.stand_in = Worker(STAND_IN, self._take_spare())
        return [self.stand_in]

    def _let_go(self, worker: Worker | None) -> None:
        """Kills `worker` if it still runs and reaps it in the background."""
        if worker is None:
            return
        if worker is self.stand_in:
            self.stand_in = None
        with contextlib.suppress(EngineError):
            process = worker.process
            process.kill()  # a no-op once it has been reaped: never another's pid
            self._spawner.submit(functools.partial(reap, process))

    def _launch(self) -> subprocess.Popen[bytes]:
        # Runs in the one long-lived spawning thread: a worker ends with the
        # thread that started it, and this one lasts as long as the engine.
        return subprocess.Popen(
            [sys.executable, "-P", "-m", "kestomi.engine.worker", str(os.getpid())],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env=self._env,
            start_new_session=True,  # a terminal's Ctrl-C is the host's to handle
            bufsize=0,
        )

    def replace(self, worker: Worker) -> None:
        """Kills `worker` if it still runs and puts a new one in its place,
        loading what `replacement_load` names. The stand-in is only let go:
        the spare takes its part when it is needed."""
        self._let_go(worker)
        if worker.index == STAND_IN:
            return
        load, checkpointed = self._replacement_load(worker)
        new = self.start(worker.index, load)
        new.checkpointed = checkpointed
        self.workers[worker.index] = new

    def abandon(self, unsure: bool = False) -> None:
        """Ends every search still running; the workers are replaced. When
        `unsure` (an exception came at any point, Ctrl-C), every worker that
        still owes a reply is: a reply may have been read and dropped.

        A worker whose searches are all shallow is kept, and their answers
        dropped when they come: they end in milliseconds once the worker
        runs them, and a new worker costs a process's start, which on a busy
        machine takes longer than a timed move (a worker still starting when
        its move's time ran out would be killed, and its replacement with it
        at the next move, and so on). The stand-in is let go once no worker
        loads."""
        doomed = [w for w in self.every if w.searching or (unsure and w.owed and w.read_from)]
        for worker in [w for w in doomed if w.shallow and not (unsure and w.read_from)]:
            worker.drop_answers()
            doomed.remove(worker)
        try:
            # A checkpoint that waits ahead of the search gets a moment to be
            # written: it is what the new worker will start from. After
            # Ctrl-C, all the time it needs: the save at the exit follows.
            deadline = time.monotonic() + (_SLOW_REPLY if unsure else _CHECKPOINT_GRACE)
            while time.monotonic() < deadline and (
                writing := [w for w in doomed if w.checkpointing]
            ):
                with contextlib.suppress(EngineError, OSError):
                    self.replies(writing, deadline, stoppable=False)
        finally:
            for worker in doomed:
                if worker is self.stand_in or (
                    worker.index != STAND_IN and self.workers[worker.index] is worker
                ):  # not replaced on the way
                    self.replace(worker)
            if not any(w.loading for w in self.workers):
                self._let_go(self.stand_in)

    def replace_dead(self) -> None:
        """Replaces every worker that ended between calls (killed while idle,
        say), and one whose process could not be started, before a call
        needs it: nothing of a call was lost with them, so the call goes on
        with the new ones. A worker that cannot be started now either raises
        the `EngineError` that says why."""
        for worker in list(self.workers):
            if worker.started.failed() or worker.process.poll() is not None:
                self.replace(worker)
        for worker in self.workers:
            _ = worker.process  # the EngineError of one that cannot start now

    # ---- replies ---------------------------------------------------------

    def replies(
        self, workers: list[Worker], deadline: float | None, stoppable: bool
    ) -> list[tuple[Worker, int | None, protocol.Reply]]:
        """Waits until one of `workers` answers, the deadline passes or
        (when `stoppable`) `stop()` is called; the replies that came."""
        poller = select.poll()
        by_fd = {}
        for worker in workers:
            stdout = worker.process.stdout
            assert stdout is not None
            by_fd[stdout.fileno()] = worker
            poller.register(stdout.fileno(), select.POLLIN)
        if stoppable:
            poller.register(self._wake, select.POLLIN)
        left = _LONGEST_WAIT if deadline is None else max(0.0, deadline - time.monotonic())
        timeout = min(left, _LONGEST_WAIT) * 1000
        replies = []
        for fd, _ in poller.poll(timeout):
            if fd not in by_fd:
                continue  # the wake-up pipe
            worker = by_fd[fd]
            worker.read_from = True
            data = os.read(fd, _READ_SIZE)
            if not data:
                what = "during a search" if worker.searching else "between calls"
                self.replace(worker)
                raise EngineTerminatedError(worker.death(what))
            for line in worker.lines(data):
                if not worker.owed:
                    self.replace(worker)
                    raise EngineError(f"{worker.name} answered what it was not asked")
                request, position = worker.owed.popleft()
                try:
                    reply = protocol.read_reply(request, line)
                except protocol.ProtocolError:
                    self.replace(worker)
                    raise EngineError(
                        f"{worker.name} answered {request.describe()} with {line[:80]!r}"
                    ) from None
                except protocol.WorkerFailed as failure:
                    self.replace(worker)
                    raise EngineError(
                        f"{worker.name} failed {request.describe()}: {failure}"
                    ) from None
                except OSError:
                    # A file it could not write leaves the worker well. A
                    # checkpoint is the engine's own copy, not the caller's
                    # file: one that could not be written (a full disk) fails
                    # no call, and a worker in this one's place loads the
                    # checkpoint before it, or else the data file as last saved.
                    if not is_checkpoint(request):
                        raise
                    assert isinstance(request, protocol.Save)
                    worker.checkpointed = os.path.exists(request.path)
                    reply = protocol.Saved()
                if is_checkpoint(request):
                    worker.checkpoint_ended = time.monotonic()
                    worker.checkpoint_took = worker.checkpoint_ended - worker.checkpoint_sent
                if isinstance(reply, protocol.Found | protocol.Solved):
                    worker.search_seconds += reply.seconds
                if isinstance(reply, protocol.Loaded):
                    worker.loaded = reply
                    if reply.status == "damaged" and self.warn_loads and reply.reason:
                        warnings.warn(reply.reason, RuntimeWarning, stacklevel=4)
                replies.append((worker, position, reply))
        return replies

    def settle(self, workers: list[Worker]) -> None:
        """Waits for every reply `workers` owe (starts, saves, prunes)."""
        deadline = time.monotonic() + _SLOW_REPLY
        while waiting := [w for w in workers if w.owed]:
            if time.monotonic() >= deadline:
                for worker in waiting:
                    self.replace(worker)
                raise EngineError(f"{waiting[0].name} gave no answer in {_SLOW_REPLY} s")
            self.replies(waiting, deadline, stoppable=False)

    # ---- the end ---------------------------------------------------------

    def close(self) -> None:
        """Kills every worker and the spare, and ends the spawning thread."""
        processes = [] if self.spare is None else [self.spare]
        for pending in [w.started for w in self.every] + processes:
            with contextlib.suppress(OSError):
                process = pending.result()
                process.kill()
                reap(process)
        self._spawner.shutdown()


def _reap_pending(pending: Pending[subprocess.Popen[bytes]]) -> None:
    reap(pending.result())


def reap(process: subprocess.Popen[bytes]) -> None:
    process.wait()
    for stream in (process.stdin, process.stdout):
        if stream is not None:
            stream.close()


# The requests that search a position: they run until they end, or their worker does.
SEARCHES: Final = (protocol.Search, protocol.Solve)


def is_checkpoint(request: protocol.Request) -> bool:
    return isinstance(request, protocol.Save) and request.checkpoint
