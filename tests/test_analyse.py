"""python -m kestomi.analyse: a line for every move with the engine's values,
the summary, the plots, and runs that resume after Ctrl-C, kill -9 or a
killed engine worker without repeating a line."""

import json
import os
import random
import signal
import sys

import pytest
from tool_runs import (
    children,
    kill_session,
    moves_of,
    read_lines,
    run,
    run_on_terminal,
    run_until,
    status_of,
)

from kestomi import Board, analyse, square_name
from kestomi import records as record_files

# A pass for black before white's e3, move 9.
PASS_GAME = "d3c3b3b2f5a3a1c1e3"
SHORT_GAME = "f5d6c3d3c4f4"


def random_transcript(seed):
    rng, board = random.Random(seed), Board()
    while not board.is_game_over():
        if board.must_pass():
            board.push_pass()
        else:
            board.push(rng.choice(board.legal_moves()))
    return board.transcript()


def expected_lines(game, transcript, depth):
    """The lines of a game from the package's own searches, with the table off."""
    lines, board = [], Board()
    for ply, move in enumerate(moves_of(transcript), 1):
        if board.must_pass():
            board.push_pass()
        values = board.move_values(depth)
        pick = max if board.turn == 1 else min
        best = pick(values.values())
        lines.append(
            {
                "game": game,
                "ply": ply,
                "side": "black" if board.turn == 1 else "white",
                "move": square_name(move),
                "best": [square_name(m) for m, v in values.items() if v == best],
                "value": best,
                "played_value": values[move],
                "loss": abs(best - values[move]),
                "depth": depth,
            }
        )
        board.push(move)
    return lines


def by_move(lines):
    keys = [(line["game"], line["ply"]) for line in lines]
    assert len(keys) == len(set(keys)), "a move has two lines"
    return dict(zip(keys, lines, strict=True))


def test_every_move_gets_the_values_of_its_position(tmp_path, capsys):
    records = tmp_path / "games.txt"
    records.write_text(f"# two games and a damaged one\n{SHORT_GAME}\nf5f5\n{PASS_GAME}\n")
    out = tmp_path / "out.jsonl"
    status = analyse.main([str(records), "-o", str(out), "--depth", "3", "--workers", "2"])
    assert status == 0
    lines = read_lines(out)
    expected = expected_lines(0, SHORT_GAME, 3) + expected_lines(2, PASS_GAME, 3)
    assert by_move(lines) == by_move(expected)
    assert all(list(line) == list(analyse.FIELDS) for line in lines)
    for line in lines:
        assert line["loss"] >= 0 and (line["loss"] == 0) == (line["move"] in line["best"])
    assert by_move(lines)[2, 9]["side"] == "white"  # after black's pass
    captured = capsys.readouterr()
    assert "skipped: " in captured.err and "line 3 (game 1): move 2 f5" in captured.err
    assert captured.out.splitlines()[0].startswith("game 0 black: 3 moves, average loss ")
    assert [line.split(":")[0] for line in captured.out.splitlines()] == [
        "game 0 black", "game 0 white", "game 2 black", "game 2 white",
    ]  # fmt: skip


def test_a_time_limit_gives_each_move_the_depth_it_reached(tmp_path):
    (tmp_path / "games.txt").write_text(SHORT_GAME + "\n")
    status = analyse.main(
        [str(tmp_path / "games.txt"), "-o", str(tmp_path / "out.jsonl"), "--time", "0.05"]
    )
    assert status == 0
    lines = read_lines(tmp_path / "out.jsonl")
    assert sorted(x["ply"] for x in lines) == list(range(1, len(moves_of(SHORT_GAME)) + 1))
    for x in lines:
        assert x["depth"] >= 1
        assert x["loss"] >= 0 and (x["loss"] == 0) == (x["move"] in x["best"])


def line(game, ply, side, loss, move="d3"):
    return {"game": game, "ply": ply, "side": side, "move": move, "loss": loss}


