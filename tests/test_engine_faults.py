"""What a user's machine does to an engine: paths of every kind, limits far
off, workers killed with their spare, damaged files under several workers,
the file kept within its bound, and Ctrl-C in a think keeping what it learnt."""

import errno
import glob
import os
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from positions import reached
from stored import stored_entry
from tool_runs import as_at_a_terminal

import kestomi
from kestomi import Board, Limit
from kestomi.aidata import main as aidata
from kestomi.datafile.format import HEADER_SIZE, read_header
from kestomi.engine import workers as workers_module


def entries(path):
    with open(path, "rb") as stream:
        return read_header(stream)[1]


def loads_whole(path):
    return aidata(["check", str(path)]) == 0


def root_depth(path, board=None):
    """The depth of the entry the file at `path` holds for `board` (the start)."""
    entry = stored_entry(path, board or Board())
    return None if entry is None else entry[2]


def test_a_bytes_path_is_a_path(tmp_path):
    path = tmp_path / "ai.bin"
    with kestomi.Engine(data=os.fsencode(path)) as engine:
        engine.play(Board(), Limit(depth=3))
    assert loads_whole(path) and entries(path) > 0
    with pytest.raises(TypeError, match="Engine: data must be a path"):
        kestomi.Engine(data=3)  # type: ignore[arg-type]


@pytest.mark.parametrize("seconds", [1e9, 1e300])
def test_a_time_limit_of_years_is_one_that_never_runs_out(seconds):
    with kestomi.Engine() as engine:
        assert engine.play(Board(), Limit(depth=3, time=seconds)).depth == 3
        assert engine.analyse(Board(), Limit(depth=2, time=seconds)).depth == 2


@pytest.mark.parametrize("with_spare", [False, True])
def test_an_idle_worker_killed_costs_no_call(with_spare):
    with kestomi.Engine() as engine:
        engine.play(Board(), Limit(depth=2))
        assert engine._crew.spare is not None
        killed = [engine._crew.workers[0].process]
        if with_spare:
            killed.append(engine._crew.spare.result())
        for process in killed:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()
        for depth in (2, 3):
            assert engine.play(Board(), Limit(depth=depth)).depth == depth
        assert engine._crew.workers[0].pid not in [p.pid for p in killed]


def test_few_processes_allowed_cost_the_spare_and_no_call(monkeypatch):
    # As under ulimit -u (which binds no root, so the limit is played here):
    # two processes of the engine at a time, so the spare never starts.
    launch = workers_module.Crew._launch
    alive: list[subprocess.Popen[bytes]] = []

    def limited(crew):
        alive[:] = [p for p in alive if p.poll() is None]
        if len(alive) >= 2:
            raise BlockingIOError(errno.EAGAIN, "Resource temporarily unavailable")
        alive.append(launch(crew))
        return alive[-1]

    monkeypatch.setattr(workers_module.Crew, "_launch", limited)
    alive += [subprocess.Popen([sys.executable, "-c", "input()"], stdin=subprocess.PIPE)] * 2
    with pytest.raises(kestomi.EngineError, match=r"could not be started: .*\(ulimit -u\)$"):
        kestomi.Engine()  # one line that says why, at once
    for process in alive:
        process.communicate(b"")
    with kestomi.Engine(workers=2) as engine:
        assert engine._crew.spare is not None
        with pytest.raises(BlockingIOError):
            engine._crew.spare.result()
        deep = reached(random.Random(4), 20)
        for _ in range(3):
            # Each call's last depth is cut off by its limit, which ends a worker.
            assert engine.play(deep, Limit(time=0.2)).depth >= 1
            assert engine.analyse(deep, Limit(depth=3)).depth == 3


def test_a_worker_killed_in_a_search_is_a_terminated_engine():
    with kestomi.Engine() as engine:
        engine.play(Board(), Limit(depth=2))
        pid = engine._crew.workers[0].pid
        timer = threading.Timer(0.5, os.kill, (pid, signal.SIGKILL))
        timer.start()
        with pytest.raises(kestomi.EngineTerminatedError, match="during a search"):
            engine.play(Board(), Limit(depth=40))
        timer.join()
        assert issubclass(kestomi.EngineTerminatedError, kestomi.EngineError)
        assert engine.play(Board(), Limit(depth=3)).depth == 3


