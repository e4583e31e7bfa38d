"""The terminal host, driven through a pipe as a user would.

Every transcript is walked move by move alongside the engine's own move rule
(the test hooks), which also says when a side must pass and what the final
count is; engine moves are checked against a search of the same position.
"""

import os
import signal
import subprocess
import sys
import time
import warnings

import pytest
from conftest import BLACK, WHITE, play, start_board
from rules_reference import masks
from tool_runs import as_at_a_terminal

import _kestomi
import _kestomi_rules
from kestomi import Score, describe_value
from kestomi.evaluation.choice import prepare

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "examples", "play.py")
NAMES = {BLACK: "black (X)", WHITE: "white (O)"}
SYMBOLS = {".": 0, "*": 0, "X": BLACK, "O": WHITE}

# Human moves that leave black without a move after eight plies, white still
# having one; and nine that turn every disc black, so that both sides pass.
BLACK_MUST_PASS = ["d3", "c3", "b3", "b2", "f5", "a3", "a1", "c1"]
WIPEOUT = ["d3", "c3", "b3", "d2", "e1", "d6", "d7", "e3", "f4"]


def run_play(*args, typed=(), status=0):
    """The host's output for `typed` lines on its input; stdin ends after them."""
    done = subprocess.run(
        [sys.executable, EXAMPLE, *args],
        input="".join(t + "\n" for t in typed),
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )
    assert done.returncode == status, done.stderr
    return done.stdout, done.stderr


def name(move):
    return "abcdefgh"[move[0]] + str(move[1] + 1)


SQUARES = {name((x, y)): (x, y) for x in range(8) for y in range(8)}


