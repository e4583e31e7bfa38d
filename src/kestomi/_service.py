"""The engine in worker processes: searches that stop, keep to a time limit
and use every core.

A search in `_kestomi` holds its process's interpreter lock from start to end
and polls for no signal. Here each search runs in a worker process of its
own (`python -m kestomi._worker`), and the calling thread only waits on the
workers' pipes, so Ctrl-C, `stop()` and a time limit take effect at once. A
depth that has to be abandoned can only be abandoned by ending its worker:
the worker is killed and a new one started on the AI data file as last
saved.
"""

from __future__ import annotations

import collections
import contextlib
import functools
import math
import os
import queue
import select
import signal
import subprocess
import sys
import threading
import time
import warnings
import weakref
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from typing import Any, Final, NamedTuple, Self, cast

import _kestomi_rules

from . import _engine, _solving
from . import _protocol as protocol
from ._board import Board
from ._data import PathArgument, check_can_save, keep_damaged, keep_within
from ._engine import MAX_DEPTH
from ._file_format import DEFAULT_MAX_FILE_SIZE, check_max_file_size, read_header
from ._resident import resident_bytes
from ._score import Score
from ._scratch import ScratchDirectory
from ._squares import Square

_READ_SIZE: Final = 1 << 16
# A worker that has no reply for a save or a start after this long is taken
# for hung: a save of a very big table takes a few seconds.
_SLOW_REPLY: Final = 600.0
# Reading a worker's memory takes tens of microseconds, as long as a short
# call; a table grows by a few megabytes in this time at most.
_MEMORY_CHECK_EVERY: Final = 0.05
# The least time between two checkpoints of a worker.
_CHECKPOINT_EVERY: Final = 2.0
# How long a stopped call waits for a worker's checkpoint in progress.
_CHECKPOINT_GRACE: Final = 0.1
# An entry takes about three times its file size in a worker's table; a
# table of this many times the file's bound keeps its deepest part when pruned.
_TABLE_MEMORY_PER_FILE_BYTE: Final = 12
_TABLE_MEMORY_FLOOR: Final = 256 << 20
# The longest single wait on the workers' pipes; a call waits in spells of it.
_LONGEST_WAIT: Final = 3600.0


class EngineError(RuntimeError):
    """A worker process died or misbehaved; the message says what happened."""


class EngineTerminatedError(EngineError):
    """A worker process died: killed, out of memory, or gone with its pipe.
    The call can be made again; a new worker takes its place."""


@dataclass(frozen=True, slots=True)
class Limit:
    """How far a call searches: to `depth` plies, for `time` seconds, or
    whichever comes first."""

    depth: int | None = None
    time: float | None = None

    def __post_init__(self) -> None:
        if self.depth is None and self.time is None:
            raise TypeError("Limit: give depth, time or both")
        if self.depth is not None:
            if not isinstance(self.depth, int) or isinstance(self.depth, bool):
                raise TypeError(f"Limit: depth must be an int, got {type(self.depth).__name__}")
            if not 1 <= self.depth <= MAX_DEPTH:
                raise ValueError(f"Limit: depth must be from 1 to {MAX_DEPTH}, got {self.depth}")
        if self.time is not None:
            if not isinstance(self.time, int | float) or isinstance(self.time, bool):
                raise TypeError(
                    f"Limit: time must be a number of seconds, got {type(self.time).__name__}"
                )
            if not (self.time > 0 and math.isfinite(self.time)):
                raise ValueError(
                    f"Limit: time must be a positive number of seconds, got {self.time}"
                )


class PlayResult(NamedTuple):
    """The answer of the deepest depth a `play` call completed."""

    moves: list[Square]
    """Every move that reaches the best value; none when the side to move
    must pass or the game is over."""
    score: Score
    """The value of the position, exact or an estimate."""
    depth: int
    """The depth of this answer; for a solved one, the empty squares."""
    elapsed: float
    """Seconds since the call began."""

    @property
    def value(self) -> float:
        """The raw value of `score`, seen from black (black maximises)."""
        return self.score.value

    @property
    def solved(self) -> bool:
        """Whether every line the answer rests on reached the end of the game,
        as the exact solve's do (its depth is the empty squares): then `score`
        is exact and `moves` are exactly the best moves."""
        return self.score.exact


type _Answer = protocol.Found | protocol.Solved


def _score(answer: _Answer) -> Score:
    """The score of a worker's search or solve."""
    if isinstance(answer, protocol.Solved):
        return Score.from_discs(answer.discs)
    return Score.from_search(answer.value, answer.exact)


class Analysis(dict[Square, Score]):
    """Every legal move, row-major, with the score of the position after it,
    seen from black: a search of that position `depth - 1` plies deep. Empty
    when the side to move must pass or the game is over."""

    depth: int
    """The deepest depth completed for every move; for a solved position,
    its empty squares."""
    elapsed: float
    """Seconds the call took."""
    solved: bool
    """Whether every move's position was solved exactly, every line to the
    end of the game: then every score is exact."""


