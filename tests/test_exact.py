"""The engine's exact endgame: Engine.play and Engine.analyse solve a
position when the solve ends within the limit (and only then), with the
brute force's and Board.solve's answers, and python -m kestomi.analyse
solves the last moves of the games it reviews."""

import asyncio
import os
import random
import threading
import time

import pytest
from positions import reached
from rules_reference import game_value
from rules_reference import solved as brute_force
from tool_runs import read_lines

import kestomi
from kestomi import Board, Limit, Score, analyse
from kestomi import records as record_files
from kestomi.engine.solving import depth_as_costly, solve_seconds

SAMPLE = os.path.join(os.path.dirname(__file__), "data", "sample-games.pgn")


@pytest.fixture(scope="module")
def engine():
    with kestomi.Engine(workers=2) as engine:
        yield engine


def empties(board):
    return 64 - sum(board.count())


def exact(value):
    """The brute force's value of a finished game as a Score."""
    return Score(value, True)


def with_a_pass_after_a_move(seed):
    """A position of a random game in which one of the moves leaves the other
    side without a move, the game not over."""
    rng = random.Random(seed)
    while True:
        board = reached(rng, rng.randrange(5, 10))
        for move in board.legal_moves():
            board.push(move)
            passes = board.must_pass() and not board.is_game_over()
            board.pop()
            if passes:
                return board


def small_positions():
    rng = random.Random(26)
    return [
        *(reached(rng, count) for count in (3, 6, 9)),
        with_a_pass_after_a_move(1),
        Board.from_string("X" * 62 + "O- X"),  # black's h8 ends the game
        Board.from_string("X" * 62 + "O- O"),  # white must pass
        Board.from_string("X" * 60 + "--OX O"),  # white must pass; f8 wipes white out
        Board.from_string("X" * 63 + "O X"),  # the game is over
    ]


@pytest.mark.parametrize("board", small_positions(), ids=str)
def test_play_and_analyse_solve_small_positions_as_the_brute_force_does(engine, board):
    value, best = brute_force(board.copy())
    result = engine.play(board, Limit(depth=60))
    assert result.solved and result.depth == empties(board)
    assert result.score == exact(value)
    assert sorted(y * 8 + x for x, y in result.moves) == best
    analysis = engine.analyse(board, Limit(depth=60))
    assert set(analysis) == set(board.legal_moves())
    for move, score in analysis.items():
        child = board.copy()
        child.push(move)
        assert score == exact(game_value(child, {})), move
    assert analysis.solved == bool(board.legal_moves())


@pytest.mark.parametrize("count", [14, 16])
def test_a_time_limit_that_the_solve_fits_gets_board_solves_answer(engine, count):
    board = reached(random.Random(count), count)
    expected = board.solve()
    result = engine.play(board, Limit(time=60.0))
    assert result.solved and result.depth == count
    assert result.score == expected.score
    assert sorted(result.moves) == sorted(expected.moves)
    analysis = engine.analyse(board, Limit(time=60.0))
    assert analysis.solved
    best = max(score.pov(board.turn) for score in analysis.values())
    assert best.pov(1) == expected.score
    assert {m for m, s in analysis.items() if s == expected.score} == set(expected.moves)


def switch_cases():
    cases = []
    for count in (8, 12, 16):
        board = reached(random.Random(100 + count), count)
        depth = depth_as_costly(count)
        child_depth = depth_as_costly(count - 1) + 1  # analyse searches each move a ply less
        cases += [
            pytest.param(board, "play", Limit(depth=depth), None, True, id=f"{count}-at-depth"),
            pytest.param(board, "play", Limit(depth=depth - 1), None, False, id=f"{count}-short"),
            pytest.param(board, "analyse", Limit(depth=child_depth), None, True, id=f"{count}-a"),
            pytest.param(
                board, "analyse", Limit(depth=child_depth - 1), None, False, id=f"{count}-a-short"
            ),
            pytest.param(board, "analyse", Limit(depth=1), count, True, id=f"{count}-forced"),
        ]
    wide = reached(random.Random(5), 30)
    assert solve_seconds(30) > 1000  # a solve that the time limit cannot hold
    cases += [
        pytest.param(wide, "play", Limit(time=0.3), None, False, id="30-in-time"),
        pytest.param(wide, "analyse", Limit(time=0.3), None, False, id="30-a-in-time"),
        pytest.param(wide, "play", Limit(depth=2), 29, False, id="30-past-exact-from"),
    ]
    return cases


