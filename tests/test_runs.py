"""The runner of the review and self-play tools: each result handed on once
however often a job runs, the end of a run whatever ends it, parts
directories that the next run removes when their run died, one review per
OUT, and a full disk told in one line."""

import ast
import concurrent.futures
import contextlib
import io
import os
import pathlib
import pickle
import resource
import signal
import subprocess
import sys
import tempfile

import pytest
from test_analyse import SHORT_GAME, by_move, random_transcript
from tool_runs import (
    as_at_a_terminal,
    kill_session,
    moves_of,
    read_lines,
    run,
    run_until,
    start,
    status_of,
    wait_for_lines,
)

from kestomi import aidata, analyse, selfplay
from kestomi.datafile.format import HEADER_SIZE
from kestomi.engine.table_life import table_bytes
from kestomi.runs import parts as _parts
from kestomi.runs import pool as _pool
from kestomi.runs import runner as _runs


class ScriptedBackend:
    """Runs each job's script of events: ("emit", index) hands on the job's
    result `index`, ("done",) completes its future with all its results."""

    def __init__(self, scripts, fail=None):
        self.scripts = scripts
        self.fail = fail
        self.calls = []

    def start(self, emit):
        self.emit = emit
        self.calls.append("start")

    def submit(self, number, job):
        future: concurrent.futures.Future[list[str]] = concurrent.futures.Future()
        results = list(job.function(None, *job.args))
        for event in self.scripts[number]:
            if event[0] == "emit":
                self.emit(number, event[1], results[event[1]])
        if self.fail is not None and number == self.fail[0]:
            future.set_exception(self.fail[1])
        else:
            future.set_result(results)
        return future

    def stop(self):
        self.calls.append("stop")

    def finish(self):
        self.calls.append("finish")
        return []

    def saved(self):
        return []

    def parts_path(self):
        return None

    def lost(self, error):
        return None

    def close(self, keep_parts=False):
        self.calls.append("close")


def letters(searcher, word):
    yield from word


@pytest.mark.parametrize(
    "script",
    [
        [("emit", 0), ("emit", 1), ("emit", 2)],  # each result as it comes
        [],  # all at the end, as a cluster may bring them
        [("emit", 0), ("emit", 1), ("emit", 0), ("emit", 1), ("emit", 2)],  # a job run again
        [("emit", 2), ("emit", 0)],  # one early: the end brings it in its place
    ],
)
def test_each_result_of_a_job_is_handed_on_once_in_order(script):
    backend = ScriptedBackend([script, script])
    got = []
    jobs = [_runs.Job("a", letters, ("xyz",)), _runs.Job("b", letters, ("uvw",))]
    _runs.Runner(backend, None, None).run(jobs, lambda key, result: got.append((key, result)))
    assert [r for k, r in got if k == "a"] == list("xyz")
    assert [r for k, r in got if k == "b"] == list("uvw")
    assert backend.calls == ["start", "finish", "close"]


@pytest.mark.parametrize(
    "fail, on_result",
    [
        ((1, ValueError("a job's error")), lambda key, result: None),
        (None, lambda key, result: (_ for _ in ()).throw(KeyboardInterrupt)),
    ],
)
def test_a_run_ended_by_an_error_or_ctrl_c_stops_finishes_and_closes(fail, on_result):
    backend = ScriptedBackend([[("emit", 0)], []], fail=fail)
    jobs = [_runs.Job(0, letters, ("ab",)), _runs.Job(1, letters, ("cd",))]
    with pytest.raises((ValueError, KeyboardInterrupt)):
        _runs.Runner(backend, None, None).run(jobs, on_result)
    assert backend.calls == ["start", "stop", "finish", "close"]


