"""Orderings of the engine and its workers, played out by a scripted worker:
the test reads each request the engine sends and answers it (or dies) when
the script says, so that no ordering depends on a timer."""

import errno
import os
import queue
import threading

import pytest

import kestomi
from kestomi import Board, Limit
from kestomi.engine import protocol
from kestomi.engine import table_life as _table_life
from kestomi.engine import workers as _workers
from kestomi.engine.service import Engine
from kestomi.engine.workers import Crew


class ScriptedWorker:
    """Stands in for a worker process: the engine writes to `stdin` and reads
    `stdout`; the test takes the requests with `request()` and answers with
    `reply()` or `die()`."""

    def __init__(self, number: int) -> None:
        requests_read, requests_written = os.pipe()
        replies_read, self._replies = os.pipe()
        self.stdin = open(requests_written, "wb", buffering=0)
        self.stdout = open(replies_read, "rb", buffering=0)
        self._requests = open(requests_read, "rb")
        self.pid = 1_000_000 + number  # never a live process: only named in messages
        self.returncode: int | None = None

    def request(self) -> protocol.Request:
        return protocol.decode_request(self._requests.readline())

    def reply(self, reply: protocol.Reply) -> None:
        os.write(self._replies, protocol.encode_reply(reply))

    def die(self) -> None:
        """As SIGKILL does: the pipe to the engine closes."""
        if self.returncode is None:
            self.returncode = -9
            os.close(self._replies)

    kill = die

    def close(self) -> None:
        """Closes what the engine has not: the test's ends, and the engine's
        of a worker it never reaped."""
        self.die()
        for stream in (self._requests, self.stdin, self.stdout):
            stream.close()

    def poll(self) -> int | None:
        return self.returncode

    def wait(self, timeout: float | None = None) -> int:
        assert self.returncode is not None, "the engine waits for a worker it has not ended"
        return self.returncode


@pytest.fixture
def scripted(monkeypatch):
    """The scripted workers in the order the engine starts them."""
    started: queue.SimpleQueue[ScriptedWorker] = queue.SimpleQueue()
    every: list[ScriptedWorker] = []

    def launch(self):
        worker = ScriptedWorker(len(every))
        every.append(worker)
        started.put(worker)
        return worker

    monkeypatch.setattr(Crew, "_launch", launch)
    yield lambda: started.get(timeout=30)
    for worker in every:
        worker.close()


def found(request, value=1.0):
    assert isinstance(request, protocol.Search)
    return protocol.Found([2 * 8 + 3], value, False, 0.001)  # d3


def in_thread(call):
    """Runs `call` in a thread; the result (or error) comes from `.get()`."""
    out: queue.SimpleQueue = queue.SimpleQueue()

    def run():
        try:
            out.put((call(), None))
        except BaseException as error:
            out.put((None, error))

    threading.Thread(target=run, daemon=True).start()
    return out


def get(out):
    value, error = out.get(timeout=30)
    if error is not None:
        raise error
    return value


# The table of each worker of an engine with all the memory it asks for: what
# saves within the file's default bound.
TABLE = _table_life.table_bytes(1 << 40, 1, kestomi.DEFAULT_MAX_FILE_SIZE)


def loads(path):
    """The request that has a new worker load `path` into its table."""
    return protocol.Init(str(path), TABLE)


def open_engine(scripted, path):
    """An engine on `path` (which exists), its first worker having loaded it."""
    pending = in_thread(lambda: Engine(data=path, max_memory=1 << 40))
    first = scripted()
    assert first.request() == loads(path)
    first.reply(protocol.Loaded("loaded", None))
    return get(pending), first


def test_a_stop_during_a_checkpoint_lets_it_finish_and_the_new_worker_loads_it(
    scripted, tmp_path, monkeypatch
):
    monkeypatch.setattr(_table_life, "CHECKPOINT_EVERY", 0.0)  # as in a long call
    monkeypatch.setattr(_workers, "SHALLOW", 0)  # depth 2 as a deep search
    path = tmp_path / "ai.bin"
    path.write_bytes(b"")  # only named: the scripted workers read no files
    engine, first = open_engine(scripted, path)
    call = in_thread(lambda: engine.play(Board(), Limit(depth=5)))
    first.reply(found(first.request()))  # depth 1
    checkpoint = first.request()
    assert isinstance(checkpoint, protocol.Save) and checkpoint.path.endswith("checkpoint-0.bin")
    assert first.request().depth == 2
    engine.stop()  # the checkpoint ahead of the search is still being written
    open(checkpoint.path, "wb").close()
    first.reply(protocol.Saved())
    assert get(call).depth == 1
    replacement = scripted()
    assert first.returncode == -9  # the search was abandoned by ending its worker
    assert replacement.request() == loads(checkpoint.path)
    replacement.reply(protocol.Loaded("loaded", None))
    engine.close()


