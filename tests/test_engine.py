"""The engine in worker processes: answers equal to the in-process search,
and searches that stop (stop(), a time limit, Ctrl-C, cancellation, a
killed worker) while the engine stays usable and the data file whole."""

import asyncio
import glob
import math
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

import _kestomi_rules
import kestomi
from kestomi import Board, Limit
from kestomi.aidata import main as aidata
from kestomi.datafile.format import read_header

# The workers start a Python each; on a loaded machine that takes a while.
SLACK = 0.5
DEEP = Limit(depth=40)  # from the opening, far beyond any time a test has


def child_pids(parent=None):
    """The processes `parent` (this one) started, the engines' workers among them."""
    pids: set[int] = set()
    for children in glob.glob(f"/proc/{parent or os.getpid()}/task/*/children"):
        with open(children) as listing:
            pids.update(int(pid) for pid in listing.read().split())
    return pids


def worker_pids(engine):
    return [worker.pid for worker in engine._crew.workers]


def resident(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmRSS"))


def in_process(board, depth):
    """The package's search here, with the table off (the test's keys are zero)."""
    return tuple(board.solve() if depth < 0 else board.best_moves(depth))


def entries(path):
    with open(path, "rb") as stream:
        return read_header(stream)[1]


def loads_whole(path):
    return aidata(["check", str(path)]) == 0


@pytest.fixture(scope="module")
def engine():
    with kestomi.Engine(workers=2) as engine:
        yield engine


def boards():
    rng = random.Random(7)
    return [Board(), *(reached(rng, empties) for empties in (50, 40, 30, 12))]


@pytest.mark.parametrize(
    "arguments, error",
    [
        ({}, TypeError),
        ({"depth": 0}, ValueError),
        ({"depth": 61}, ValueError),
        ({"depth": 2.0}, TypeError),
        ({"depth": True}, TypeError),
        ({"time": 0}, ValueError),
        ({"time": -1.0}, ValueError),
        ({"time": math.nan}, ValueError),
        ({"time": math.inf}, ValueError),
        ({"time": "1"}, TypeError),
    ],
)
def test_limit_refuses_what_is_no_limit(arguments, error):
    with pytest.raises(error, match="Limit"):
        Limit(**arguments)


@pytest.mark.parametrize(
    "arguments, error",
    [({"workers": 0}, ValueError), ({"workers": 1.5}, TypeError), ({"max_memory": 0}, ValueError)],
)
def test_engine_refuses_bad_options(arguments, error):
    with pytest.raises(error, match="Engine"):
        kestomi.Engine(**arguments)


def test_a_host_that_found_the_package_by_its_own_path_gives_it_to_its_workers():
    # No PYTHONPATH: the host puts the module's and the package's places on
    # sys.path itself, as a script run from a checkout does.
    places = [os.path.dirname(_kestomi_rules.__file__), os.path.dirname(kestomi.__path__[0])]
    program = (
        f"import sys; sys.path[:0] = {places!r}\n"
        "import kestomi\n"
        "with kestomi.Engine() as engine:\n"
        "    print(engine.play(kestomi.Board(), kestomi.Limit(depth=2)).depth)\n"
    )
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run(
        [sys.executable, "-c", program], env=env, capture_output=True, text=True, timeout=60
    )
    assert (done.returncode, done.stdout) == (0, "2\n"), done.stderr


@pytest.mark.parametrize("workers", [9, 257, 10**9])
def test_engines_refuse_more_workers_than_the_usable_cores_allow(monkeypatch, workers):
    monkeypatch.setattr(os, "process_cpu_count", lambda: 2)  # as under taskset -c 0,1
    allowed = r"workers must be from 1 to 8 \(4 for each of the 2 cores this process may use\)"
    for make in (kestomi.Engine, kestomi.AsyncEngine):
        with pytest.raises(ValueError, match=allowed):
            make(workers=workers)


@pytest.mark.parametrize("depth", [1, 2, 5])
def test_answers_equal_the_in_process_search_with_the_table_off(engine, depth):
    for board in boards():
        seen: list[kestomi.PlayResult] = []
        result = engine.play(board, Limit(depth=depth), info=seen.append)
        assert (result.moves, result.score) == in_process(board, depth)
        assert result.depth == depth == seen[-1].depth
        assert [answer.depth for answer in seen] == list(range(1, depth + 1))
        analysis = engine.analyse(board, Limit(depth=depth))
        assert list(analysis.items()) == list(board.move_values(depth).items())
        assert analysis.depth == depth


def test_a_search_stops_at_the_end_of_the_game(engine):
    board = reached(random.Random(3), 6)
    result = engine.play(board, Limit(depth=30))
    assert result.depth == 6
    assert (result.moves, result.score) == in_process(board, -1)


@pytest.mark.parametrize(
    "text, discs",
    [
        ("X" * 63 + "O O", 62),  # the game is over
        ("X" * 62 + "O- O", 64),  # white must pass; black's h8 fills the board
        # White must pass; black's f8 wipes white out with e8 still empty,
        # which counts for black.
        ("X" * 60 + "--OX O", 64),
    ],
)
def test_a_side_without_a_move_is_answered_with_no_moves(engine, text, discs):
    board = Board.from_string(text)
    result = engine.play(board, Limit(depth=3))
    assert (result.moves, result.score) == ([], kestomi.Score.from_discs(discs))
    assert (result.moves, result.score) == in_process(board, 3)
    analysis = engine.analyse(board, Limit(depth=3))
    assert analysis == {} and analysis.depth >= 1


def test_calls_refuse_what_is_not_a_board_or_a_limit(engine):
    with pytest.raises(TypeError, match="Board"):
        engine.play(Board().cells, Limit(depth=1))
    with pytest.raises(TypeError, match="Limit"):
        engine.analyse(Board(), 3)


def assert_usable(engine, board=None, table=False):
    """The engine answers a search; as the in-process search does, unless
    its workers have a table, whose deeper entries answer shallower searches."""
    board = board or reached(random.Random(5), 40)
    result = engine.play(board, Limit(depth=4))
    assert result.depth == 4
    if table:
        assert result.moves and set(result.moves) <= set(board.legal_moves())
    else:
        assert (result.moves, result.score) == in_process(board, 4)


def test_stop_from_another_thread_returns_the_deepest_answer(engine):
    stopped = []

    def stop():
        stopped.append(time.monotonic())
        engine.stop()

    timer = threading.Timer(0.5, stop)
    timer.start()
    result = engine.play(Board(), DEEP)
    returned = time.monotonic()
    assert returned - stopped[0] < 0.2 + SLACK
    assert 1 <= result.depth < 40
    assert (result.moves, result.score) == in_process(Board(), result.depth)
    assert_usable(engine)


@pytest.mark.parametrize("call", ["play", "analyse"])
def test_a_time_limit_is_a_hard_bound(engine, call):
    started = time.monotonic()
    result = getattr(engine, call)(Board(), Limit(depth=40, time=0.5))
    took = time.monotonic() - started
    assert result.elapsed <= took < 0.5 + 0.1 + SLACK
    assert 1 <= result.depth < 40
    assert_usable(engine)


def test_stop_before_the_first_answer_still_gives_depth_one(engine):
    engine.stop()  # no call runs: nothing happens
    result = engine.play(Board(), Limit(time=1e-6))
    assert result.depth == 1
    assert (result.moves, result.score) == in_process(Board(), 1)


def test_cancelling_the_awaiting_task_stops_the_search():
    async def main():
        async with kestomi.AsyncEngine(workers=1) as engine:
            seen: list[kestomi.PlayResult] = []
            answered = asyncio.Event()

            def report(result):
                seen.append(result)
                answered.set()

            task = asyncio.create_task(engine.play(Board(), DEEP, info=report))
            await asyncio.wait_for(answered.wait(), 60)  # the answers come to the loop's thread
            await asyncio.sleep(0.5)
            cancelled = time.monotonic()
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
            took = time.monotonic() - cancelled
            assert seen[0].depth == 1
            board = reached(random.Random(5), 40)
            result = await engine.play(board, Limit(depth=4))
            analysis = await engine.analyse(board, Limit(depth=3))
            return took, result, board, analysis

    took, result, board, analysis = asyncio.run(main())
    assert took < 0.2 + SLACK
    assert (result.moves, result.score) == in_process(board, 4)
    assert dict(analysis) == board.move_values(3)


def test_a_killed_worker_is_an_engine_error_and_the_file_stays_whole(tmp_path):
    path = tmp_path / "ai.bin"
    with kestomi.Engine(data=path) as engine:
        engine.play(Board(), Limit(depth=6))
        engine.save()
        saved = path.read_bytes()
        (worker,) = worker_pids(engine)
        threading.Timer(0.5, os.kill, (worker, signal.SIGKILL)).start()
        with pytest.raises(
            kestomi.EngineError,
            match=rf"worker 0 \(pid {worker}\) was killed by SIGKILL during a search",
        ):
            engine.play(Board(), DEEP)
        assert path.read_bytes() == saved
        assert_usable(engine, table=True)
        assert worker not in child_pids()
    assert loads_whole(path) and entries(path) > 0


def test_leaving_the_block_by_an_exception_saves(tmp_path):
    path, others = tmp_path / "ai.bin", child_pids()
    with pytest.raises(LookupError):
        with kestomi.Engine(data=path) as engine:
            engine.play(Board(), Limit(depth=5))
            raise LookupError("the host fails")
    assert loads_whole(path) and entries(path) > 0
    assert child_pids() <= others  # its processes are gone
    # The next engine starts on what was saved, and saves it again.
    with kestomi.Engine(data=path) as engine:
        pass
    assert entries(path) > 0


HOST = textwrap.dedent(
    """
    import sys, time
    import kestomi
    from kestomi import Board, Limit

    with kestomi.Engine(data=sys.argv[1]) as engine:
        print("searching", flush=True)
        try:
            engine.play(Board(), Limit(depth=40))
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        print(engine.play(Board(), Limit(depth=3)).depth, flush=True)
        engine.save()  # in the middle of the block too
        try:
            engine.play(Board(), Limit(depth=40))
        finally:
            print("saving", flush=True)
    """
)


def start_host(path):
    """HOST on the AI data file `path`, once it has begun its deep search."""
    host = subprocess.Popen(
        [sys.executable, "-c", HOST, str(path)],
        preexec_fn=as_at_a_terminal,
        stdout=subprocess.PIPE,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )
    assert host.stdout is not None
    assert host.stdout.readline() == "searching\n"
    return host, host.stdout


def test_ctrl_c_in_a_host_stops_the_search_and_saves(tmp_path):
    path = tmp_path / "ai.bin"
    host, output = start_host(path)
    try:
        time.sleep(1.0)
        interrupted = time.monotonic()
        host.send_signal(signal.SIGINT)
        assert output.readline() == "interrupted\n"
        assert time.monotonic() - interrupted < 0.5 + SLACK
        assert output.readline() == "3\n"
        time.sleep(0.5)
        host.send_signal(signal.SIGINT)  # now through to the block, which saves
        assert output.readline() == "saving\n"
        assert host.wait(timeout=30) != 0
    finally:
        host.kill()
        host.wait()
        output.close()
    assert loads_whole(path) and entries(path) > 0


@pytest.mark.parametrize(
    "workers, max_memory, max_file_size",
    [
        (1, 8 << 20, None),  # the memory bound sizes the table
        (2, 16 << 20, None),  # shared among the workers
        (1, None, 200_000),  # the file's bound sizes it, by what it saves to
        (2, None, 200_000),  # each worker's, and their merge at the save
    ],
)
def test_the_workers_tables_keep_to_the_memory_and_the_files_bound(
    tmp_path, workers, max_memory, max_file_size
):
    path, board = tmp_path / "ai.bin", reached(random.Random(11), 44)
    with kestomi.Engine() as bare:  # a worker with no table at all
        bare.play(board, Limit(depth=1))
        (alone,) = [resident(pid) for pid in worker_pids(bare)]
    engine = kestomi.Engine(
        workers=workers, data=path, max_memory=max_memory, max_file_size=max_file_size
    )
    with engine:
        # Stores far more than either bound holds.
        engine.analyse(board, Limit(depth=10))
        tables = [resident(pid) - alone for pid in worker_pids(engine)]
    # A table of its share, and some megabytes of the search's own (the
    # sanitizer build's shadow memory takes 7 more); the module's default
    # table, unsized, would take 64 MiB.
    share = max_memory // workers if max_memory else (max_file_size - 1051) // 99 * 64
    assert max(tables) <= share + (16 << 20), tables
    assert loads_whole(path)
    if max_file_size is not None:
        assert os.path.getsize(path) <= max_file_size
        assert entries(path) > 0.9 * (max_file_size - 1051) // 33  # full, not cut short


def test_a_save_of_several_workers_keeps_each_key_at_its_deepest(tmp_path):
    path, board = tmp_path / "ai.bin", reached(random.Random(5), 40)
    with kestomi.Engine(workers=2, data=path) as engine:
        # The moves go to both workers, each time as it comes: a position
        # searched 2 plies by one worker may be searched 5 by the other.
        engine.analyse(board, Limit(depth=3))
        engine.analyse(board, Limit(depth=6))
    for move in board.legal_moves():
        board.push(move)
        entry = stored_entry(path, board)
        board.pop()
        assert entry is not None and entry[2] == 5


def readme_engine_example():
    with open(os.path.join(os.path.dirname(__file__), "..", "README.md")) as f:
        section = f.read().split("## An engine with time limits\n")[1]
    return section.split("```python\n")[1].split("```")[0]


def test_the_readme_engine_example_runs_and_keeps_its_data(tmp_path):
    (tmp_path / "example.py").write_text(readme_engine_example())
    for _ in range(2):  # the second run loads what the first saved, with no warning
        done = subprocess.run(
            [sys.executable, "-W", "error", "example.py"],
            cwd=tmp_path,
            capture_output=True,
            text=True,
            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        )
        assert done.returncode == 0 and done.stderr == "", done.stderr
        first, second = done.stdout.splitlines()
        assert first.startswith("[(") and second.endswith("} 8")
    assert loads_whole(tmp_path / "kestomi-ai.bin") and entries(tmp_path / "kestomi-ai.bin") > 0


def test_ctrl_c_in_the_readme_engine_example_saves_says_so_and_ends_with_130(tmp_path):
    # The analysis made deep enough to be under way when Ctrl-C comes.
    example = readme_engine_example()
    assert "Limit(depth=8)" in example
    (tmp_path / "example.py").write_text(example.replace("Limit(depth=8)", "Limit(depth=40)"))
    host = subprocess.Popen(
        [sys.executable, "example.py"],
        cwd=tmp_path,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), PYTHONUNBUFFERED="1"),
        preexec_fn=as_at_a_terminal,
    )
    try:
        assert host.stdout is not None and host.stdout.readline().startswith("[(")
        host.send_signal(signal.SIGINT)
        _, err = host.communicate(timeout=300)
    finally:
        host.kill()
    assert host.returncode == 130
    assert err.startswith("saving the AI data file") and "Traceback" not in err, err
    assert loads_whole(tmp_path / "kestomi-ai.bin") and entries(tmp_path / "kestomi-ai.bin") > 0


