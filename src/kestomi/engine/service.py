"""The engine in worker processes: searches that stop, keep to a time limit
and use every core.

A search in `_kestomi` holds its process's interpreter lock from start to end
and polls for no signal. Here each search runs in a worker process of its
own (`python -m kestomi.engine.worker`), and the calling thread only waits on the
workers' pipes, so Ctrl-C, `stop()` and a time limit take effect at once. A
depth that has to be abandoned can only be abandoned by ending its worker:
the worker is killed and a new one started on the AI data file as last
saved.

The parts: the processes in `_workers`, the deepening schedule in
`_deepening`, and the tables' size, checkpoints and save in `_table_life`;
this module holds the public face and the order of a call.
"""

from __future__ import annotations

import contextlib
import functools
import math
import os
import sys
import threading
import time
import warnings
import weakref
from collections.abc import Callable, Collection, Iterator
from dataclasses import dataclass
from types import TracebackType
from typing import NamedTuple, Self, cast

from kestomi.datafile.ai_data import PathArgument, check_can_save, keep_damaged
from kestomi.datafile.format import DEFAULT_MAX_FILE_SIZE, check_max_file_size
from kestomi.engine import protocol
from kestomi.engine import solving as _solving
from kestomi.engine.deepening import Answer, deepen, depth_cap, level, solve_request
from kestomi.engine.table_life import Tables, default_memory, table_bytes
from kestomi.engine.workers import (
    Crew,
    EngineError,
    EngineTerminatedError,
    Spawner,
    check_workers,
    worker_environment,
)
from kestomi.evaluation.choice import DEFAULT_EVALUATION, Evaluation, prepare
from kestomi.game import search as _engine
from kestomi.game.board import Board
from kestomi.game.score import Score
from kestomi.game.search import MAX_DEPTH
from kestomi.game.squares import Square, index_square
from kestomi.system import moments
from kestomi.system.signals import saving, signal_numbers, terminate_as_interrupt

__all__ = [
    "Analysis",
    "AsyncEngine",
    "Engine",
    "EngineError",
    "EngineTerminatedError",
    "Limit",
    "PlayResult",
]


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


def _squares(answer: Answer) -> list[Square]:
    """The moves of a worker's search or solve, as the caller sees them."""
    return [index_square(move) for move in answer.moves]


def _score(answer: Answer, evaluation: str) -> Score:
    """The score of a worker's search over `evaluation` or its solve: built
    here, where it is shown."""
    if isinstance(answer, protocol.Solved):
        return Score.from_discs(answer.discs)
    return Score.from_search(answer.value, answer.exact, evaluation)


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