def test_a_timed_depth_that_may_not_end_in_time_is_preceded_by_a_checkpoint(
    scripted, tmp_path, monkeypatch
):
    """What the depths before learnt outlives a depth cut off at the time
    limit, however short the call: the new worker starts from it."""
    monkeypatch.setattr(_workers, "SHALLOW", 0)  # depth 2 as a deep search
    path = tmp_path / "ai.bin"
    path.write_bytes(b"")
    engine, first = open_engine(scripted, path)
    call = in_thread(lambda: engine.play(Board(), Limit(time=60.0)))
    # Depth 1 took 10 s: depth 2 is predicted to fit the minute, but only just.
    first.reply(found(first.request())._replace(seconds=10.0))
    checkpoint = first.request()
    assert isinstance(checkpoint, protocol.Save) and checkpoint.path.endswith("checkpoint-0.bin")
    open(checkpoint.path, "wb").close()
    first.reply(protocol.Saved())
    assert first.request().depth == 2
    engine.stop()  # as the time limit would
    assert get(call).depth == 1
    replacement = scripted()
    assert replacement.request() == loads(checkpoint.path)
    replacement.reply(protocol.Loaded("loaded", None))
    engine.close()


def test_a_kill_after_a_save_gives_a_new_worker_on_the_saved_file(scripted, tmp_path):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"")
    engine, first = open_engine(scripted, path)
    call = in_thread(lambda: engine.play(Board(), Limit(depth=1)))
    first.reply(found(first.request()))
    assert isinstance(first.request(), protocol.Save)  # the call's checkpoint
    get(call)
    first.reply(protocol.Saved())
    saving = in_thread(engine.save)
    assert first.request() == protocol.Save(str(path))
    first.reply(protocol.Saved())
    get(saving)
    first.die()  # idle: the next call gets a new worker, and no error
    call = in_thread(lambda: engine.play(Board(), Limit(depth=1)))
    replacement = scripted()
    # Not the checkpoint, which the save made old: the file as saved.
    assert replacement.request() == loads(path)
    replacement.reply(protocol.Loaded("loaded", None))
    replacement.reply(found(replacement.request(), value=2.0))
    assert get(call).value == 2.0
    engine.close()


def test_a_reply_to_what_was_not_asked_replaces_the_worker(scripted, tmp_path):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"")
    engine, first = open_engine(scripted, path)
    call = in_thread(lambda: engine.play(Board(), Limit(depth=1)))
    first.request()
    first.reply(protocol.Saved())  # a search answered as a save
    with pytest.raises(kestomi.EngineError, match="answered a search 1 plies deep with") as raised:
        get(call)
    assert not isinstance(raised.value, kestomi.EngineTerminatedError)
    assert first.returncode == -9
    engine.close()


def test_a_stop_between_calls_does_not_reach_the_next_call(scripted, tmp_path):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"")
    engine, first = open_engine(scripted, path)
    engine.stop()  # nothing runs: the next call starts clean
    call = in_thread(lambda: engine.play(Board(), Limit(depth=1)))
    request = first.request()
    # The wake-up is drained, or every wait of the call would return at once.
    with pytest.raises(BlockingIOError):
        os.read(engine._wake_read, 1)
    first.reply(found(request))
    assert get(call).depth == 1
    assert first.returncode is None  # nothing was abandoned
    engine.close()


def test_a_worker_still_loading_is_passed_over_while_another_can_search(scripted, tmp_path):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"")
    pending = in_thread(lambda: Engine(workers=2, data=path, max_memory=1 << 40))
    first = scripted()
    assert first.request() == loads(path)
    first.reply(protocol.Loaded("loaded", None))
    engine = get(pending)
    second = scripted()
    assert second.request() == loads(path)  # and it goes on loading
    # Every position of the call goes to the worker that is ready.
    call = in_thread(lambda: engine.analyse(Board(), Limit(depth=2)))
    for _ in range(2 * 4):  # depths 0 and 1 of the four moves' positions
        first.reply(found(first.request()))
    assert get(call).depth == 2
    second.reply(protocol.Loaded("loaded", None))
    engine.close()


def cut_off(engine, first, scripted, path):
    """A timed call whose depth-2 search is cut off, as a deep one (SHALLOW
    0); the worker that replaces the one killed for it, its load asked for
    and not yet answered."""
    call = in_thread(lambda: engine.play(Board(), Limit(time=3600.0)))
    first.reply(found(first.request()))
    assert first.request().depth == 2
    engine.stop()  # as a time limit does
    assert get(call).depth == 1
    replacement = scripted()
    assert first.returncode == -9
    assert replacement.request() == loads(path)
    return replacement