@pytest.mark.parametrize(
    "lines, threshold, text",
    [
        (
            [line(0, 1, "black", 0.0), line(0, 3, "black", 12.5, "c5"), line(0, 2, "white", 4.0)],
            10,
            "game 0 black: 2 moves, average loss 6.25; lost more than 10: 3 c5 (12.50)\n"
            "game 0 white: 1 moves, average loss 4.00; lost more than 10: none",
        ),
        (
            [line(1, 2, "white", 10.0), line(0, 1, "black", 10.5)],
            10,
            "game 0 black: 1 moves, average loss 10.50; lost more than 10: 1 d3 (10.50)\n"
            "game 1 white: 1 moves, average loss 10.00; lost more than 10: none",
        ),
    ],
)
def test_the_summary_gives_each_side_its_average_and_its_bad_moves(lines, threshold, text):
    assert analyse.summary({(x["game"], x["ply"]): x for x in lines}, threshold) == text


def test_a_run_resumes_after_a_torn_line_and_never_repeats_one(tmp_path):
    records = tmp_path / "games.wtb"
    record_files.write(records, [Board.from_moves(SHORT_GAME), Board.from_moves(PASS_GAME)])
    out = tmp_path / "out.jsonl"
    args = [records, "-o", out, "--depth", "2", "--workers", "1"]
    status, _, err = run("kestomi.analyse", *args, cwd=tmp_path)
    assert (status, err) == (0, "")  # no bar without a terminal
    whole = out.read_bytes()
    lines = whole.splitlines(keepends=True)
    out.write_bytes(b"".join(lines[:4]) + lines[4][:20])  # killed in the middle of a line
    assert run("kestomi.analyse", *args, cwd=tmp_path)[0] == 0
    assert by_move(read_lines(out)) == by_move([json.loads(x) for x in lines])
    again = out.read_bytes()
    assert run("kestomi.analyse", *args, cwd=tmp_path)[0] == 0
    assert out.read_bytes() == again  # nothing left to do, nothing written


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGKILL])
def test_a_run_stopped_by_ctrl_c_or_kill_9_goes_on_where_it_stopped(tmp_path, sig):
    transcript = random_transcript(11)
    (tmp_path / "games.txt").write_text(transcript + "\n")
    out = tmp_path / "out.jsonl"
    args = ["games.txt", "-o", "out.jsonl", "--depth", "6", "--workers", "1"]
    # To the whole session, as a terminal's Ctrl-C is.
    status, _ = run_until(
        "kestomi.analyse", *args, cwd=tmp_path, lines=3, act=lambda p: kill_session(p, sig)
    )
    assert status == (130 if sig == signal.SIGINT else -signal.SIGKILL)
    first = out.read_bytes()
    if sig == signal.SIGINT:
        read_lines(out)  # whole
    assert first.count(b"\n") < len(moves_of(transcript))
    assert run("kestomi.analyse", *args, cwd=tmp_path)[0] == 0
    final = read_lines(out)
    assert sorted(by_move(final)) == [(0, p) for p in range(1, len(moves_of(transcript)) + 1)]


def test_a_killed_engine_worker_costs_no_line(tmp_path):
    (tmp_path / "games.txt").write_text(random_transcript(12) + "\n" + SHORT_GAME + "\n")
    out = tmp_path / "out.jsonl"
    status, err = run_until(
        "kestomi.analyse", "games.txt", "-o", "out.jsonl", "--depth", "6", "--workers", "2",
        cwd=tmp_path, lines=2, act=lambda p: os.kill(children(p.pid)[0], signal.SIGKILL),
    )  # fmt: skip
    assert status == 0, err
    total = len(moves_of(random_transcript(12))) + len(moves_of(SHORT_GAME))
    assert len(by_move(read_lines(out))) == total


