"""What a user of the package gets: a stub that mypy checks calls against."""
import builtins
import os
import subprocess
import sys

import pytest

CHECKOUT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
STUB = os.path.join(CHECKOUT, "src", "kestomi", "_kestomi.pyi")

# Calls as a user writes them; those marked are refused by mypy, and at run
# time by the module with the exception named.
CALLS = """\
import math, pathlib
import _kestomi
board = [[0] * 8 for _ in range(8)]
board[3][3] = board[4][4] = 2
board[3][4] = board[4][3] = 1
result = _kestomi.minimax_moves(board, 1, 2, -math.inf, math.inf)
col, row = result["moves"][0]
value: float = result["val"] + col + row
_kestomi.minimax_moves(tuple(map(tuple, board)), True, 1, -1, 1)
_kestomi.init("/nonexistent-kestomi/ai.bin")
_kestomi.init(b"/nonexistent-kestomi/ai.bin")
_kestomi.init(bytearray(b"/nonexistent-kestomi/ai.bin"))
_kestomi.minimax_moves(board, 1.0, 1, -math.inf, math.inf)  # TypeError
_kestomi.minimax_moves(board, 1, 1.5, -math.inf, math.inf)  # TypeError
_kestomi.minimax_moves(["........"] * 8, 1, 1, -math.inf, math.inf)  # TypeError
_kestomi.minimax_moves(board, 1, 1, -math.inf, beta=math.inf)  # TypeError
_kestomi.minimax_moves(board, 1, 1, -math.inf)  # TypeError
_kestomi.init(pathlib.Path("ai.bin"))  # TypeError
_kestomi.save(None)  # TypeError
result["value"]  # KeyError
"""
REFUSED = {n: line.rsplit("# ", 1)[1] for n, line in enumerate(CALLS.splitlines(), 1) if "# " in line}


def run(*command, cwd=CHECKOUT, env=None):
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def mypy_errors(path, cache, python=sys.executable, env=None):
    """Line numbers of the errors mypy finds in `path`, given the packages of `python`."""
    done = subprocess.run([sys.executable, "-m", "mypy", "--python-executable", python,
                           "--cache-dir", cache, os.path.basename(path)],
                          capture_output=True, text=True, cwd=os.path.dirname(path), env=env)
    return {int(line.split(":")[1]) for line in done.stdout.splitlines() if ": error:" in line}


def test_examples_and_tests_type_check_against_the_stub(tmp_path):
    cache = str(tmp_path / "mypy")
    run(sys.executable, "-m", "mypy", "--cache-dir", cache, "examples")
    # The tests reach into _kestomi._testing, which only the test build has,
    # and make sure that what is declared to return None does.
    run(sys.executable, "-m", "mypy", "--cache-dir", cache, "--disable-error-code", "attr-defined",
        "--disable-error-code", "func-returns-value", "tests")


def test_the_stub_refuses_what_the_module_refuses(tmp_path):
    calls = tmp_path / "calls.py"
    calls.write_text(CALLS)
    env = dict(os.environ, MYPYPATH=os.path.dirname(STUB))
    assert mypy_errors(str(calls), str(tmp_path / "mypy"), env=env) == set(REFUSED)

    namespace: dict = {}
    for number, line in enumerate(CALLS.splitlines(), 1):
        if number in REFUSED:
            with pytest.raises(getattr(builtins, REFUSED[number])):
                exec(line, namespace)
        else:
            exec(line, namespace)