def answer_depths(worker, depths, value):
    for depth in depths:
        request = worker.request()
        assert request.depth == depth
        worker.reply(found(request, value))


def test_a_timed_call_is_searched_by_the_stand_in_while_the_replacement_loads(
    scripted, tmp_path, monkeypatch
):
    monkeypatch.setattr(_workers, "SHALLOW", 0)
    path = tmp_path / "ai.bin"
    path.write_bytes(b"")
    engine, first = open_engine(scripted, path)
    replacement = cut_off(engine, first, scripted, path)
    # The spare searches at once, with no table to load.
    call = in_thread(lambda: engine.play(Board(), Limit(depth=2, time=3600.0)))
    stand_in = scripted()
    answer_depths(stand_in, [1, 2], value=3.0)
    result = get(call)
    assert (result.value, result.depth) == (3.0, 2)
    assert stand_in.returncode is None  # kept while the replacement still loads
    replacement.reply(protocol.Loaded("loaded", None))
    call = in_thread(lambda: engine.play(Board(), Limit(depth=1, time=3600.0)))
    answer_depths(replacement, [1], value=4.0)
    assert get(call).value == 4.0
    assert stand_in.returncode == -9  # let go once the workers are ready
    engine.close()


def test_the_engine_is_made_before_its_file_loads_and_a_timed_call_meanwhile_goes_to_the_stand_in(
    scripted, tmp_path
):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"")
    engine = Engine(data=path, max_memory=1 << 40)  # no worker has answered anything
    first = scripted()
    assert first.request() == loads(path)
    call = in_thread(lambda: engine.play(Board(), Limit(depth=1, time=3600.0)))
    stand_in = scripted()  # the spare, searching without a table
    answer_depths(stand_in, [1], value=3.0)
    assert get(call).value == 3.0
    first.reply(protocol.Loaded("loaded", None))
    call = in_thread(lambda: engine.play(Board(), Limit(depth=1)))
    answer_depths(first, [1], value=4.0)
    assert get(call).value == 4.0
    engine.close()


def test_a_shallow_search_cut_off_keeps_its_worker_and_its_late_answer_is_dropped(
    scripted, tmp_path
):
    # A worker still starting on a busy machine would otherwise be killed at
    # every timed move, and its replacement at the next.
    path = tmp_path / "ai.bin"
    path.write_bytes(b"")
    engine, first = open_engine(scripted, path)
    call = in_thread(lambda: engine.play(Board(), Limit(time=3600.0)))
    first.reply(found(first.request()))
    late = first.request()
    assert late.depth == 2
    engine.stop()  # as a time limit does
    assert get(call).depth == 1
    assert first.returncode is None  # kept
    call = in_thread(lambda: engine.play(Board(), Limit(depth=1)))
    first.reply(found(late, value=9.0))  # the stopped search's answer, for no call
    first.reply(found(first.request(), value=5.0))
    assert get(call).value == 5.0
    engine.close()


def test_a_call_without_a_time_limit_waits_for_the_replacement_to_load(
    scripted, tmp_path, monkeypatch
):
    monkeypatch.setattr(_workers, "SHALLOW", 0)
    path = tmp_path / "ai.bin"
    path.write_bytes(b"")
    engine, first = open_engine(scripted, path)
    replacement = cut_off(engine, first, scripted, path)
    call = in_thread(lambda: engine.play(Board(), Limit(depth=2)))
    replacement.reply(protocol.Loaded("loaded", None))
    answer_depths(replacement, [1, 2], value=3.0)  # its table is worth the wait
    assert get(call).value == 3.0
    engine.close()


def test_a_checkpoint_that_cannot_be_written_fails_no_call(scripted, tmp_path):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"")
    engine, first = open_engine(scripted, path)
    call = in_thread(lambda: engine.play(Board(), Limit(depth=1)))
    first.reply(found(first.request()))
    checkpoint = first.request()
    assert isinstance(checkpoint, protocol.Save) and checkpoint.path.endswith("checkpoint-0.bin")
    get(call)
    full = OSError(errno.EFBIG, "File too large", checkpoint.path)
    os.write(first._replies, protocol.encode_failure(full))
    call = in_thread(lambda: engine.play(Board(), Limit(depth=1)))
    first.reply(found(first.request(), value=2.0))
    assert get(call).value == 2.0
    first.die()
    call = in_thread(lambda: engine.play(Board(), Limit(depth=1)))
    replacement = scripted()
    assert replacement.request() == loads(path)  # no checkpoint was written
    replacement.reply(protocol.Loaded("loaded", None))
    replacement.reply(found(replacement.request(), value=3.0))
    assert get(call).value == 3.0
    engine.close()
