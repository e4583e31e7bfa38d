"""What a user's machine does to an engine: paths of every kind, limits far
off, workers killed with their spare, damaged files under several workers,
the file kept within its bound, and Ctrl-C in a think keeping what it learnt."""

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


def test_a_worker_killed_with_its_spare_costs_one_call_at_most():
    with kestomi.Engine() as engine:
        engine.play(Board(), Limit(depth=2))
        assert engine._crew.spare is not None
        worker, spare = engine._crew.workers[0].process, engine._crew.spare.result()
        for process in (worker, spare):
            os.kill(process.pid, signal.SIGKILL)
            process.wait()
        with pytest.raises(kestomi.EngineTerminatedError, match="killed by SIGKILL between calls"):
            engine.play(Board(), Limit(depth=2))
        for _ in range(2):
            assert engine.play(Board(), Limit(depth=3)).depth == 3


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


def test_ctrl_c_in_a_think_keeps_the_file_and_the_finished_depths(tmp_path):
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
    output, depths = host.stdout, list[int]()
    reader = threading.Thread(target=lambda: depths.extend(int(ln.split()[0]) for ln in output))
    reader.start()
    try:
        # The think's first checkpoint comes after a depth, two seconds in;
        # Ctrl-C once it is written. The depth after it may have been
        # reported by then, but its search waited behind the checkpoint.
        while not glob.glob(str(scratch / "kestomi-engine-*" / "checkpoint-0.bin")):
            assert host.poll() is None
            time.sleep(0.05)
        finished = max(depths, default=1) - 1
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