def _default_memory(max_file_size: int | None) -> int:
    """A quarter of the machine's memory; with a bound on the file, no more
    than a table of several times that file holds, so that a save and its
    merge read no more than a few times what they write."""
    quarter = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // 4
    if max_file_size is None:
        return quarter
    return min(quarter, max(_TABLE_MEMORY_FLOOR, _TABLE_MEMORY_PER_FILE_BYTE * max_file_size))


def _worker_environment() -> dict[str, str]:
    """The environment with the directories of this `_kestomi_rules` and this
    package first on PYTHONPATH, so that the worker imports the same."""
    module = _kestomi_rules.__file__
    places = [os.path.dirname(os.path.dirname(os.path.abspath(__file__)))]
    if module is not None:
        places.insert(0, os.path.dirname(os.path.abspath(module)))
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        places.append(env["PYTHONPATH"])
    env["PYTHONPATH"] = os.pathsep.join(places)
    return env


def _predicted(durations: list[float]) -> float:
    """The seconds the next depth of a position should take, from the depths
    before it: the growth from two depths back, which has the same parity."""
    last = durations[-1]
    if len(durations) >= 3 and durations[-3] > 1e-3:
        growth = durations[-2] / durations[-3]
    elif len(durations) >= 2 and durations[-2] > 1e-3:
        growth = last / durations[-2]
    else:
        growth = 4.0
    return last * min(max(growth, 1.5), 30.0)


class _Pending[T]:
    """The result of a call made in another thread, once it is there."""

    def __init__(self) -> None:
        self._done = threading.Event()
        self._value: T | None = None
        self._error: BaseException | None = None

    def set(self, value: T | None, error: BaseException | None) -> None:
        self._value, self._error = value, error
        self._done.set()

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


class _Spawner:
    """The one thread that starts the engine's workers and reaps the dead.

    A worker is killed when the thread that started it ends (it asks for
    that, so that it never outlives its host), so all of them are started
    by this thread, which lasts as long as the engine.
    """

    def __init__(self) -> None:
        self._queue: queue.SimpleQueue[tuple[Callable[[], Any], _Pending[Any]] | None] = (
            queue.SimpleQueue()
        )
        self._thread = threading.Thread(
            target=self._serve, name="kestomi-engine-start", daemon=True
        )
        self._thread.start()

    def submit[T](self, call: Callable[[], T]) -> _Pending[T]:
        pending: _Pending[T] = _Pending()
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


# A request sent and the position of the call's list it is for (searches only).
type _Owed = tuple[protocol.Request, int | None]
# The requests that search a position: they run until they end, or their worker does.
_SEARCHES: Final = (protocol.Search, protocol.Solve)


class _Worker:
    """One worker process and the replies it owes, in order."""

    def __init__(self, index: int, process: _Pending[subprocess.Popen[bytes]]):
        self.index = index
        self.started = process
        # The requests it owes replies to, in order.
        self.owed: collections.deque[_Owed] = collections.deque()
        self.buffer = b""
        self.loaded: protocol.Loaded | None = None  # how its last load went
        self.memory_checked = 0.0  # time.monotonic() of the last look at its memory
        self.read_from = False  # whether any of its output has been read
        self.searched = False  # since its last checkpoint
        self.checkpointed = False  # its checkpoint holds its table since the last save
        self.checkpoint_sent = 0.0
        self.checkpoint_due = 0.0  # time.monotonic() from which another may be written

    @functools.cached_property
    def process(self) -> subprocess.Popen[bytes]:
        try:
            return self.started.result()
        except OSError as error:
            raise EngineError(f"worker {self.index} could not be started: {error}") from error

    @property
    def pid(self) -> int:
        return self.process.pid

    @property
    def base_memory(self) -> int:
        """Its resident bytes before its table was loaded."""
        return 0 if self.loaded is None else self.loaded.base_memory

    @property
    def searching(self) -> bool:
        return any(isinstance(request, _SEARCHES) for request, _ in self.owed)

    @property
    def searches(self) -> int:
        return sum(isinstance(request, _SEARCHES) for request, _ in self.owed)

    @property
    def loading(self) -> bool:
        return any(isinstance(request, protocol.Init) for request, _ in self.owed)

    @property
    def checkpointing(self) -> bool:
        """Whether the next reply it owes is that of a checkpoint."""
        return bool(self.owed) and _is_checkpoint(self.owed[0][0])

    def send(self, request: protocol.Request, position: int | None = None) -> None:
        # Owed first: a reply counted but never asked for only makes the
        # worker look busy, and a busy worker is replaced, never trusted.
        self.owed.append((request, position))
        self.searched |= isinstance(request, _SEARCHES)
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
            return f"worker {self.index} (pid {self.pid}) closed its output {during}"
        if code < 0:
            how = f"was killed by {signal.Signals(-code).name}"
        else:
            how = f"exited with status {code}"
        return f"worker {self.index} (pid {self.pid}) {how} {during}"

    def lines(self, data: bytes) -> list[bytes]:
        self.buffer += data
        *whole, self.buffer = self.buffer.split(b"\n")
        return whole


