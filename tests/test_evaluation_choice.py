"""Which evaluation the package's answers end their searches in: the
learned one by default everywhere, the seed's one keyword away with exactly
its values, a clear error for any other name or for weights that cannot be
loaded, and tables whose entries of one never answer the other."""

import random
import subprocess
import sys
import textwrap
import warnings

import pytest
from positions import reached

import kestomi
from kestomi import Board, Limit, analyse, selfplay
from kestomi.evaluation import WEIGHTS

POSITION = reached(random.Random(8), 44)


@pytest.fixture(scope="module")
def engines():
    """An engine of each evaluation, the learned one by default, no table."""
    with kestomi.Engine() as learned, kestomi.Engine(evaluation="seed") as seed:
        yield {"learned": learned, "seed": seed}


def played(answer):
    return answer.moves, answer.score


@pytest.mark.parametrize("used", ["learned", "seed"])
@pytest.mark.parametrize("depth", [1, 4])
def test_the_engine_answers_as_the_board_over_either_evaluation(engines, used, depth):
    other = "seed" if used == "learned" else "learned"
    expected_play = played(POSITION.best_moves(depth, evaluation=used))
    expected_values = POSITION.move_values(depth, evaluation=used)
    limit = Limit(depth=depth)
    # The engine's own evaluation, and the same asked for per call of the other engine.
    assert played(engines[used].play(POSITION, limit)) == expected_play
    assert played(engines[other].play(POSITION, limit, evaluation=used)) == expected_play
    assert engines[used].analyse(POSITION, limit) == expected_values
    assert engines[other].analyse(POSITION, limit, evaluation=used) == expected_values


def test_the_default_is_the_learned_evaluation_and_the_two_differ(engines):
    assert engines["learned"].evaluation == "learned" and engines["seed"].evaluation == "seed"
    assert POSITION.best_moves(4) == POSITION.best_moves(4, evaluation="learned")
    assert POSITION.move_values(3) == POSITION.move_values(3, evaluation="learned")
    learned, seed = (POSITION.move_values(3, evaluation=e) for e in ("learned", "seed"))
    assert [s.value for s in learned.values()] != [s.value for s in seed.values()]


def bad_calls(evaluation, engine):
    """Every call that takes an evaluation, by the name its error begins with."""
    board, limit = Board(), Limit(depth=2)
    return {
        "best_moves": lambda: board.best_moves(2, evaluation=evaluation),
        "move_values": lambda: board.move_values(2, evaluation=evaluation),
        "Engine": lambda: kestomi.Engine(evaluation=evaluation),
        "AsyncEngine": lambda: kestomi.AsyncEngine(evaluation=evaluation),
        "play": lambda: engine.play(board, limit, evaluation=evaluation),
        "analyse": lambda: engine.analyse(board, limit, evaluation=evaluation),
    }


@pytest.mark.parametrize(
    "evaluation, error, words",
    [
        ("pattern", ValueError, "evaluation must be 'learned' or 'seed', got 'pattern'"),
        ("Seed", ValueError, "got 'Seed'"),
        ("", ValueError, "got ''"),
        (1, TypeError, "evaluation must be a str, one of 'learned', 'seed'; got int"),
    ],
)
def test_an_evaluation_that_is_none_of_the_two_is_refused_by_every_call(
    engines, evaluation, error, words
):
    for caller, call in bad_calls(evaluation, engines["learned"]).items():
        with pytest.raises(error) as refused:
            call()
        assert str(refused.value).startswith(f"{caller}: ") and words in str(refused.value)


@pytest.mark.parametrize("tool", [analyse.main, selfplay.main])
def test_the_tools_refuse_an_unknown_evaluation_naming_the_choices(tool, tmp_path, capsys):
    args = {
        analyse.main: [str(tmp_path / "games.txt"), "-o", str(tmp_path / "out")],
        selfplay.main: ["--games", "1", "--random-plies", "0", "--seed", "1", "--depth", "1"]
        + ["--data", str(tmp_path / "ai.bin"), "-o", str(tmp_path / "out")],
    }[tool]
    with pytest.raises(SystemExit) as ended:
        tool([*args, "--evaluation", "pattern"])
    assert ended.value.code == 2
    err = capsys.readouterr().err
    assert "--evaluation: invalid choice: 'pattern'" in err and "'learned', 'seed'" in err
    assert not (tmp_path / "out").exists()


