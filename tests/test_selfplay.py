"""The self-play example plays whole games and keeps what it learnt with --data."""

import os
import re
import subprocess
import sys

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "examples", "selfplay.py")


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


def test_a_game_ends_after_two_passes_with_a_full_count(tmp_path):
    output = selfplay("--depth", "2")
    black, white = final_count(output)
    assert output.count("\n8 ") == output.count(" plays ")  # one board per move
    plays = re.findall(r"^(black|white) \([XO]\) plays [a-h][1-8] \((.*)\)$", output, re.M)
    assert len(plays) == output.count(" plays ")
    for mover, words in plays:  # each value from the side that moved, or who wins
        assert re.fullmatch(
            rf"[+-]\d+\.\d\d for {mover}|(black|white) wins by \d+ discs?|a draw", words
        )
    assert 0 < black + white <= 64
    assert black + white == 64 or "has no move and passes" in output


def test_data_file_carries_the_table_to_the_next_game(tmp_path):
    data = str(tmp_path / "ai.bin")
    first = selfplay("--depth", "3", "--data", data)
    size = os.path.getsize(data)
    assert size > 1051
    second = selfplay("--depth", "3", "--data", data)
    assert final_count(second) == final_count(first)  # the stored results replay the same game
    assert os.path.getsize(data) == size