@pytest.mark.parametrize(
    "engines, memory, max_file_size, table",
    [
        (2, 24 << 30, None, 3 << 30),  # a quarter of the machine, shared
        (2, 24 << 30, 64 << 20, 43382784),  # no more than saves within the bound
        (8, 1 << 30, 64 << 20, 32 << 20),  # the machine's quarter is the smaller
        (2, 24 << 30, 1100, 64),  # a bound below one bucket's save still leaves one
    ],
)
def test_a_pools_engines_share_the_machine_and_keep_to_their_files_bound(
    engines, memory, max_file_size, table
):
    share = _pool.memory_share(engines, memory)
    assert table_bytes(share, 1, max_file_size) == table
    if max_file_size is not None and 64 < table < share:
        # Sized by the bound: full, it saves within it; a bucket more would not.
        buckets = table // 64
        assert HEADER_SIZE + buckets * 99 <= max_file_size < HEADER_SIZE + (buckets + 1) * 99


@pytest.mark.parametrize("finished", [False, True])
def test_a_pool_saves_its_engines_copies_only_when_finished(tmp_path, finished):
    import _kestomi_rules
    from kestomi import Board, Limit

    data = str(tmp_path / "ai.bin")
    _kestomi_rules.init(data)
    _kestomi_rules.save(data)
    pool = _pool.EnginePool(1, data)
    with pool.borrow() as searcher:
        searcher.analyse(Board(), Limit(depth=4))
    parts = pool.parts
    assert parts is not None
    saved = pool.finish() if finished else []
    # A run that quits its save ends its engines without saving them.
    pool.close(keep_parts=True)
    assert parts.saved_copies() == saved and len(saved) == int(finished)
    for copy in saved:
        assert entries(pathlib.Path(copy).read_bytes()) > entries(pathlib.Path(data).read_bytes())


