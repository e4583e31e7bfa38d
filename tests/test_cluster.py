"""The analysis and self-play tools on a Dask cluster of a scheduler and two
workers on 127.0.0.1: the same lines as a local run, the tables merged back,
and a Dask worker killed in the middle of a run."""

import os
import signal
import subprocess
import sys
import time

import pytest
from test_analyse import PASS_GAME, SHORT_GAME, by_move, random_transcript
from test_runs import self_play_within
from tool_runs import as_at_a_terminal, kill_session, moves_of, read_lines, run, run_until

from kestomi import aidata

distributed = pytest.importorskip("distributed")


def dask(*args, cwd):
    return subprocess.Popen(
        ["dask", *args],
        preexec_fn=as_at_a_terminal,
        cwd=cwd,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )


class Cluster:
    def __init__(self, directory):
        self.directory = directory
        self.file = str(directory / "scheduler.json")
        self.scheduler = dask(
            "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
            "--scheduler-file", self.file, cwd=directory,
        )  # fmt: skip
        self.workers = [self.add_worker() for _ in range(2)]
        deadline = time.monotonic() + 60
        while not os.path.exists(self.file) and time.monotonic() < deadline:
            time.sleep(0.1)
        with distributed.Client(scheduler_file=self.file, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            self.address = client.scheduler.address

    def add_worker(self):
        return dask(
            "worker", "--scheduler-file", self.file, "--nworkers", "1", "--nthreads", "1",
            "--no-dashboard", "--host", "127.0.0.1", cwd=self.directory,
        )  # fmt: skip

    def close(self):
        for process in [*self.workers, self.scheduler]:
            kill_session(process)
            process.wait(timeout=30)


@pytest.fixture
def cluster(tmp_path_factory):
    cluster = Cluster(tmp_path_factory.mktemp("cluster"))
    try:
        yield cluster
    finally:
        cluster.close()


def test_a_cluster_writes_the_lines_a_local_run_writes(tmp_path, cluster):
    (tmp_path / "games.txt").write_text(f"{SHORT_GAME}\n{PASS_GAME}\n{random_transcript(5)}\n")
    args = ["games.txt", "--depth", "3"]
    status, out, err = run(
        "kestomi.analyse", *args, "-o", "dask.jsonl", "--scheduler", cluster.address, cwd=tmp_path
    )
    assert status == 0, err
    assert run("kestomi.analyse", *args, "-o", "local.jsonl", "--workers", "2", cwd=tmp_path)[
        :2
    ] == (
        0,
        out,
    )
    assert by_move(read_lines(tmp_path / "dask.jsonl")) == by_move(
        read_lines(tmp_path / "local.jsonl")
    )


def test_self_play_on_a_cluster_merges_the_workers_tables(tmp_path, cluster):
    common = ["--depth", "2", "--random-plies", "4", "--seed", "3", "--data", "ai.bin"]
    status, _, err = run(
        "kestomi.selfplay", "--games", "4", *common, "-o", "games.txt",
        "--scheduler", cluster.address, cwd=tmp_path,
    )  # fmt: skip
    assert status == 0, err
    assert len((tmp_path / "games.txt").read_text().splitlines()) == 4
    with open(tmp_path / "ai.bin", "rb") as stream:
        first = aidata.read_header(stream)[1]
    assert first > 0
    status, _, err = run(
        "kestomi.selfplay", "--games", "4", *common[:-3], "4", "--data", "ai.bin",
        "-o", "more.txt", "--scheduler", cluster.address, cwd=tmp_path,
    )  # fmt: skip
    assert status == 0, err
    with open(tmp_path / "ai.bin", "rb") as stream:
        assert aidata.read_header(stream)[1] > first


def test_a_killed_dask_worker_still_lets_every_move_in_once(tmp_path, cluster):
    transcripts = [random_transcript(seed) for seed in range(20, 24)]
    (tmp_path / "games.txt").write_text("\n".join(transcripts) + "\n")
    status, err = run_until(
        "kestomi.analyse", "games.txt", "-o", "out.jsonl", "--depth", "5",
        "--scheduler", cluster.address, cwd=tmp_path, lines=1,
        act=lambda _: kill_session(cluster.workers[0], signal.SIGKILL),
    )  # fmt: skip
    assert status == 0, err
    expected = {(g, p) for g, t in enumerate(transcripts) for p in range(1, len(moves_of(t)) + 1)}
    assert set(by_move(read_lines(tmp_path / "out.jsonl"))) == expected


@pytest.mark.parametrize("data", [[], ["--data", "ai.bin"]], ids=["no data", "data"])
def test_a_lost_scheduler_ends_the_run_in_one_line_and_the_lines_are_kept(tmp_path, cluster, data):
    transcripts = [random_transcript(seed) for seed in (35, 36)]
    (tmp_path / "games.txt").write_text("\n".join(transcripts) + "\n")
    args = ["games.txt", "-o", "out.jsonl", "--depth", "6", *data]
    status, err = run_until(
        "kestomi.analyse", *args, "--scheduler", cluster.address, cwd=tmp_path, lines=1,
        act=lambda _: kill_session(cluster.scheduler, signal.SIGKILL),
        env={"DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "3s"},  # gives up on it sooner
    )  # fmt: skip
    assert status == 1
    kept = f"; no {tmp_path / 'ai.bin'} was made; what the run learnt is lost" if data else ""
    assert err == (
        f"python -m kestomi.analyse: the Dask scheduler at {cluster.address} was lost{kept}; "
        "what was written so far is kept: run it again with the same -o to go on\n"
    )
    written = by_move(read_lines(tmp_path / "out.jsonl"))
    assert written  # whole, and the next run goes on from them
    status, _, err = run("kestomi.analyse", *args, "--workers", "2", cwd=tmp_path)
    assert status == 0, err
    expected = {(g, p) for g, t in enumerate(transcripts) for p in range(1, len(moves_of(t)) + 1)}
    assert set(by_move(read_lines(tmp_path / "out.jsonl"))) == expected


def test_ctrl_c_on_a_cluster_run_keeps_whole_lines_and_closes_its_engines(tmp_path, cluster):
    (tmp_path / "games.txt").write_text("\n".join(random_transcript(s) for s in (30, 31, 32)))
    status, err = run_until(
        "kestomi.analyse", "games.txt", "-o", "out.jsonl", "--depth", "6",
        "--scheduler", cluster.address, cwd=tmp_path, lines=1,
        act=lambda p: p.send_signal(signal.SIGINT),
    )  # fmt: skip
    assert status == 130, err
    read_lines(tmp_path / "out.jsonl")  # whole
    with distributed.Client(cluster.address, timeout=30) as client:
        # The plugins of runs, whose engines are still open, on each Dask worker.
        left = client.run(lambda dask_worker: [n for n in dask_worker.plugins if "kestomi" in n])
    assert list(left.values()) == [[], []]


def test_a_cluster_keeps_the_data_file_within_its_bound(tmp_path, cluster):
    where = ["--scheduler", cluster.address]
    assert self_play_within(tmp_path, where, "1G") > 20_000
    assert self_play_within(tmp_path, where, "20000") <= 20_000


def test_the_next_run_closes_the_engines_of_a_killed_driver(tmp_path, cluster):
    (tmp_path / "games.txt").write_text("\n".join(random_transcript(s) for s in (33, 34)))
    args = ["games.txt", "--depth", "6", "--scheduler", cluster.address, "--data", "ai.bin"]
    status, _ = run_until(
        "kestomi.analyse", *args, "-o", "killed.jsonl", cwd=tmp_path, lines=1,
        act=lambda p: kill_session(p, signal.SIGKILL),
    )  # fmt: skip
    assert status == -signal.SIGKILL

    def runs(dask_worker):
        return [n for n in dask_worker.plugins if "kestomi" in n]

    with distributed.Client(cluster.address, timeout=30) as client:
        deadline = time.monotonic() + 60  # the scheduler sees the driver gone
        while time.monotonic() < deadline and not client.run_on_scheduler(
            lambda dask_scheduler: len(dask_scheduler.clients) == 2  # the scheduler's own and ours
        ):
            time.sleep(0.2)
        assert [len(v) for v in client.run(runs).values()] == [1, 1]
    (tmp_path / "short.txt").write_text(SHORT_GAME + "\n")
    status, _, err = run(
        "kestomi.analyse", "short.txt", "-o", "short.jsonl", "--depth", "2",
        "--scheduler", cluster.address, cwd=tmp_path,
    )  # fmt: skip
    assert status == 0, err
    with distributed.Client(cluster.address, timeout=30) as client:
        assert list(client.run(runs).values()) == [[], []]