def rules_search(board, player, depth, evaluation="learned"):
    """The best moves, as (x, y), and the score of the search the package uses."""
    black, white = masks(board)
    prepare("rules_search", evaluation)
    moves, value, exact = _kestomi_rules.search(black, white, player, depth, evaluation=evaluation)
    return [(m % 8, m // 8) for m in moves], Score.from_search(value, exact, evaluation)


def legal(board, player):
    return [(x, y) for x, y, _ in _kestomi._testing.legal_moves(board, player)]


def counts(board):
    return sum(row.count(BLACK) for row in board), sum(row.count(WHITE) for row in board)


def read_board(lines):
    """The board drawn at the head of `lines` and its marked squares."""
    assert next(lines) == "  a b c d e f g h"
    board, marked = [], set()
    for y in range(8):
        label, *cells = next(lines).split(" ")
        assert label == str(y + 1) and len(cells) == 8
        board.append([SYMBOLS[c] for c in cells])
        marked |= {(x, y) for x, c in enumerate(cells) if c == "*"}
    return board, marked


def referee(output, sides, typed=(), depth=2, seeded=False, evaluation="learned"):
    """Walks the transcript; returns how the game ended: 'finished' or 'quit'."""
    lines = iter(line for line in output.splitlines() if line)
    typed = iter(typed)
    board, player, passes = start_board(), BLACK, 0
    while passes < 2:
        moves = legal(board, player)
        if not moves:
            assert next(lines) == f"{NAMES[player]} has no move and passes"
            passes += 1
            player = 3 - player
            continue
        passes = 0
        assert read_board(lines) == (board, set(moves))
        if sides[player] == "human":
            while True:
                entry = next(typed, None)
                assert next(lines).rstrip() == f"{NAMES[player]} to move: {entry or ''}".rstrip()
                if entry is None or entry == "quit":
                    black, white = counts(board)
                    assert next(lines) == f"game left unfinished at black {black}, white {white}"
                    return "quit"
                move = SQUARES.get(entry.lower())
                if move is not None and move in moves:
                    break
                refusal = next(lines)
                assert refusal.startswith(
                    f"{entry} is not a legal move" if move else "enter a column"
                )
                assert sorted(refusal.split("legal moves: ")[1].split()) == sorted(map(name, moves))
        else:
            best, score = rules_search(board, player, depth, evaluation)
            line = next(lines)
            words = line.split()
            assert words[:3] == [*NAMES[player].split(), "plays"]
            assert f"({describe_value(score, player)}, " in line
            move = next(m for m in moves if name(m) == words[3])
            assert move in best if seeded else move == best[0]
        board = play(board, player, *move)
        player = 3 - player
    assert read_board(lines) == (board, set())
    black, white = counts(board)
    assert next(lines) == f"final count: black {black}, white {white}"
    assert next(lines) == (
        "draw" if black == white else "black wins" if black > white else "white wins"
    )
    return "finished"


@pytest.mark.parametrize(
    "seed, evaluation",
    [(None, None), ("7", None), (None, "seed")],
    ids=["first best move", "seeded", "the seed's evaluation"],
)
def test_engine_against_engine_plays_a_whole_game(seed, evaluation):
    args = ["--depth", "2"] + (["--seed", seed] if seed else [])
    args += ["--evaluation", evaluation] if evaluation else []
    output, _ = run_play(*args)
    sides = {BLACK: "engine", WHITE: "engine"}
    used = evaluation or "learned"  # the default
    assert referee(output, sides, seeded=bool(seed), evaluation=used) == "finished"
    assert output.count(" ms ") + output.count(" s (") == output.count(
        " plays "
    )  # each shows its time


@pytest.mark.parametrize("entry", ["a1", "e5", "d9", "i3", "d", "hello", "", "d3d"])
def test_a_move_that_is_not_legal_is_refused_with_the_legal_ones(entry):
    typed = [entry, "D3", "quit"]  # then a legal move, written in capitals
    output, _ = run_play("--black", "human", "--white", "human", typed=typed)
    assert referee(output, {BLACK: "human", WHITE: "human"}, typed) == "quit"


@pytest.mark.parametrize(
    "typed, ending",
    [
        (BLACK_MUST_PASS + ["quit"], "quit"),
        (WIPEOUT, "finished"),
    ],
    ids=["one pass", "two passes end the game"],
)
def test_a_side_without_a_move_passes(typed, ending):
    output, _ = run_play("--black", "human", "--white", "human", typed=typed)
    assert "has no move and passes" in output
    assert referee(output, {BLACK: "human", WHITE: "human"}, typed) == ending


@pytest.mark.parametrize("typed", [["d3", "quit"], ["d3"]], ids=["quit", "end of input"])
def test_leaving_mid_game_saves_the_data(tmp_path, typed, fresh_keys):
    data = str(tmp_path / "ai.bin")
    args = ["--black", "human", "--depth", "3", "--data", data]
    output, errors = run_play(*args, typed=typed)
    assert referee(output, {BLACK: "human", WHITE: "engine"}, typed, depth=3) == "quit"
    assert output.endswith(f"AI data saved to {data}\n") and errors == ""
    fresh_keys.table_clear()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the file loads
        _kestomi.init(data)
    assert fresh_keys.table_size() > 0  # with the engine's search of its reply


def test_a_path_that_cannot_be_saved_is_reported_before_the_game(tmp_path):
    data = str(tmp_path / "missing" / "ai.bin")
    out, errors = run_play("--black", "human", "--data", data, typed=["d3", "quit"], status=1)
    assert errors.startswith("AI data file: ") and data in errors
    assert "its directory does not exist" in errors and "to move" not in out


def test_a_time_limit_plays_the_best_move_of_the_depth_reached():
    output, _ = run_play("--black", "human", "--time", "0.3", typed=["d3", "quit"])
    line = next(line for line in output.splitlines() if line.startswith("white (O) plays"))
    depth = int(line.split(" at depth ")[1].split()[0])
    board = play(start_board(), BLACK, 3, 2)
    assert SQUARES[line.split()[3]] == rules_search(board, WHITE, depth)[0][0]


def test_ctrl_c_while_the_engine_thinks_stops_it_and_saves(tmp_path):
    data = tmp_path / "ai.bin"
    game = subprocess.Popen(
        [sys.executable, EXAMPLE, "--black", "human", "--depth", "40", "--data", str(data)],
        preexec_fn=as_at_a_terminal,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), PYTHONUNBUFFERED="1"),
    )
    assert game.stdin is not None and game.stdout is not None
    try:
        game.stdin.write("d3\n")
        game.stdin.flush()
        while not game.stdout.readline().startswith("black (X) to move: "):
            pass
        time.sleep(1.0)  # white's search, 40 plies deep, has begun
        interrupted = time.monotonic()
        game.send_signal(signal.SIGINT)
        output, _ = game.communicate(timeout=30)
        took = time.monotonic() - interrupted
    finally:
        game.kill()
    assert game.returncode == 130  # saved, and said so on stderr
    assert output.endswith("game left unfinished at black 4, white 1\n")
    assert took < 1.5  # the search stops within 0.5 s; then the save and the exit
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the file loads
        _kestomi.init(str(data))
