"""The self-play example plays whole games and keeps what it learnt with --data;
both examples save it when SIGTERM ends them."""

import os
import re
import signal
import subprocess
import sys
import warnings

import pytest
from tool_runs import as_at_a_terminal

import _kestomi

HERE = os.path.dirname(__file__)
EXAMPLE = os.path.join(HERE, "..", "examples", "selfplay.py")


def selfplay(*args):
    return subprocess.run(
        [sys.executable, EXAMPLE, *args],
        check=True,
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    ).stdout


def final_count(output):
    found = re.search(r"final count: black (\d+), white (\d+)", output)
    assert found, output
    return int(found[1]), int(found[2])


def test_a_game_ends_with_a_full_count_and_no_passes_after_the_last_move(tmp_path):
    output = selfplay("--depth", "2")
    black, white = final_count(output)
    assert output.count("\n8 ") == output.count(" plays ")  # one board per move
    plays = re.findall(r"^(black|white) \([XO]\) plays [a-h][1-8] \((.*)\)$", output, re.M)
    assert len(plays) == output.count(" plays ")
    for mover, words in plays:  # each value from the side that moved, or who wins
        assert re.fullmatch(
            rf"[+-]\d+\.\d discs for {mover} \(estimate\)|(black|white) wins by \d+ discs?|a draw",
            words,
        )
    assert 0 < black + white <= 64
    after_last_move = output[output.rindex(" plays ") :]
    assert "passes" not in after_last_move
    assert "neither side can move: the game is over\nfinal count" in after_last_move


def test_data_file_carries_the_table_to_the_next_game(tmp_path):
    data = str(tmp_path / "ai.bin")
    first = selfplay("--depth", "3", "--data", data)
    size = os.path.getsize(data)
    assert size > 1051
    second = selfplay("--depth", "3", "--data", data)
    # The second game's first search is answered from the table at the value
    # the first game found. (Its moves may differ: where a move's confirming
    # search meets an entry of a deeper search, another of the equally good
    # opening moves can come first.)
    assert first_value(second) == first_value(first)
    assert os.path.getsize(data) >= size


def first_value(output):
    found = re.search(r" plays [a-h][1-8] \((.*)\)$", output, re.M)
    assert found, output
    return found[1]


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
@pytest.mark.parametrize("example", ["selfplay.py", "play.py"])
def test_sigterm_saves_the_ai_data_as_ctrl_c_does(tmp_path, example, signum):
    data = tmp_path / "ai.bin"
    game = subprocess.Popen(
        [
            sys.executable,
            os.path.join(HERE, "..", "examples", example),
            "--depth",
            "7",
            "--data",
            str(data),
        ],
        stdout=subprocess.PIPE,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        preexec_fn=as_at_a_terminal,
    )
    assert game.stdout is not None
    try:
        for line in game.stdout:
            if " plays " in line:  # the table holds that search now
                break
        game.send_signal(signum)
        rest = game.stdout.read()
    finally:
        game.stdout.close()
        status = game.wait(timeout=120)
    assert "game left unfinished" in rest and status in (0, 130)
    hooks = _kestomi._testing
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _kestomi.init(str(data))
    assert hooks.table_size() > 0