@pytest.mark.parametrize("damage", [b"KSTMI\0\1cut in the keys", b"not an AI data file"])
def test_a_damaged_file_under_several_workers_is_kept_and_their_keys_agree(tmp_path, damage):
    path = tmp_path / "ai.bin"
    path.write_bytes(damage)
    board = reached(random.Random(3), 44)
    with pytest.warns(RuntimeWarning, match=r"moved to .*ai\.bin\.damaged-1"):
        with kestomi.Engine(workers=3, data=path) as engine:
            engine.analyse(board, Limit(depth=4))  # every worker searches and saves
    assert (tmp_path / "ai.bin.damaged-1").read_bytes() == damage
    assert loads_whole(path)
    # Each move's position searched by whichever worker took it, all under one set of keys.
    for move in board.legal_moves():
        after = board.copy()
        after.push(move)
        assert stored_entry(path, after) is not None


@pytest.mark.parametrize("workers", [1, 2])
def test_a_save_keeps_the_file_within_its_bound(tmp_path, workers):
    path, board = tmp_path / "ai.bin", reached(random.Random(9), 44)
    with kestomi.Engine(workers=workers, data=path, max_file_size=None) as engine:
        engine.analyse(board, Limit(depth=6))
    unbounded = os.path.getsize(path)
    bound = HEADER_SIZE + (unbounded - HEADER_SIZE) // 3
    os.unlink(path)
    with kestomi.Engine(workers=workers, data=path, max_file_size=bound) as engine:
        engine.analyse(board, Limit(depth=6))
    assert os.path.getsize(path) <= bound and loads_whole(path)
    assert entries(path) > 0


def test_ai_data_keeps_the_file_within_its_bound(tmp_path):
    path = tmp_path / "ai.bin"
    with kestomi.ai_data(path, max_file_size=None):
        Board().best_moves(6)
    unbounded = os.path.getsize(path)
    bound = HEADER_SIZE + (unbounded - HEADER_SIZE) // 2
    with kestomi.ai_data(path, max_file_size=bound) as data:
        assert data.max_file_size == bound
    assert os.path.getsize(path) <= bound and loads_whole(path)
    # The deepest entry of all, the start's, is among those kept.
    assert root_depth(path) == 6


THINKER = textwrap.dedent(
    """
    import sys, time
    import kestomi
    from kestomi import Board, Limit

    started = time.monotonic()
    report = lambda r: print(r.depth, round(time.monotonic() - started, 2), flush=True)
    # No bound: the save at the end is the worker's alone, without a merge.
    with kestomi.Engine(data=sys.argv[1], max_file_size=None) as engine:
        engine.play(Board(), Limit(depth=40), info=report)
    """
)


def test_ctrl_c_in_a_think_keeps_the_file_and_the_checkpointed_depths(tmp_path):
    path, scratch = tmp_path / "ai.bin", tmp_path / "scratch"
    scratch.mkdir()
    other = reached(random.Random(4), 40)
    with kestomi.Engine(data=path) as engine:
        engine.play(other, Limit(depth=5))  # what was saved before
    saved_before = entries(path)
    host = subprocess.Popen(
        [sys.executable, "-c", THINKER, str(path)],
        preexec_fn=as_at_a_terminal,
        stdout=subprocess.PIPE,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), TMPDIR=str(scratch)),
    )
    assert host.stdout is not None
    output = host.stdout
    reader = threading.Thread(target=output.read)
    reader.start()
    try:
        # The think's first checkpoint comes after a depth, two seconds in;
        # Ctrl-C once it is written. The worker searching then is killed, and
        # what it learnt since its checkpoint with it (on a busy machine the
        # first may hold depth 1 alone, with depths 2 to 9 done after it);
        # a later checkpoint, written meanwhile, holds more.
        while not (
            checkpoints := glob.glob(str(scratch / "kestomi-engine-*" / "checkpoint-0.bin"))
        ):
            assert host.poll() is None
            time.sleep(0.05)
        finished = root_depth(checkpoints[0])
        assert finished is not None and finished >= 1
        host.send_signal(signal.SIGINT)
        assert host.wait(timeout=240) != 0
    finally:
        host.kill()
        host.wait()
        reader.join()
        output.close()
    assert loads_whole(path)
    assert entries(path) > saved_before
    assert root_depth(path) >= finished
    assert root_depth(path, other) == 5