def in_a_fresh_process(weights, code):
    """`code` run in a new interpreter whose package ships `weights` (bytes,
    or None for no file) in place of its own; its output and status."""
    script = textwrap.dedent(
        f"""
        import sys
        from kestomi import evaluation
        evaluation.WEIGHTS = {str(weights)!r}
        """
    ) + textwrap.dedent(code)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


@pytest.mark.parametrize(
    "content, error",
    [
        (None, "FileNotFoundError"),
        (b"", "ValueError"),
        ("damaged", "ValueError"),
        ("truncated", "ValueError"),
    ],
)
def test_weights_that_cannot_be_loaded_are_an_error_never_a_silent_evaluation(
    tmp_path, content, error
):
    path = tmp_path / "weights.bin"
    with open(WEIGHTS, "rb") as shipped:
        good = shipped.read()
    match content:
        case "damaged":
            path.write_bytes(good[:1000] + bytes([good[1000] ^ 1]) + good[1001:])
        case "truncated":
            path.write_bytes(good[: len(good) // 2])
        case bytes():
            path.write_bytes(content)
    code = """
        import kestomi
        board = kestomi.Board()
        print(board.best_moves(2, evaluation="seed").score.value)  # the seed's needs none
        for call in (lambda: board.best_moves(2), lambda: board.move_values(2),
                     lambda: kestomi.Engine(), lambda: kestomi.Engine(evaluation="seed").play(
                         board, kestomi.Limit(depth=2), evaluation="learned")):
            try:
                call()
            except Exception as e:
                print(type(e).__name__, e)
            else:
                print("no error")
        """
    status, out, err = in_a_fresh_process(path, code)
    assert status == 0, err
    lines = out.splitlines()
    assert lines[0] == str(Board().best_moves(2, evaluation="seed").score.value)
    assert len(lines) == 5 and all(line.startswith(error) for line in lines[1:]), out
    assert all(str(path) in line for line in lines[1:]), out


def test_the_review_tool_says_in_a_line_that_its_weights_cannot_be_loaded(tmp_path):
    (tmp_path / "weights.bin").write_bytes(b"not weights")
    (tmp_path / "games.txt").write_text("f5d6c3\n")
    code = f"""
        from kestomi import analyse
        sys.exit(analyse.main([{str(tmp_path / "games.txt")!r}, "-o",
                               {str(tmp_path / "out.jsonl")!r}, "--depth", "2"]))
        """
    status, _, err = in_a_fresh_process(tmp_path / "weights.bin", code)
    assert status == 2 and err.count("\n") == 1, err
    assert err.startswith("python -m kestomi.analyse: the learned evaluation cannot be used: ")
    assert str(tmp_path / "weights.bin") in err


def test_a_table_of_seed_searches_never_answers_the_learned_ones_and_still_loads(tmp_path):
    # A file as the package wrote it before the learned evaluation: seed
    # searches alone, deeper than the searches that follow, so that any of
    # its entries met would answer for them.
    path = tmp_path / "ai.bin"
    with kestomi.Engine(data=path, evaluation="seed") as seed:
        seed.analyse(POSITION, Limit(depth=6))
    alone = POSITION.move_values(4)  # the table is off in this process
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the file loads whole
        with kestomi.Engine(data=path) as engine:
            assert engine.analyse(POSITION, Limit(depth=4)) == alone
            deeper = engine.analyse(POSITION, Limit(depth=4), evaluation="seed")
    # The seed's own entries answer its searches as before: the depth-6 values.
    assert deeper == POSITION.move_values(6, evaluation="seed")
