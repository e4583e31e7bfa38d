"""python -m kestomi.selfplay: whole games as transcripts, seeded openings, the
tables merged into the data file, and SIGTERM stopping a run cleanly."""

import os
import signal

import pytest
from tool_runs import end, run, run_until, start, status_of, wait_for_lines

from kestomi import Board, aidata, selfplay


def entries(path):
    with open(path, "rb") as stream:
        _, count = aidata.read_header(stream)
    return count


def games_of(path):
    return [Board.from_moves(line) for line in path.read_text().splitlines()]


def test_games_are_whole_their_openings_seeded_and_the_tables_merged(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    common = ["--games", "3", "--depth", "2", "--random-plies", "5", "--seed", "7"]
    assert selfplay.main([*common, "--data", "ai.bin", "-o", "two.txt", "--workers", "2"]) == 0
    two = games_of(tmp_path / "two.txt")
    assert len(two) == 3 and all(board.is_game_over() for board in two)
    assert len({board.transcript() for board in two}) == 3
    after_two = entries("ai.bin")
    assert after_two > 0
    assert aidata.main(["check", "ai.bin"]) == 0
    assert selfplay.main([*common, "--data", "one.bin", "-o", "one.txt", "--workers", "1"]) == 0
    one = games_of(tmp_path / "one.txt")
    assert [b.transcript()[:10] for b in one] == [b.transcript()[:10] for b in two]
    other_seed = [*common[:-1], "8", "--data", "ai.bin", "-o", "three.txt", "--workers", "2"]
    assert selfplay.main(other_seed) == 0
    assert [b.transcript()[:10] for b in games_of(tmp_path / "three.txt")] != [
        b.transcript()[:10] for b in two
    ]
    assert entries("ai.bin") > after_two  # both workers' new entries came in


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_sigterm_stops_a_run_with_its_games_whole_and_its_tables_saved(tmp_path, signum):
    args = ["--games", "40", "--depth", "5", "--random-plies", "4", "--seed", "1"]
    status, err = run_until(
        "kestomi.selfplay", *args, "--data", "ai.bin", "-o", "games.txt", "--workers", "2",
        cwd=tmp_path, lines=1, act=lambda p: p.send_signal(signum),
    )  # fmt: skip
    assert status == 130, err
    data, prog = tmp_path / "ai.bin", "python -m kestomi.selfplay"
    assert err.splitlines() == [
        f"{prog}: saving the AI data file {data} (what the run learnt); Ctrl-C again to quit "
        "without saving it",
        f"{prog}: interrupted; what the run learnt is merged into {data}; the finished games "
        "are in games.txt",
    ]
    games = games_of(tmp_path / "games.txt")
    assert 1 <= len(games) < 40 and all(board.is_game_over() for board in games)
    assert aidata.main(["check", str(tmp_path / "ai.bin")]) == 0
    assert entries(tmp_path / "ai.bin") > 0


def test_a_second_run_into_games_in_use_is_refused_and_leaves_them(tmp_path, capsys):
    args = [
        "--games",
        "40",
        "--depth",
        "5",
        "--random-plies",
        "4",
        "--seed",
        "1",
        "-o",
        "games.txt",
    ]
    first = start("kestomi.selfplay", *args, "--data", "ai.bin", "--workers", "1", cwd=tmp_path)
    try:
        wait_for_lines(tmp_path / "games.txt", 1, first)
        before = (tmp_path / "games.txt").read_text()
        second = [*args[:-1], str(tmp_path / "games.txt"), "--data", str(tmp_path / "other.bin")]
        assert status_of(selfplay.main, second) == 2
        assert capsys.readouterr() == (
            "",
            f"python -m kestomi.selfplay: {tmp_path / 'games.txt'}: another run is writing its "
            "games into it; wait for it to end, or give another -o\n",
        )
        assert (tmp_path / "games.txt").read_text().startswith(before)
        assert not os.path.exists(tmp_path / "other.bin")
        first.send_signal(signal.SIGINT)
        assert first.wait(timeout=300) == 130, first.stderr.read()
    finally:
        end(first)
    games = games_of(tmp_path / "games.txt")
    assert len(games) >= before.count("\n") and all(board.is_game_over() for board in games)


def test_bad_options_get_status_2(tmp_path, capsys):
    base = ["--games", "1", "--seed", "1", "--data", "ai.bin", "-o", str(tmp_path / "g.txt")]
    assert status_of(selfplay.main, [*base, "--random-plies", "2"]) == 2  # no limit
    assert "one of the arguments --depth --time is required" in capsys.readouterr().err
    assert status_of(selfplay.main, [*base, "--depth", "2", "--random-plies", "-1"]) == 2
    assert "--random-plies: expected a number of 0 or more, got -1" in capsys.readouterr().err
    status, _, err = run(
        "kestomi.selfplay", *base, "--depth", "2", "--random-plies", "0", "--workers", "0",
        cwd=tmp_path,
    )  # fmt: skip
    assert status == 2 and "--workers: expected a number of 1 or more" in err