@pytest.mark.parametrize("board, call, limit, exact_from, solves", switch_cases())
def test_the_solve_takes_over_exactly_where_it_costs_no_more_than_the_limit(
    engine, board, call, limit, exact_from, solves
):
    result = getattr(engine, call)(board, limit, exact_from=exact_from)
    assert result.solved == solves
    scores = [result.score] if call == "play" else list(result.values())
    assert all(score.exact for score in scores) if solves else not all(s.exact for s in scores)
    if solves:
        assert result.depth == empties(board)
    else:
        assert result.depth <= (limit.depth or 60)


def test_a_forced_solve_is_stopped_like_a_search(engine):
    board = reached(random.Random(9), 34)
    threading.Timer(0.5, engine.stop).start()
    started = time.monotonic()
    result = engine.play(board, Limit(depth=4), exact_from=34)
    assert time.monotonic() - started < 5.0
    assert (result.solved, result.depth, result.score.exact) == (False, 1, False)
    assert engine.play(board, Limit(depth=3)).depth == 3  # the engine goes on


@pytest.mark.parametrize(
    "exact_from, error",
    [(-1, ValueError), (61, ValueError), ("12", TypeError), (True, TypeError), (12.0, TypeError)],
)
def test_exact_from_refuses_what_is_no_count_of_empty_squares(engine, exact_from, error):
    for call in (engine.play, engine.analyse):
        with pytest.raises(error, match="exact_from"):
            call(Board(), Limit(depth=1), exact_from=exact_from)


@pytest.mark.parametrize("exact_from, solved_from", [("12", 12), ("none", 2), ("0", 2)])
def test_a_review_solves_the_positions_from_exact_from_on(tmp_path, exact_from, solved_from):
    record = list(record_files.read(SAMPLE))[0]
    record_files.write(tmp_path / "game.txt", [record.board()])
    out = tmp_path / "out.jsonl"
    arguments = ["--depth", "2", "--workers", "1", "--exact-from", exact_from]
    assert analyse.main([str(tmp_path / "game.txt"), "-o", str(out), *arguments]) == 0
    board = Board()
    for line, move in zip(read_lines(out), record.moves, strict=True):
        if board.must_pass():
            board.push_pass()
        count = empties(board)
        solved = line["depth"] == count and line["value"]["exact"]
        assert solved == (count <= solved_from), (count, line)
        if solved:
            values = {}
            for option in board.legal_moves():
                child = board.copy()
                child.push(option)
                values[option] = child.solve().score.pov(board.turn)
            best = max(values.values())
            assert line["value"] == best.to_json()
            assert line["played_value"] == values[move].to_json()
            sign = 1 if board.turn == 1 else -1  # a score's discs are black's margin
            best_discs, played_discs = best.discs, values[move].discs
            assert best_discs is not None and played_discs is not None
            assert line["loss_discs"] == sign * (best_discs - played_discs)
        board.push(move)


def test_the_async_engine_passes_exact_from_on():
    board = reached(random.Random(3), 16)
    limit = Limit(depth=1)

    async def calls():
        async with kestomi.AsyncEngine() as engine:
            played = await engine.play(board, limit, exact_from=16)
            return played, await engine.analyse(board, limit, exact_from=16)

    played, analysis = asyncio.run(calls())
    assert played.solved and played.score == board.solve().score
    assert analysis.solved
    assert max(score.pov(board.turn) for score in analysis.values()).pov(1) == played.score