EXITING_HOST = textwrap.dedent(
    """
    import sys
    import kestomi
    from kestomi import Board, Limit

    try:
        with kestomi.Engine(data=sys.argv[1], save_on=sys.argv[2:]) as engine:
            engine.play(Board(), Limit(depth=5))
            print("played", flush=True)
            sys.stdin.readline()
    except KeyboardInterrupt:
        sys.exit(130)
    """
)


@pytest.mark.parametrize(
    "save_on, sent, status, saved",
    [
        (["SIGTERM", "SIGHUP"], [signal.SIGTERM], 130, True),
        (["SIGHUP"], [signal.SIGHUP], 130, True),
        ([], [signal.SIGTERM], -signal.SIGTERM, False),  # off by default
        ([], [signal.SIGINT], 130, True),
        ([], [signal.SIGINT, "saving at exit", signal.SIGINT], 130, False),
    ],
)
def test_a_host_saves_on_the_signals_it_asked_for_and_a_second_ctrl_c_quits_the_save(
    tmp_path, save_on, sent, status, saved
):
    path = tmp_path / "ai.bin"
    say_read, say_write = os.pipe()
    go_read, go_write = os.pipe()
    stopping = "saving at exit" in sent
    host = subprocess.Popen(
        [sys.executable, "-c", EXITING_HOST, str(path), *save_on],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        pass_fds=(say_write, go_read),
        preexec_fn=as_at_a_terminal,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path),
                 **({"KESTOMI_MOMENTS": f"{say_write}:{go_read}"} if stopping else {})),
    )  # fmt: skip
    os.close(say_write)
    os.close(go_read)
    try:
        assert host.stdout is not None and host.stdout.readline() == "played\n"
        for step in sent:
            if step == "saving at exit":  # the save has begun: a second Ctrl-C lands in it
                assert os.read(say_read, 100) == b"saving at exit\n"
            else:
                host.send_signal(step)
        _, err = host.communicate(timeout=60)
    finally:
        host.kill()
        host.wait()
        os.close(say_read)
        os.close(go_write)
    assert host.returncode == status
    lines = err.splitlines()
    if status == 130:  # no traceback: one line, and one more if the save was quit
        assert lines[0] == f"saving the AI data file {path}; Ctrl-C again to quit without saving it"
    assert lines[1:] == (
        [
            f"quit without saving: what the engine learnt since it started is not in {path}, "
            "which is as it was"
        ]
        if stopping
        else []
    )
    assert path.exists() == saved
    if saved:
        assert loads_whole(path) and entries(path) > 0


# A signal whose C handler runs in another thread (as one that lands just
# before the main thread's wait does) leaves the main thread in its system
# call, where Python cannot run the handler: the waits come back in spells.
SIGNALLED_WAIT = textwrap.dedent(
    """
    import os, signal, sys, threading
    import kestomi
    from kestomi import Board, Limit
    from kestomi.system import moments

    main = threading.main_thread()

    def waits_in(function):
        # In its system call, not waiting for the interpreter's lock.
        with open(f"/proc/self/task/{main.native_id}/wchan") as stream:
            wchan = stream.read()
        frame = sys._current_frames()[main.ident]
        return frame.f_code.co_name == function and wchan != "0" and "futex" not in wchan

    def interrupt_when_waiting_in(function):
        def run():
            while not waits_in(function):
                pass
            signal.pthread_kill(threading.get_ident(), signal.SIGINT)
        threading.Thread(target=run, daemon=True).start()

    try:
        if sys.argv[1] == "moment":
            say_read, say_write = os.pipe()
            go_read, go_write = os.pipe()
            os.environ["KESTOMI_MOMENTS"] = f"{say_write}:{go_read}"
            interrupt_when_waiting_in("reached")
            moments.reached("here")
        else:
            with kestomi.Engine(workers=1) as engine:
                interrupt_when_waiting_in("replies")
                engine.analyse(Board(), Limit(depth=60))
    except KeyboardInterrupt:
        sys.exit(130)
    """
)


@pytest.mark.parametrize("wait", ["moment", "engine"])
def test_ctrl_c_heard_in_another_thread_still_ends_the_main_threads_wait(wait):
    host = subprocess.Popen(
        [sys.executable, "-c", SIGNALLED_WAIT, wait], preexec_fn=as_at_a_terminal,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )  # fmt: skip
    try:
        assert host.wait(timeout=120) == 130
    finally:
        host.kill()
        host.wait()