@pytest.mark.parametrize(
    "tool, args",
    [
        (analyse, ["records.txt", "-o", "out.jsonl"]),
        (selfplay, ["--games", "1", "--depth", "1", "--random-plies", "0", "--seed", "1",
                    "--data", "ai.bin", "-o", "games.txt"]),
    ],
)  # fmt: skip
def test_the_tools_count_their_workers_from_the_usable_cores(
    tool, args, tmp_path, monkeypatch, capsys
):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "records.txt").write_text(SHORT_GAME + "\n")
    monkeypatch.setattr(os, "process_cpu_count", lambda: 1)  # as under taskset -c 0
    assert status_of(tool.main, [*args, "--workers", "5"]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1
    assert "--workers: at most 4 (4 for each of the 1 cores this process may use), got 5" in err
    started = []
    monkeypatch.setattr(_runs, "LocalBackend", lambda workers, *rest: started.append(workers))
    with contextlib.suppress(Exception):  # the stand-in backend runs nothing
        tool.main(args)
    assert started == [1]


def parts_of(directory, name="ai.bin"):
    return sorted(e for e in os.listdir(directory) if e.startswith(name + ".parts-"))


def test_only_the_parts_directories_of_dead_runs_are_removed(tmp_path):
    data = str(tmp_path / "ai.bin")
    dead = tmp_path / "ai.bin.parts-dead0000"
    dead.mkdir()
    (dead / "held").write_bytes(b"")  # held by a run of this release, which died
    (dead / "engine-0.bin").write_bytes(b"x" * 100)
    other = tmp_path / "other.bin.parts-dead0000"  # beside another file
    other.mkdir()
    live = tmp_path / "ai.bin.parts-live0000"  # a run of another process
    live.mkdir()
    (live / "held").write_bytes(b"")
    holder = subprocess.Popen(
        [sys.executable, "-c", "import fcntl, os, sys; fd = os.open(sys.argv[1], os.O_RDONLY);"
         "fcntl.flock(fd, fcntl.LOCK_EX); print(flush=True); sys.stdin.read()", str(live)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
    )  # fmt: skip
    try:
        assert holder.stdout is not None and holder.stdout.readline() == "\n"
        mine = _parts.PartsDirectory(data)  # removes the dead run's
        assert parts_of(tmp_path) == sorted(["ai.bin.parts-live0000", os.path.basename(mine.path)])
        assert other.exists()
        # Ours is locked as long as we hold it, also against ourselves.
        assert _parts.remove_dead_parts(data) == []
        mine.remove()
    finally:
        holder.communicate("")
    assert _parts.remove_dead_parts(data) == [str(live)]
    assert parts_of(tmp_path) == []


def test_a_pools_new_directory_is_left_alone_by_another_pools_sweep(tmp_path, monkeypatch):
    # Another pool starting beside the same name sweeps the directories there
    # whose lock it can take, among them one just made and not yet held.
    name = str(tmp_path / "kestomi-run")
    made = []

    def mkdtemp_then_swept(**kwargs):
        made.append(real_mkdtemp(**kwargs))
        assert _parts.remove_dead_parts(name) == []
        return made[-1]

    real_mkdtemp = tempfile.mkdtemp
    monkeypatch.setattr(tempfile, "mkdtemp", mkdtemp_then_swept)
    parts = _parts.PartsDirectory(name)
    assert parts.path == made[0] and os.path.isdir(parts.path)
    parts.remove()
    assert parts_of(tmp_path, "kestomi-run") == []


def test_a_killed_run_costs_disk_only_until_the_next_run(tmp_path):
    (tmp_path / "games.txt").write_text(random_transcript(5) + "\n")
    args = ["games.txt", "-o", "out.jsonl", "--depth", "5", "--workers", "2", "--data", "ai.bin"]
    status, _ = run_until(
        "kestomi.analyse", *args, cwd=tmp_path, lines=2,
        act=lambda p: kill_session(p, signal.SIGKILL),
    )  # fmt: skip
    assert status == -signal.SIGKILL
    assert len(parts_of(tmp_path)) == 1
    status, _, err = run("kestomi.analyse", *args, cwd=tmp_path)
    assert status == 0, err
    assert parts_of(tmp_path) == []
    assert len(by_move(read_lines(tmp_path / "out.jsonl"))) == len(moves_of(random_transcript(5)))


def test_a_second_review_into_an_out_in_use_is_refused(tmp_path):
    transcripts = [random_transcript(seed) for seed in (40, 41)]
    (tmp_path / "games.txt").write_text("\n".join(transcripts) + "\n")
    args = ["games.txt", "-o", "out.jsonl", "--depth", "9", "--workers", "1"]
    first = start("kestomi.analyse", *args, cwd=tmp_path)
    try:
        wait_for_lines(tmp_path / "out.jsonl", 1, first)
        status, out, err = run("kestomi.analyse", *args, cwd=tmp_path)
        assert status == 2 and out == ""
        assert err == (
            "python -m kestomi.analyse: out.jsonl: another run is reviewing into it; wait for "
            "it to end, or give another -o\n"
        )
        first.send_signal(signal.SIGINT)
        assert first.wait(timeout=300) == 130, first.stderr.read()
    finally:
        kill_session(first)
        first.communicate()
    by_move(read_lines(tmp_path / "out.jsonl"))  # no move twice


def file_size_limit(size):
    """Writes past `size` bytes fail as on a full disk (EFBIG; Python ignores SIGXFSZ)."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


def test_a_full_disk_under_out_is_one_line_and_the_run_resumes(tmp_path):
    (tmp_path / "games.txt").write_text(f"{random_transcript(7)}\n{SHORT_GAME}\n")
    args = ["games.txt", "-o", "out.jsonl", "--depth", "2"]
    status, _, err = run("kestomi.analyse", *args, cwd=tmp_path, preexec_fn=file_size_limit(2000))
    assert status == 1
    assert err.count("\n") == 1 and err.startswith("python -m kestomi.analyse: out.jsonl: ")
    assert "run again with the same -o to go on" in err
    status, _, err = run("kestomi.analyse", *args, cwd=tmp_path)
    assert status == 0, err
    lines = by_move(read_lines(tmp_path / "out.jsonl"))
    assert len(lines) == len(moves_of(random_transcript(7))) + len(moves_of(SHORT_GAME))


def test_a_full_disk_under_the_data_file_is_one_line_and_keeps_the_file(tmp_path):
    (tmp_path / "games.txt").write_text(random_transcript(8) + "\n")
    status, _, err = run(
        "kestomi.analyse", "games.txt", "-o", "out.jsonl", "--depth", "4", "--workers", "2",
        "--data", "ai.bin", cwd=tmp_path, preexec_fn=file_size_limit(100_000),
    )  # fmt: skip
    assert status == 1
    assert err.count("\n") == 1, err
    data = tmp_path / "ai.bin"
    assert err.startswith(f"python -m kestomi.analyse: {data}: File too large")
    # The run made the file, and it goes again with nothing in it.
    assert err.endswith(f"no {data} was made; what the run learnt is lost\n")
    assert not data.exists() and parts_of(tmp_path) == []


def self_play_within(tmp_path, where, bound):
    """The size of the data file of a self-play run on `where`, kept within `bound`."""
    status, _, err = run(
        "kestomi.selfplay", "--games", "2", "--depth", "4", "--random-plies", "6", "--seed", "1",
        *where, "--data", f"{bound}.bin", "-o", f"{bound}.txt", "--max-data-size", bound,
        cwd=tmp_path,
    )  # fmt: skip
    assert status == 0, err
    assert aidata.main(["check", str(tmp_path / f"{bound}.bin")]) == 0
    return os.path.getsize(tmp_path / f"{bound}.bin")


def test_self_play_keeps_the_data_file_within_its_bound(tmp_path):
    assert self_play_within(tmp_path, ["--workers", "2"], "1G") > 20_000  # what the games learn
    assert self_play_within(tmp_path, ["--workers", "2"], "20000") <= 20_000


@pytest.mark.parametrize("size", ["12x", "-5", "10"])
def test_a_bad_data_size_is_refused(tmp_path, size):
    status, _, err = run(
        "kestomi.selfplay", "--games", "1", "--depth", "1", "--random-plies", "0", "--seed", "1",
        "--data", "ai.bin", "-o", "g.txt", "--max-data-size", size, cwd=tmp_path,
    )  # fmt: skip
    assert status == 2 and "--max-data-size: expected a size" in err


def test_a_worker_runs_the_tools_jobs_without_importing_the_tools(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "games.txt").write_text(SHORT_GAME + "\n")
    sent = []
    submit = _runs.LocalBackend.submit
    monkeypatch.setattr(
        _runs.LocalBackend,
        "submit",
        lambda self, n, job: (sent.append(job), submit(self, n, job))[1],
    )
    with contextlib.redirect_stdout(io.StringIO()):
        assert analyse.main(["games.txt", "-o", "out.jsonl", "--depth", "1"]) == 0
    common = ["--depth", "1", "--random-plies", "2", "--seed", "1", "--data", "ai.bin"]
    assert selfplay.main(["--games", "1", *common, "-o", "games.txt"]) == 0
    assert len(sent) == 2
    program = (
        "import pickle, sys\n"
        "from kestomi.runs import cluster as _cluster\n"
        "jobs = pickle.loads(sys.stdin.buffer.read())\n"
        "pool = _cluster.EnginePool(1)\n"
        "print([len(_cluster.run_job(pool, job, lambda i, r: None)) for job in jobs])\n"
        "pool.close()\n"
        "print(sorted(m for m in sys.modules if m.startswith('kestomi.')))\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", program], input=pickle.dumps(sent), capture_output=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)), check=True,
    )  # fmt: skip
    counts, modules = done.stdout.decode().splitlines()
    assert counts == f"[{len(moves_of(SHORT_GAME))}, 1]"
    tools = {"analyse", "selfplay", "aidata", "records", "_command", "runs.runner"}
    assert not tools & {m.removeprefix("kestomi.") for m in ast.literal_eval(modules)}


ANALYSE = "python -m kestomi.analyse"
MOMENTS = ["saving", "merging", "replacing ai.bin"]


def entries(content):
    """The entry count in the header of an AI data file's content."""
    return int.from_bytes(content[HEADER_SIZE - 4 : HEADER_SIZE], "little")


def review_stopped_at(tmp_path, moment, act):
    """Reviews a game into the data file ai.bin, stopped at `moment` of its
    end (see kestomi.system.moments), where `act(process)` signals or kills
    it; then lets it go on. The exit status and the lines of stderr."""
    say_read, say_write = os.pipe()
    go_read, go_write = os.pipe()
    process = subprocess.Popen(
        [sys.executable, "-m", "kestomi.analyse", "two.txt", "-o", "two.jsonl", "--depth", "3",
         "--workers", "2", "--data", "ai.bin"],
        cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        pass_fds=(say_write, go_read), start_new_session=True,
        preexec_fn=as_at_a_terminal,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path),
                 KESTOMI_MOMENTS=f"{say_write}:{go_read}"),
    )  # fmt: skip
    os.close(say_write)
    os.close(go_read)
    heard: list[str] = []
    try:
        with os.fdopen(say_read) as said:
            for reached in said:
                if reached.strip() == moment:
                    heard += act(process)
                with contextlib.suppress(BrokenPipeError):  # killed
                    os.write(go_write, b"\n")
        _, err = process.communicate(timeout=300)
    finally:
        os.close(go_write)
        kill_session(process)
        process.wait()
    return process.returncode, heard + err.splitlines()