class Engine:
    """The engine in worker processes, stoppable, with time limits.

        with kestomi.Engine(workers=2, data="ai.bin") as engine:
            result = engine.play(board, kestomi.Limit(time=1.0))

    Each worker is a process of its own that loads the AI data file `data` at
    start (every worker holds the file's position keys). `save()`, and leaving
    the block, write every worker's table back into `data`; a position held
    by several workers keeps its entry of the greatest depth. Without `data`
    the workers search as a process without `init` does: with no table.

    A worker whose resident memory passes `max_memory` bytes after a call
    (by default a quarter of the machine's memory) has its table saved,
    pruned to its deepest entries that fit half that, and is restarted on
    them.
    """

    def __init__(
        self,
        *,
        workers: int = 1,
        data: PathArgument | None = None,
        max_memory: int | None = None,
        max_file_size: int | None = DEFAULT_MAX_FILE_SIZE,
    ) -> None:
        if not isinstance(workers, int) or isinstance(workers, bool):
            raise TypeError(f"Engine: workers must be an int, got {type(workers).__name__}")
        if workers < 1:
            raise ValueError(f"Engine: workers must be at least 1, got {workers}")
        if max_memory is not None:
            if not isinstance(max_memory, int) or isinstance(max_memory, bool):
                raise TypeError(
                    f"Engine: max_memory must be an int of bytes, got {type(max_memory).__name__}"
                )
            if max_memory <= 0:
                raise ValueError(
                    f"Engine: max_memory must be a positive number of bytes, got {max_memory}"
                )
        if data is not None and not isinstance(data, str | bytes | os.PathLike):
            raise TypeError(
                f"Engine: data must be a path (str, bytes or os.PathLike), got {type(data).__name__}"
            )
        self._max_file_size = check_max_file_size("Engine", max_file_size)
        self._data = None if data is None else os.path.abspath(os.fsdecode(data))
        self._max_memory = (
            _default_memory(self._max_file_size) if max_memory is None else max_memory
        )
        self._call_lock = threading.Lock()
        self._stop_asked = False
        self._wake_read, self._wake_write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        # Open as long as the engine object lives, so that a stop() racing
        # close() never writes to a descriptor that has been given to a file.
        weakref.finalize(self, _close_all, self._wake_read, self._wake_write)
        self._spawner = _Spawner()
        self._scratch = ScratchDirectory()
        self._env = _worker_environment()
        # Where a new worker loads its table from: the data file as last
        # saved, or keys of the workers' own while the file has none to give.
        self._load_from = self._data
        self._workers: list[_Worker] = []
        self._spare: _Pending[subprocess.Popen[bytes]] | None = None
        self._closed = False
        self._opening = True  # the first worker's warnings are the constructor's to give
        try:
            if self._data is not None:
                check_can_save(self._data)  # before a game, not after it
            first = self._start(0)
            self._workers.append(first)
            if self._data is not None:
                self._settle([first])
            self._opening = False
            if self._data is not None:
                assert first.loaded is not None
                if first.loaded.status == "damaged":
                    reason = first.loaded.reason or f"could not load AI data from {self._data!r}"
                    warnings.warn(keep_damaged(self._data, reason), RuntimeWarning, stacklevel=2)
                if first.loaded.status != "loaded":
                    # The keys the first worker drew are every worker's.
                    self._load_from = self._scratch.join("keys.bin")
                    first.send(protocol.Save(self._load_from))
                    self._settle([first])
            self._workers.extend(self._start(i) for i in range(1, workers))
        except BaseException:
            self.close()
            raise

    # ---- the life of workers -------------------------------------------

    def _start(self, index: int, load: str | None = None) -> _Worker:
        """A new worker in place `index`, loading `load` (by default the
        data file as last saved).

        It is the spare process, started earlier and idle since, so that a
        worker killed in a stop is replaced by one that has started already;
        a new spare starts in the background.
        """
        load = self._load_from if load is None else load
        spare = self._spare
        if spare is not None and spare.ended():
            # Killed while it waited: it would only fail the call it is given to.
            self._spawner.submit(functools.partial(_reap_pending, spare))
            spare = None
        # Without a spare the worker's own process starts first, then the spare.
        worker = _Worker(index, spare if spare is not None else self._spawner.submit(self._launch))
        self._spare = self._spawner.submit(self._launch)
        if load is not None:
            worker.send(protocol.Init(load))
        return worker

    def _launch(self) -> subprocess.Popen[bytes]:
        # Runs in the one long-lived spawning thread: a worker ends with the
        # thread that started it, and this one lasts as long as the engine.
        return subprocess.Popen(
            [sys.executable, "-P", "-m", "kestomi._worker", str(os.getpid())],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env=self._env,
            start_new_session=True,  # a terminal's Ctrl-C is the host's to handle
            bufsize=0,
        )

    def _replace(self, worker: _Worker, load: str | None = None) -> None:
        """Kills `worker` if it still runs and puts a new one in its place,
        loading `load`: by default the worker's checkpoint, where it wrote
        one since the last save, or else the data file as last saved."""
        with contextlib.suppress(EngineError):
            process = worker.process
            process.kill()  # a no-op once it has been reaped: never another's pid
            self._spawner.submit(functools.partial(_reap, process))
        checkpoint = self._checkpoint_path(worker.index)
        if load is None and worker.checkpointed and os.path.exists(checkpoint):
            # Whole even if the worker died writing it: a save renames into place.
            load = checkpoint
        new = self._start(worker.index, load)
        new.checkpointed = load == checkpoint
        self._workers[worker.index] = new

    def _checkpoint_path(self, index: int) -> str:
        return self._scratch.join(f"checkpoint-{index}.bin")

    def _checkpoint(self) -> None:
        """Has each worker that searched since its last checkpoint save its
        table beside the engine, for the worker that replaces it if it has
        to be killed; no more often than keeps the saves to a few percent
        of the time. The save waits in the worker's input, as a search does."""
        if self._data is None:
            return
        now = time.monotonic()
        for worker in self._workers:
            if not worker.searched or worker.owed or now < worker.checkpoint_due:
                continue
            worker.searched, worker.checkpointed = False, True
            worker.checkpoint_sent = now
            worker.send(protocol.Save(self._checkpoint_path(worker.index), checkpoint=True))

    def _abandon(self, unsure: bool = False) -> None:
        """Ends every search still running; the workers are replaced. When
        `unsure` (an exception came at any point, Ctrl-C), every worker that
        still owes a reply is: a reply may have been read and dropped."""
        doomed = [w for w in self._workers if w.searching or (unsure and w.owed and w.read_from)]
        try:
            # A checkpoint that waits ahead of the search gets a moment to be
            # written: it is what the new worker will start from.
            deadline = time.monotonic() + _CHECKPOINT_GRACE
            while time.monotonic() < deadline and (
                writing := [w for w in doomed if w.checkpointing]
            ):
                with contextlib.suppress(EngineError, OSError):
                    self._replies(writing, deadline, stoppable=False)
        finally:
            for worker in doomed:
                if self._workers[worker.index] is worker:  # not replaced on the way
                    self._replace(worker)

    # ---- replies ---------------------------------------------------------

    def _replies(
        self, workers: list[_Worker], deadline: float | None, stoppable: bool
    ) -> list[tuple[_Worker, int | None, protocol.Reply]]:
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
            poller.register(self._wake_read, select.POLLIN)
        # A far deadline (a time limit of years) waits in spells the poll can take.
        timeout = (
            None
            if deadline is None
            else min(max(0.0, deadline - time.monotonic()), _LONGEST_WAIT) * 1000
        )
        replies = []
        for fd, _ in poller.poll(timeout):
            if fd not in by_fd:
                continue  # the wake-up pipe
            worker = by_fd[fd]
            worker.read_from = True
            data = os.read(fd, _READ_SIZE)
            if not data:
                what = "during a search" if worker.searching else "between calls"
                self._replace(worker)
                raise EngineTerminatedError(worker.death(what))
            for line in worker.lines(data):
                if not worker.owed:
                    self._replace(worker)
                    raise EngineError(f"worker {worker.index} answered what it was not asked")
                request, position = worker.owed.popleft()
                try:
                    reply = protocol.read_reply(request, line)
                except protocol.ProtocolError:
                    self._replace(worker)
                    raise EngineError(
                        f"worker {worker.index} answered {request.describe()} with {line[:80]!r}"
                    ) from None
                except protocol.WorkerFailed as failure:
                    self._replace(worker)
                    raise EngineError(
                        f"worker {worker.index} failed {request.describe()}: {failure}"
                    ) from None
                except OSError:
                    # A file it could not write leaves the worker well. A
                    # checkpoint is the engine's own copy, not the caller's
                    # file: one that could not be written (a full disk) fails
                    # no call, and a worker in this one's place loads the
                    # checkpoint before it, or else the data file as last saved.
                    if not isinstance(request, protocol.Save) or not request.checkpoint:
                        raise
                    worker.checkpointed = os.path.exists(request.path)
                    reply = protocol.Saved()
                if _is_checkpoint(request):
                    took = time.monotonic() - worker.checkpoint_sent
                    worker.checkpoint_due = time.monotonic() + max(_CHECKPOINT_EVERY, 20 * took)
                if isinstance(reply, protocol.Loaded):
                    worker.loaded = reply
                    if reply.status == "damaged" and not self._opening and reply.reason:
                        warnings.warn(reply.reason, RuntimeWarning, stacklevel=4)
                replies.append((worker, position, reply))
        return replies

    def _settle(self, workers: list[_Worker]) -> None:
        """Waits for every reply `workers` owe (starts, saves, prunes)."""
        deadline = time.monotonic() + _SLOW_REPLY
        while waiting := [w for w in workers if w.owed]:
            if time.monotonic() >= deadline:
                for worker in waiting:
                    self._replace(worker)
                raise EngineError(f"worker {waiting[0].index} gave no answer in {_SLOW_REPLY} s")
            self._replies(waiting, deadline, stoppable=False)

    # ---- searching -------------------------------------------------------

    @contextlib.contextmanager
    def _call(self) -> Iterator[None]:
        with self._call_lock:
            if self._closed:
                raise RuntimeError("the engine is closed")
            self._stop_asked = False
            with contextlib.suppress(BlockingIOError):
                os.read(self._wake_read, 4096)
            try:
                for worker in self._workers:
                    if worker.process.poll() is not None:
                        self._replace(worker)
                        raise EngineTerminatedError(worker.death("between calls"))
                yield
            except BaseException:
                self._abandon(unsure=True)
                raise
            self._abandon()
            self._keep_memory()
            self._checkpoint()

    def _level(
        self,
        positions: list[Board],
        request: Callable[[Board], protocol.Search | protocol.Solve],
        order: list[int],
        deadline: float | None,
    ) -> list[_Answer] | None:
        """Searches every position with the `request` made for it, spread
        over the workers; None when stopped or out of time first."""
        results: list[_Answer | None] = [None] * len(positions)
        queue = collections.deque(order)
        running = 0
        while queue or running:
            # A new worker still loading its table is passed over while another
            # can search: the call is not kept waiting for the load.
            ready = [w for w in self._workers if not w.loading] or self._workers
            for worker in ready:
                # A second search waits in the worker's input, so that it goes
                # on without waiting for this process to be scheduled; only
                # while enough remain that no worker will be left idle for it.
                while queue and worker.searches < (2 if len(queue) > len(ready) else 1):
                    index = queue.popleft()
                    worker.send(request(positions[index]), index)
                    running += 1
            if self._stop_asked or (deadline is not None and time.monotonic() >= deadline):
                return None
            for _, place, reply in self._replies(self._workers, deadline, stoppable=True):
                if isinstance(reply, protocol.Found | protocol.Solved) and place is not None:
                    results[place] = reply
                    running -= 1
        return [r for r in results if r is not None]

    def _deepen(
        self,
        positions: list[Board],
        depths: list[int],
        moves: bool,
        limit: Limit,
        started: float,
        done: Callable[[int, list[protocol.Found]], None],
    ) -> None:
        """Searches the positions at each of `depths` in turn, calling
        `done(depth, results)` for each depth every position completed; for
        their values alone unless `moves`."""
        deadline = None if limit.time is None else started + limit.time
        durations: list[list[float]] = [[] for _ in positions]
        for depth in depths:
            order = sorted(
                range(len(positions)), key=lambda i: -durations[i][-1] if durations[i] else 0
            )
            if deadline is not None and durations[0]:
                # A depth that cannot end in time would have to be abandoned
                # by killing its workers, and their tables with them.
                needs = [_predicted(d) for d in durations]
                if time.monotonic() + max(max(needs), sum(needs) / len(self._workers)) > deadline:
                    return
            results = cast(
                list[protocol.Found] | None,
                self._level(positions, _search_request(depth, moves), order, deadline),
            )
            if results is None:
                return
            for history, result in zip(durations, results, strict=True):
                history.append(result.seconds)
            done(depth, results)
            if time.monotonic() - started >= _CHECKPOINT_EVERY:
                # What the finished depths of a long call learnt outlives a
                # stop in the next one, which kills its workers: the new ones
                # start from the checkpoint.
                self._checkpoint()

    def _solving(
        self,
        positions: list[Board],
        depth: int | None,
        limit: Limit,
        started: float,
        forced: bool,
    ) -> float | None:
        """The deadline (time.monotonic(); math.inf for none) of an exact
        solve of `positions` in place of their search `depth` plies deep
        within `limit`, or None when they are to be searched: a solve is done
        when it will end within the limit, and when `forced`, with no deadline."""
        if forced:
            return math.inf
        empties = [_empties(position) for position in positions]
        deadline = math.inf if limit.time is None else started + limit.time
        left = None if limit.time is None else deadline - time.monotonic()
        return deadline if _solving.within(empties, depth, left, len(self._workers)) else None

    def _solve(self, positions: list[Board], deadline: float) -> list[protocol.Solved] | None:
        """Solves every position exactly, spread over the workers, each with
        the threads that leave no worker's core idle; the largest first.
        None when stopped or out of time first."""
        threads = _solving.threads_each(len(positions), len(self._workers))
        order = sorted(range(len(positions)), key=lambda i: -_empties(positions[i]))
        solved = self._level(positions, _solve_request(threads), order, deadline)
        return cast(list[protocol.Solved] | None, solved)

    def play(
        self,
        board: Board,
        limit: Limit,
        *,
        info: Callable[[PlayResult], object] | None = None,
        exact_from: int | None = None,
    ) -> PlayResult:
        """The exact best moves of the deepest depth completed within `limit`.

        Deepens from depth 1 to `limit.depth` (or to the end of the game)
        while time is left. `info`, when given, is called in this thread with
        the answer of each depth as it completes.

        A position whose exact solve will end within the limit is solved
        instead, every line to the end of the game, on every worker's core:
        the answer is `solved`, its score exact and its depth the empty
        squares. A position with at most `exact_from` empty squares is
        solved whatever the limit, to the end however long that takes.
        """
        started = time.monotonic()
        _check_types("play", board, limit)  # a board without moves answers with none
        exact_from = _solving.check_exact_from("play", exact_from)
        snapshot = board.copy()  # as it was, whatever the caller does since
        depths = list(range(1, _depth_cap(board, limit) + 1))
        best: list[PlayResult] = []

        def done(depth: int, results: list[protocol.Found]) -> None:
            moves, score = results[0].moves, _score(results[0])
            answer = PlayResult(moves, score, depth, time.monotonic() - started)
            best[:] = [answer]
            if info is not None:
                info(answer)

        with self._call():
            forced = _at_most(snapshot, exact_from)
            solving = self._solving([snapshot], limit.depth, limit, started, forced)
            if solving is None:
                self._deepen([snapshot], depths, True, limit, started, done)
            elif solved := self._solve([snapshot], solving):
                answer = PlayResult(
                    solved[0].moves, _score(solved[0]), _empties(snapshot),
                    time.monotonic() - started,
                )  # fmt: skip
                best[:] = [answer]
                if info is not None:
                    info(answer)
        if best:
            answer = best[0]._replace(elapsed=time.monotonic() - started)
        else:  # stopped before the worker answered: depth 1 takes microseconds here
            moves, score = snapshot.best_moves(1)
            answer = PlayResult(moves, score, 1, time.monotonic() - started)
        return answer

    def analyse(self, board: Board, limit: Limit, *, exact_from: int | None = None) -> Analysis:
        """Every legal move with the value of the position after it, as
        `Board.move_values(depth)` gives them, at the deepest depth completed
        for every move within `limit`. The moves are spread over the workers.

        When solving every move's position exactly will end within the
        limit, they are solved instead: every score is exact and the answer
        `solved`, its depth the empty squares. A position with at most
        `exact_from` empty squares is solved whatever the limit."""
        started = time.monotonic()
        _check_types("analyse", board, limit)
        exact_from = _solving.check_exact_from("analyse", exact_from)
        moves = board.legal_moves()
        positions = []
        for move in moves:
            position = board.copy()
            position.push(move)
            positions.append(position)
        cap = _depth_cap(board, limit)
        # Without a time limit only the last depth counts; depth 1 is for a stop.
        depths = list(range(1, cap + 1)) if limit.time is not None else sorted({1, cap})
        answer = Analysis()
        answer.depth = 0
        answer.solved = False

        def done(depth: int, results: list[protocol.Found]) -> None:
            answer.update(zip(moves, map(_score, results), strict=True))
            answer.depth = depth

        with self._call():
            # Each move's position is searched a ply less deep than the limit's.
            depth = None if limit.depth is None else limit.depth - 1
            forced = _at_most(board, exact_from)
            solving = self._solving(positions, depth, limit, started, forced)
            if not moves:  # a side that must pass, or a finished game, has none to value
                pass
            elif solving is not None:
                if solved := self._solve(positions, solving):
                    answer.update(zip(moves, map(_score, solved), strict=True))
                    answer.depth, answer.solved = _empties(board), True
            else:
                self._deepen(
                    positions, [d - 1 for d in depths], False, limit, started,
                    lambda d, r: done(d + 1, r),
                )  # fmt: skip
        if not answer.depth:  # depth 1: each move's position as it stands
            for move, position in zip(moves, positions, strict=True):
                answer[move] = _engine.value(*position.bitboards, position.turn, 0)
            answer.depth = 1
        answer.elapsed = time.monotonic() - started
        return answer

    def stop(self) -> None:
        """Makes the running call return at once with the deepest answer it
        has (depth 1 at least); callable from any thread."""
        self._stop_asked = True
        with contextlib.suppress(BlockingIOError):
            os.write(self._wake_write, b"!")

    # ---- tables ----------------------------------------------------------

    def _keep_memory(self) -> None:
        """Restarts each worker whose memory passed the bound on the deepest
        entries of its table that fit half of it."""
        now = time.monotonic()
        for worker in list(self._workers):
            if (
                worker.owed
                or self._data is None
                or now < worker.memory_checked + _MEMORY_CHECK_EVERY
            ):
                continue
            worker.memory_checked = now
            resident = resident_bytes(worker.pid)
            if resident <= self._max_memory:
                continue
            full = self._scratch.join(f"full-{worker.index}.bin")
            kept = self._scratch.join(f"kept-{worker.index}.bin")
            worker.send(protocol.Save(full))
            self._settle([worker])
            entries = _entry_count(full)
            per_entry = max(1.0, (resident - worker.base_memory) / max(1, entries))
            # Half of what the bound leaves beside the worker's own memory.
            room = max(0, int((self._max_memory - worker.base_memory) // 2 / per_entry))
            worker.send(protocol.Prune(full, kept, room))
            self._settle([worker])
            self._replace(worker, load=kept)
            self._settle([self._workers[worker.index]])
            for path in (full, kept):
                with contextlib.suppress(OSError):
                    os.unlink(path)

    def save(self) -> None:
        """Writes every worker's table into the data file, replacing it
        whole; a position held by several workers keeps its deepest entry."""
        if self._data is None:
            raise ValueError("Engine.save: the engine was made without data=PATH")
        with self._call_lock:
            if self._closed:
                raise RuntimeError("the engine is closed")
            self._save(self._data)

    def _save(self, path: str) -> None:
        if len(self._workers) == 1:
            self._workers[0].send(protocol.Save(path))
            self._settle(self._workers)
            keep_within(path, self._max_file_size)
        else:
            from ._merge import merge_files  # numpy: only when several workers save

            parts = [self._scratch.join(f"save-{w.index}.bin") for w in self._workers]
            for worker, part in zip(self._workers, parts, strict=True):
                worker.send(protocol.Save(part))
            self._settle(self._workers)
            try:
                merge_files(parts, path, max_file_size=self._max_file_size)
            finally:
                for part in parts:
                    with contextlib.suppress(OSError):
                        os.unlink(part)
        self._load_from = path
        for worker in self._workers:  # the file is newer than their checkpoints
            worker.checkpointed = False
            with contextlib.suppress(OSError):
                os.unlink(self._checkpoint_path(worker.index))

    @property
    def workers(self) -> int:
        """The number of worker processes."""
        return len(self._workers)

    # ---- the end ---------------------------------------------------------

    def close(self) -> None:
        """Ends the workers (without saving) and frees what the engine holds.

        A call running in another thread is stopped first.
        """
        if self._closed:
            return
        self.stop()
        # Within moments the call has returned; from its own thread (an info
        # callback) the lock is never free, and the workers are ended all the same.
        locked = self._call_lock.acquire(timeout=2.0)
        try:
            self._close()
        finally:
            if locked:
                self._call_lock.release()

    def _close(self) -> None:
        if self._closed:
            return
        self._closed = True
        processes = [] if self._spare is None else [self._spare]
        for pending in [w.started for w in self._workers] + processes:
            with contextlib.suppress(OSError):
                process = pending.result()
                process.kill()
                _reap(process)
        self._spawner.shutdown()
        self._scratch.remove()

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc_info: object) -> None:
        """Saves into the data file (also after an exception or Ctrl-C) and closes."""
        try:
            if self._data is not None and not self._closed:
                self.save()
        finally:
            self.close()

    def __del__(self) -> None:
        if not getattr(self, "_closed", True):
            with contextlib.suppress(Exception):
                self.close()


def _close_all(*fds: int) -> None:
    for fd in fds:
        os.close(fd)


def _reap_pending(pending: _Pending[subprocess.Popen[bytes]]) -> None:
    _reap(pending.result())


def _reap(process: subprocess.Popen[bytes]) -> None:
    process.wait()
    for stream in (process.stdin, process.stdout):
        if stream is not None:
            stream.close()


def _is_checkpoint(request: protocol.Request) -> bool:
    return isinstance(request, protocol.Save) and request.checkpoint


def _entry_count(path: str) -> int:
    with open(path, "rb") as stream:
        return read_header(stream)[1]


def _check_types(caller: str, board: Board, limit: Limit) -> None:
    if not isinstance(board, Board):
        raise TypeError(f"{caller}: expected a kestomi.Board, got {type(board).__name__}")
    if not isinstance(limit, Limit):
        raise TypeError(f"{caller}: expected a kestomi.Limit, got {type(limit).__name__}")


def _empties(board: Board) -> int:
    return 64 - sum(board.count())


def _at_most(board: Board, empties: int | None) -> bool:
    """Whether `board` has at most `empties` empty squares (None: no bound)."""
    return empties is not None and _empties(board) <= empties


def _search_request(depth: int, moves: bool) -> Callable[[Board], protocol.Search]:
    def request(position: Board) -> protocol.Search:
        return protocol.Search(position.cells, position.turn, depth, moves)

    return request


def _solve_request(threads: int) -> Callable[[Board], protocol.Solve]:
    def request(position: Board) -> protocol.Solve:
        return protocol.Solve(position.cells, position.turn, threads)

    return request


def _depth_cap(board: Board, limit: Limit) -> int:
    """The depth to deepen to: the limit's, and no further than the end of
    the game, since each ply fills one empty square."""
    empties = 64 - sum(board.count())
    return min(limit.depth or MAX_DEPTH, empties)


class AsyncEngine:
    """`Engine` with its calls as coroutines for asyncio.

        async with kestomi.AsyncEngine(workers=2) as engine:
            result = await engine.play(board, kestomi.Limit(time=1.0))

    Cancelling the task that awaits a call stops its search.
    """

    def __init__(
        self,
        *,
        workers: int = 1,
        data: PathArgument | None = None,
        max_memory: int | None = None,
        max_file_size: int | None = DEFAULT_MAX_FILE_SIZE,
    ) -> None:
        self._make = functools.partial(
            Engine,
            workers=workers,
            data=data,
            max_memory=max_memory,
            max_file_size=max_file_size,
        )
        self._engine: Engine | None = None
        # One thread for the blocking calls, so that they run in order.
        self._thread = _Spawner()

    async def start(self) -> Self:
        """Starts the workers (`async with` does this)."""
        if self._engine is None:
            self._engine = await self._run(self._make)
        return self

    @property
    def engine(self) -> Engine:
        if self._engine is None:
            raise RuntimeError("the AsyncEngine is not started: use async with, or await start()")
        return self._engine

    async def _run[T](self, call: Callable[[], T]) -> T:
        import asyncio

        loop = asyncio.get_running_loop()
        future: asyncio.Future[T] = loop.create_future()

        def finish(value: T | None, error: BaseException | None) -> None:
            if future.cancelled():
                return
            if error is not None:
                future.set_exception(error)
            else:
                future.set_result(value)  # type: ignore[arg-type]

        def run() -> None:
            try:
                value, error = call(), None
            except BaseException as raised:
                value, error = None, raised
            loop.call_soon_threadsafe(finish, value, error)

        done = self._thread.submit(run)
        try:
            return await asyncio.shield(future)
        except asyncio.CancelledError:
            # The search stops within moments; the engine is free again
            # once its thread has returned.
            if self._engine is not None:
                self._engine.stop()
            await asyncio.to_thread(done.result)
            raise

    async def play(
        self,
        board: Board,
        limit: Limit,
        *,
        info: Callable[[PlayResult], object] | None = None,
        exact_from: int | None = None,
    ) -> PlayResult:
        """`Engine.play`; `info` is called in the event loop's thread."""
        engine = self.engine
        board = board.copy()
        relay = None
        if info is not None:
            import asyncio

            loop, report = asyncio.get_running_loop(), info

            def relay(result: PlayResult) -> None:
                loop.call_soon_threadsafe(report, result)

        call = functools.partial(engine.play, board, limit, info=relay, exact_from=exact_from)
        return await self._run(call)

    async def analyse(
        self, board: Board, limit: Limit, *, exact_from: int | None = None
    ) -> Analysis:
        """`Engine.analyse`."""
        call = functools.partial(self.engine.analyse, board.copy(), limit, exact_from=exact_from)
        return await self._run(call)

    async def save(self) -> None:
        """`Engine.save`."""
        await self._run(self.engine.save)

    def stop(self) -> None:
        """`Engine.stop`: the running call returns at once."""
        self.engine.stop()

    @property
    def workers(self) -> int:
        return self.engine.workers

    async def close(self) -> None:
        """Ends the workers without saving."""
        if self._engine is not None:
            await self._run(self._engine.close)
        self._thread.shutdown()

    async def __aenter__(self) -> Self:
        return await self.start()

    async def __aexit__(self, *exc_info: object) -> None:
        """Saves into the data file, also after an exception, and closes."""
        engine = self._engine
        if engine is not None:
            await self._run(functools.partial(engine.__exit__, None, None, None))
        self._thread.shutdown()