def test_plots_draw_a_picture_a_game(tmp_path):
    (tmp_path / "games.txt").write_text(f"{random_transcript(3)}\n{PASS_GAME}\n")
    status, _, err = run(
        "kestomi.analyse", "games.txt", "-o", "out.jsonl", "--depth", "3", "--plot", "plots",
        cwd=tmp_path,
    )  # fmt: skip
    assert status == 0, err
    assert sorted(os.listdir(tmp_path / "plots")) == ["game-0.png", "game-1.png"]
    assert (tmp_path / "plots" / "game-0.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize(
    "prepare, args, message",
    [
        (lambda p: None, ["missing.txt"], "missing.txt: No such file or directory"),
        (lambda p: None, ["games.txt", "--depth", "0"], "--depth: expected a number of 1 or more"),
        (lambda p: None, ["games.txt", "--depth", "3", "--time", "1"], "not allowed with"),
        (
            lambda p: (p / "out.jsonl").write_text(
                '{"game": 0, "ply": 1, "side": "black", "move": "d3", "best": ["d3"], '
                '"value": 0, "played_value": 0, "loss": 0, "depth": 2}\n'
            ),
            ["games.txt"],
            "out.jsonl line 1: game 0 move 1 is d3 there and f5 in these records",
        ),
        (
            lambda p: (p / "out.jsonl").write_text("{}\n"),
            ["games.txt"],
            "out.jsonl line 1: not a line of python -m kestomi.analyse's output",
        ),
        (
            lambda p: (p / "ai.bin").write_bytes(b"KSTMI\0\1"),
            ["games.txt", "--data", "ai.bin"],
            "ai.bin: not a whole AI data file (file ends inside the key tables)",
        ),
    ],
)
def test_bad_input_gets_a_message_and_status_2(
    tmp_path, monkeypatch, capsys, prepare, args, message
):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "games.txt").write_text(SHORT_GAME + "\n")
    prepare(tmp_path)
    assert status_of(analyse.main, [*args, "-o", "out.jsonl"]) == 2
    err = capsys.readouterr().err
    assert message in err and err.count("\n") == 1


@pytest.mark.parametrize(
    "module, args, message",
    [
        ("matplotlib", ["--plot", "plots"], "--plot needs matplotlib"),
        ("distributed", ["--scheduler", "127.0.0.1:1"], "--scheduler needs Dask's distributed"),
    ],
)
def test_a_missing_optional_package_is_named(tmp_path, monkeypatch, capsys, module, args, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "games.txt").write_text(SHORT_GAME + "\n")
    monkeypatch.setitem(sys.modules, module, None)  # import fails as if not installed
    assert analyse.main(["games.txt", "-o", "out.jsonl", "--depth", "2", *args]) == 2
    assert message in capsys.readouterr().err


@pytest.mark.parametrize(
    "terminal, tqdm_missing, shows",
    [(True, False, True), (False, False, False), (True, True, False)],
)
def test_a_bar_shows_on_a_terminal_only_and_only_with_tqdm(
    monkeypatch, capsys, terminal, tqdm_missing, shows
):
    monkeypatch.setattr(sys.stderr, "isatty", lambda: terminal)
    if tqdm_missing:
        monkeypatch.setitem(sys.modules, "tqdm", None)
    bar = analyse.progress_bar(10, 4)
    assert (bar is not None) == shows
    if bar is not None:
        bar.update()
        bar.close()
        assert "5/10" in capsys.readouterr().err


@pytest.mark.parametrize("size", [None, (50, 10)])
def test_a_run_on_a_terminal_shows_its_bar(tmp_path, size):
    # None: a pty that was never given a size reports 0 by 0, where tqdm
    # alone would draw nothing at all.
    (tmp_path / "games.txt").write_text(SHORT_GAME + "\n")
    status, shown = run_on_terminal(
        "kestomi.analyse", "games.txt", "-o", "out.jsonl", "--depth", "2", "--workers", "1",
        cwd=tmp_path, size=size,
    )  # fmt: skip
    assert status == 0, shown
    states = shown.split("\r\n")[0].split("\r")
    assert any("100%" in state and "6/6" in state for state in states), shown
    width = (size or (80, 24))[0]
    assert all(len(state) < width for state in states), shown  # never wraps a line