def signals(*sent):
    """Sends the signals in turn, each next one once the tool has said that it
    heard the one before; the lines it said meanwhile."""

    def act(process):
        heard: list[str] = []
        for signum in sent:
            if heard:
                assert "saving the AI data file" in heard[-1], heard
            process.send_signal(signum)
            heard.append(process.stderr.readline().rstrip("\n"))
        return heard

    return act


def kill(process):
    kill_session(process, signal.SIGKILL)
    return []


@pytest.mark.parametrize(
    "moment, act, ends",
    [
        *((m, signals(signal.SIGTERM), "merged") for m in MOMENTS),
        ("saving", signals(signal.SIGHUP), "merged"),
        ("replacing ai.bin", signals(signal.SIGINT, signal.SIGINT), "waits"),
        ("saving", signals(signal.SIGTERM, signal.SIGINT), "lost"),
        ("merging", kill, "waits"),
        ("replacing ai.bin", kill, "waits"),
        ("saving", kill, "lost"),
    ],
)
def test_the_end_of_a_run_leaves_the_file_as_before_or_merged_and_the_next_run_merges_the_rest(
    tmp_path, moment, act, ends
):
    (tmp_path / "one.txt").write_text(random_transcript(11) + "\n")
    (tmp_path / "two.txt").write_text(random_transcript(12) + "\n")
    data = tmp_path / "ai.bin"
    status, _, err = run(
        "kestomi.analyse", "one.txt", "-o", "one.jsonl", "--depth", "3", "--data", "ai.bin",
        cwd=tmp_path,
    )  # fmt: skip
    assert status == 0, err
    before = data.read_bytes()
    status, err = review_stopped_at(tmp_path, moment, act)
    saving = (
        f"{ANALYSE}: saving the AI data file {data} (what the run learnt); Ctrl-C again to quit "
        "without saving it"
    )
    resume = "run it again with the same -o to go on"
    parts = parts_of(tmp_path)
    if ends == "merged":
        assert status == 130
        assert err == [
            saving,
            f"{ANALYSE}: interrupted; what the run learnt is merged into {data}; {resume}",
        ]
        assert entries(data.read_bytes()) > entries(before) and parts == []
        assert aidata.main(["check", str(data)]) == 0
        return
    assert data.read_bytes() == before  # never less than before the run
    if status != -signal.SIGKILL:
        assert status == 130
        kept = (
            f"what the run learnt waits in {tmp_path / parts[0]}, which the next run with --data "
            f"{data} merges into it first"
            if ends == "waits"
            else "what the run learnt is lost"
        )
        assert err == [
            saving,
            f"{ANALYSE}: quit without saving: {data} is as it was before the run; {kept}; {resume}",
        ]
    assert len(parts) == (1 if ends == "waits" or status == -signal.SIGKILL else 0)
    # The next run has no move left to do, and still merges what waits, first.
    status, _, err = run(
        "kestomi.analyse", "two.txt", "-o", "two.jsonl", "--data", "ai.bin", cwd=tmp_path
    )
    assert status == 0, err
    if ends == "waits":
        assert err.splitlines()[0] == (
            f"{ANALYSE}: merged into {data} what a run that stopped before its merge left in "
            f"{tmp_path / parts[0]}"
        )
        assert entries(data.read_bytes()) > entries(before)
    else:
        assert "merged into" not in err and data.read_bytes() == before
    assert parts_of(tmp_path) == []
    assert aidata.main(["check", str(data)]) == 0