def alive(pid):
    """Whether the process runs (a zombie waiting for its parent does not)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_the_workers_end_with_a_host_that_is_killed(tmp_path):
    host, output = start_host(tmp_path / "ai.bin")
    try:
        # Deep enough in that the depth in progress takes seconds: a worker
        # that outlived the host would go on until it ends.
        time.sleep(2.0)
        workers = child_pids(host.pid)
        assert workers  # the worker searching, and the spare
    finally:
        host.kill()
        host.wait()
        output.close()
    deadline = time.monotonic() + 1.0
    while any(map(alive, workers)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not any(map(alive, workers))


def test_close_from_another_thread_stops_the_call_first():
    engine, answers = kestomi.Engine(), list[kestomi.PlayResult]()
    thread = threading.Thread(target=lambda: answers.append(engine.play(Board(), DEEP)))
    thread.start()
    time.sleep(0.5)
    engine.close()
    thread.join(timeout=5)
    assert answers and answers[0].depth >= 1  # an answer, not an EngineError
    with pytest.raises(RuntimeError, match="closed"):
        engine.play(Board(), Limit(depth=1))


def test_a_damaged_data_file_is_moved_aside_and_an_unwritable_path_refused(tmp_path):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"not an AI data file")
    with pytest.warns(RuntimeWarning, match=r"moved to .*ai\.bin\.damaged-1"):
        with kestomi.Engine(data=path) as engine:
            engine.play(Board(), Limit(depth=3))
    assert (tmp_path / "ai.bin.damaged-1").read_bytes() == b"not an AI data file"
    assert loads_whole(path)
    with pytest.raises(FileNotFoundError, match="does not exist"):
        kestomi.Engine(data=tmp_path / "missing" / "ai.bin")


def test_a_killed_worker_is_replaced_by_one_that_knows_its_earlier_calls(tmp_path):
    path = tmp_path / "ai.bin"
    with kestomi.Engine(data=path) as engine:
        engine.play(Board(), Limit(depth=7))
        threading.Timer(0.5, engine.stop).start()
        engine.play(reached(random.Random(5), 40), DEEP)  # stopped: its worker is killed
    entry = stored_entry(path, Board())
    assert entry is not None and entry[2] == 7


def test_a_save_that_fails_is_an_oserror_and_the_engine_goes_on(tmp_path):
    folder = tmp_path / "games"
    folder.mkdir()
    with kestomi.Engine(data=folder / "ai.bin") as engine:
        engine.play(Board(), Limit(depth=3))
        folder.rmdir()
        with pytest.raises(FileNotFoundError):
            engine.save()
        assert_usable(engine, table=True)
        folder.mkdir()  # so that leaving the block saves
    assert loads_whole(folder / "ai.bin")