class Engine:
    """The engine in worker processes, stoppable, with time limits.

        with kestomi.Engine(workers=2, data="ai.bin") as engine:
            result = engine.play(board, kestomi.Limit(time=1.0))

    Each worker is a process of its own that loads the AI data file `data` at
    start (every worker holds the file's position keys). `save()`, and leaving
    the block, write every worker's table back into `data`; a position held
    by several workers keeps its entry of the greatest depth. Without `data`
    the workers search as a process without `init` does: with no table.

    The workers' tables together take at most `max_memory` bytes (by
    default a quarter of the machine's memory), each no more than saves
    within `max_file_size`: a table never grows, so neither a save nor a
    checkpoint writes more than the file may hold.

    A call with a time limit never waits for a worker to load its table:
    while every worker is loading (at the start, or after a search was cut
    off), its searches run in a stand-in process without a table. The
    engine is made at once; a damaged data file is moved aside, with its
    RuntimeWarning, at the first call or save.

    `save_on=("SIGTERM", "SIGHUP")` makes the `with` block take those
    signals as Ctrl-C, so that leaving it saves on them too; by default
    they end the program as they would without the engine. After Ctrl-C a
    line on stderr says that the file is being saved, and a second Ctrl-C
    quits that save at once, leaving the file as it was.

    Searches end their lines in `evaluation`, "learned" (estimates in
    discs; its weights are loaded here and once in each worker) or "seed"
    (the seed's evaluation, in its units); `play` and `analyse` take
    another for one call. Exact solves are the same with either.
    """

    def __init__(
        self,
        *,
        workers: int = 1,
        data: PathArgument | None = None,
        max_memory: int | None = None,
        max_file_size: int | None = DEFAULT_MAX_FILE_SIZE,
        save_on: Collection[str] = (),
        evaluation: str = DEFAULT_EVALUATION,
    ) -> None:
        workers = check_workers("Engine", workers)
        # Here, so that missing weights are an error now, not at the first call.
        self._evaluation = prepare("Engine", evaluation)
        self._save_on = signal_numbers("Engine", save_on)
        self._signals = contextlib.ExitStack()
        self._saved = False  # whether the engine has saved into its data file yet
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
        max_file_size = check_max_file_size("Engine", max_file_size)
        self._data = None if data is None else os.path.abspath(os.fsdecode(data))
        self._call_lock = threading.Lock()
        self._stop_asked = False
        self._wake_read, self._wake_write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        # Open as long as the engine object lives, so that a stop() racing
        # close() never writes to a descriptor that has been given to a file.
        weakref.finalize(self, _close_all, self._wake_read, self._wake_write)
        self._tables = Tables(self._data, max_file_size)
        memory = default_memory() if max_memory is None else max_memory
        self._crew = Crew(
            worker_environment(),
            self._wake_read,
            self._tables.replacement_load,
            table_bytes(memory, workers, max_file_size),
        )
        self._closed = False
        # Whether the first worker's load of the data file is still to be
        # looked at: what a damaged file means for the others waits for it.
        self._load_pending = False
        try:
            if self._data is not None:
                check_can_save(self._data)  # before a game, not after it
            first = self._crew.start(0, self._tables.load_from)
            self._crew.workers.append(first)
            if self._data is not None and os.path.lexists(self._data):
                # A big file takes seconds to load: the engine is ready at
                # once, every worker loads it meanwhile, and a timed call
                # searches in the stand-in until one is done.
                self._load_pending = True
            elif self._data is not None:
                # No file: the first worker draws keys in moments, and they
                # are every worker's.
                self._crew.settle([first])
                self._tables.share_keys(self._crew, first)
                self._crew.warn_loads = True
            self._crew.workers.extend(
                self._crew.start(i, self._tables.load_from) for i in range(1, workers)
            )
            for worker in self._crew.workers:
                _ = worker.process  # one that cannot start is an EngineError now, saying why
        except BaseException:
            self.close()
            raise

    def _look_at_load(self, wait: bool) -> None:
        """Takes in how the first worker's load of the data file went, once
        it has (waiting for it when `wait`): a file that did not load whole
        is moved aside with a RuntimeWarning, and the keys the first worker
        drew then become every worker's."""
        if not self._load_pending:
            return
        first = self._crew.workers[0]
        if first.loading:
            if wait:
                self._crew.settle([first])
            else:
                self._crew.replies([first], deadline=0.0, stoppable=False)
        if first.loaded is None:
            return
        self._load_pending = False
        if first.loaded.status == "damaged":
            reason = first.loaded.reason or f"could not load AI data from {self._data!r}"
            assert self._data is not None
            warnings.warn(keep_damaged(self._data, reason), RuntimeWarning, stacklevel=4)
        if first.loaded.status != "loaded":
            self._tables.share_keys(self._crew, first)
            others = self._crew.workers[1:]
            for worker in others:
                worker.send(protocol.Init(self._tables.load_from or ""))
            # Their own loads of the file failed too: said once, above.
            self._crew.settle(others)
        self._crew.warn_loads = True

    # ---- searching -------------------------------------------------------

    @contextlib.contextmanager
    def _call(self, timed: bool) -> Iterator[None]:
        with self._call_lock:
            if self._closed:
                raise RuntimeError("the engine is closed")
            self._stop_asked = False
            with contextlib.suppress(BlockingIOError):
                os.read(self._wake_read, 4096)
            try:
                self._crew.replace_dead()
                self._look_at_load(wait=not timed)
                yield
            except BaseException:
                self._crew.abandon(unsure=True)
                raise
            self._crew.abandon()
            # After a timed call (a move of a game) a host may be stopped by
            # Ctrl-C in the next one: what this one learnt is kept first.
            self._tables.checkpoint(self._crew, at_risk=timed)

    def _deepen(
        self,
        positions: list[Board],
        depths: list[int],
        moves: bool,
        limit: Limit,
        started: float,
        done: Callable[[int, list[protocol.Found]], None],
        evaluation: Evaluation,
    ) -> None:
        """Searches the positions at each of `depths` in turn within
        `limit` over `evaluation`, calling `done(depth, results)` for each
        depth completed."""
        deadline = None if limit.time is None else started + limit.time

        def after_depth() -> None:
            # What the finished depths of a long call learnt outlives a stop
            # in the next one, which kills its workers: the new ones start
            # from the checkpoint.
            self._tables.checkpoint(self._crew, call_started=started)

        deepen(
            self._crew, positions, depths, moves, deadline,
            lambda: self._stop_asked, done, after_depth,
            lambda: self._tables.checkpoint(self._crew, at_risk=True), evaluation,
        )  # fmt: skip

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
        return deadline if _solving.within(empties, depth, left, self.workers) else None

    def _solve(self, positions: list[Board], deadline: float) -> list[protocol.Solved] | None:
        """Solves every position exactly, spread over the workers, each with
        the threads that leave no worker's core idle; the largest first.
        None when stopped or out of time first."""
        threads = _solving.threads_each(len(positions), self.workers)
        order = sorted(range(len(positions)), key=lambda i: -_empties(positions[i]))
        solved = level(
            self._crew, positions, solve_request(threads), order, deadline,
            lambda: self._stop_asked,
        )  # fmt: skip
        return cast(list[protocol.Solved] | None, solved)

    def play(
        self,
        board: Board,
        limit: Limit,
        *,
        info: Callable[[PlayResult], object] | None = None,
        exact_from: int | None = None,
        evaluation: str | None = None,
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
        `evaluation` (None: the engine's) for this call's searches.
        """
        started = time.monotonic()
        _check_types("play", board, limit)  # a board without moves answers with none
        exact_from = _solving.check_exact_from("play", exact_from)
        evaluation = self._chosen("play", evaluation)
        snapshot = board.copy()  # as it was, whatever the caller does since
        depths = list(range(1, depth_cap(board, limit.depth) + 1))
        best: list[PlayResult] = []

        def done(depth: int, results: list[protocol.Found]) -> None:
            moves, score = _squares(results[0]), _score(results[0], evaluation)
            answer = PlayResult(moves, score, depth, time.monotonic() - started)
            best[:] = [answer]
            if info is not None:
                info(answer)

        with self._call(timed=limit.time is not None):
            forced = _at_most(snapshot, exact_from)
            solving = self._solving([snapshot], limit.depth, limit, started, forced)
            if solving is None:
                self._deepen([snapshot], depths, True, limit, started, done, evaluation)
            elif solved := self._solve([snapshot], solving):
                answer = PlayResult(
                    _squares(solved[0]), _score(solved[0], evaluation), _empties(snapshot),
                    time.monotonic() - started,
                )  # fmt: skip
                best[:] = [answer]
                if info is not None:
                    info(answer)
        if best:
            answer = best[0]._replace(elapsed=time.monotonic() - started)
        else:  # stopped before the worker answered: depth 1 takes microseconds here
            moves, score = snapshot.best_moves(1, evaluation=evaluation)
            answer = PlayResult(moves, score, 1, time.monotonic() - started)
        return answer

    def analyse(
        self,
        board: Board,
        limit: Limit,
        *,
        exact_from: int | None = None,
        evaluation: str | None = None,
    ) -> Analysis:
        """Every legal move with the value of the position after it, as
        `Board.move_values(depth)` gives them, at the deepest depth completed
        for every move within `limit`. The moves are spread over the workers.

        When solving every move's position exactly will end within the
        limit, they are solved instead: every score is exact and the answer
        `solved`, its depth the empty squares. A position with at most
        `exact_from` empty squares is solved whatever the limit.
        `evaluation` (None: the engine's) for this call's searches."""
        started = time.monotonic()
        _check_types("analyse", board, limit)
        exact_from = _solving.check_exact_from("analyse", exact_from)
        evaluation = self._chosen("analyse", evaluation)
        moves = board.legal_moves()
        positions = []
        for move in moves:
            position = board.copy()
            position.push(move)
            positions.append(position)
        cap = depth_cap(board, limit.depth)
        # Without a time limit only the last depth counts; depth 1 is for a stop.
        depths = list(range(1, cap + 1)) if limit.time is not None else sorted({1, cap})
        answer = Analysis()
        answer.depth = 0
        answer.solved = False

        def done(depth: int, results: list[protocol.Found]) -> None:
            answer.update(zip(moves, (_score(r, evaluation) for r in results), strict=True))
            answer.depth = depth

        with self._call(timed=limit.time is not None):
            # Each move's position is searched a ply less deep than the limit's.
            depth = None if limit.depth is None else limit.depth - 1
            forced = _at_most(board, exact_from)
            solving = self._solving(positions, depth, limit, started, forced)
            if not moves:  # a side that must pass, or a finished game, has none to value
                pass
            elif solving is not None:
                if solved := self._solve(positions, solving):
                    answer.update(zip(moves, (_score(s, evaluation) for s in solved), strict=True))
                    answer.depth, answer.solved = _empties(board), True
            else:
                self._deepen(
                    positions, [d - 1 for d in depths], False, limit, started,
                    lambda d, r: done(d + 1, r), evaluation,
                )  # fmt: skip
        if not answer.depth:  # depth 1: each move's position as it stands
            for move, position in zip(moves, positions, strict=True):
                answer[move] = _engine.value(*position.bitboards, position.turn, 0, evaluation)
            answer.depth = 1
        answer.elapsed = time.monotonic() - started
        return answer

    def _chosen(self, caller: str, evaluation: object) -> Evaluation:
        """A call's evaluation: the engine's unless it names another."""
        return self._evaluation if evaluation is None else prepare(caller, evaluation)

    @property
    def evaluation(self) -> Evaluation:
        """The evaluation the engine's searches end their lines in."""
        return self._evaluation

    def stop(self) -> None:
        """Makes the running call return at once with the deepest answer it
        has (depth 1 at least); callable from any thread."""
        self._stop_asked = True
        with contextlib.suppress(BlockingIOError):
            os.write(self._wake_write, b"!")

    # ---- tables ----------------------------------------------------------

    def save(self) -> None:
        """Writes every worker's table into the data file, replacing it
        whole; a position held by several workers keeps its deepest entry."""
        if self._data is None:
            raise ValueError("Engine.save: the engine was made without data=PATH")
        with self._call_lock:
            if self._closed:
                raise RuntimeError("the engine is closed")
            self._look_at_load(wait=True)
            self._tables.save(self._crew, self._data)
            self._saved = True

    @property
    def workers(self) -> int:
        """The number of worker processes."""
        return len(self._crew.workers)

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
        self._crew.close()
        self._tables.close()

    def __enter__(self) -> Self:
        """With `save_on`, the block takes those signals as Ctrl-C: leaving
        it saves on them too."""
        self._signals.enter_context(terminate_as_interrupt(self._save_on))
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        """Saves into the data file (also after an exception or Ctrl-C) and
        closes. After Ctrl-C, and at the first one during the save, a line
        on stderr says that it saves; a second Ctrl-C quits at once, saying
        what is not saved (the file stays whole, as it was)."""
        try:
            if self._data is not None and not self._closed:
                self._save_at_exit(interrupted=isinstance(error, KeyboardInterrupt))
        finally:
            try:
                self.close()
            finally:
                self._signals.close()

    def _save_at_exit(self, interrupted: bool) -> None:
        def announce() -> None:
            print(
                f"saving the AI data file {self._data}; Ctrl-C again to quit without saving it",
                file=sys.stderr,
                flush=True,
            )

        if interrupted:
            announce()
        try:
            with saving(announce, said=interrupted):
                moments.reached("saving at exit")
                self.save()
        except KeyboardInterrupt:
            since = "its last save" if self._saved else "it started"
            print(
                f"quit without saving: what the engine learnt since {since} is not in "
                f"{self._data}, which is as it was",
                file=sys.stderr,
                flush=True,
            )
            raise

    def __del__(self) -> None:
        if not getattr(self, "_closed", True):
            with contextlib.suppress(Exception):
                self.close()


def _close_all(*fds: int) -> None:
    for fd in fds:
        os.close(fd)


def _empties(board: Board) -> int:
    return 64 - sum(board.count())


def _at_most(board: Board, empties: int | None) -> bool:
    """Whether `board` has at most `empties` empty squares (None: no bound)."""
    return empties is not None and _empties(board) <= empties


def _check_types(caller: str, board: Board, limit: Limit) -> None:
    if not isinstance(board, Board):
        raise TypeError(f"{caller}: expected a kestomi.Board, got {type(board).__name__}")
    if not isinstance(limit, Limit):
        raise TypeError(f"{caller}: expected a kestomi.Limit, got {type(limit).__name__}")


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
        evaluation: str = DEFAULT_EVALUATION,
    ) -> None:
        check_workers("AsyncEngine", workers)  # now, not when it starts
        prepare("AsyncEngine", evaluation)
        self._make = functools.partial(
            Engine,
            workers=workers,
            data=data,
            max_memory=max_memory,
            max_file_size=max_file_size,
            evaluation=evaluation,
        )
        self._engine: Engine | None = None
        # One thread for the blocking calls, so that they run in order.
        self._thread = Spawner()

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
        evaluation: str | None = None,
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

        call = functools.partial(
            engine.play, board, limit, info=relay, exact_from=exact_from, evaluation=evaluation
        )
        return await self._run(call)

    async def analyse(
        self,
        board: Board,
        limit: Limit,
        *,
        exact_from: int | None = None,
        evaluation: str | None = None,
    ) -> Analysis:
        """`Engine.analyse`."""
        call = functools.partial(
            self.engine.analyse, board.copy(), limit, exact_from=exact_from, evaluation=evaluation
        )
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
