"""What a user of the package gets: a stub that mypy checks calls against, a
wheel that installs into a fresh virtual environment, and an sdist."""

import builtins
import importlib
import math
import os
import subprocess
import sys
import sysconfig
import tarfile
import tomllib
import zipfile

import pytest
from conftest import start_board

import _kestomi
import kestomi

CHECKOUT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
STUB = os.path.join(CHECKOUT, "src", "_kestomi", "_kestomi.pyi")
RULES_STUB = os.path.join(CHECKOUT, "src", "_kestomi_rules", "_kestomi_rules.pyi")
with open(os.path.join(CHECKOUT, "pyproject.toml"), "rb") as f:
    VERSION = tomllib.load(f)["project"]["version"]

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
REFUSED = {
    n: line.rsplit("# ", 1)[1] for n, line in enumerate(CALLS.splitlines(), 1) if "# " in line
}


def run(*command, cwd=CHECKOUT, env=None):
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def mypy_errors(path, cache, python=sys.executable, env=None):
    """Line numbers of the errors mypy finds in `path`, given the packages of `python`."""
    done = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--python-executable",
            python,
            "--cache-dir",
            cache,
            os.path.basename(path),
        ],
        capture_output=True,
        text=True,
        cwd=os.path.dirname(path),
        env=env,
    )
    return {int(line.split(":")[1]) for line in done.stdout.splitlines() if ": error:" in line}


def test_the_package_from_the_tree_has_the_projects_version():
    assert kestomi.__version__ == VERSION


def test_the_public_names_come_when_first_used_and_are_all_listed():
    # A bare import loads none of the package's rooms; each name, once used,
    # is its home module's own object, and dir() and __all__ list them all.
    done = subprocess.run(
        [sys.executable, "-c", "import sys, kestomi; print(sorted(m for m in sys.modules "
         "if m.startswith('kestomi.')))"],
        capture_output=True, text=True, check=True,
    )  # fmt: skip
    assert done.stdout == "[]\n"
    for name in kestomi.__all__:
        home = importlib.import_module(kestomi._HOMES[name])
        assert getattr(kestomi, name) is getattr(home, name), name
    assert set(kestomi.__all__) == set(kestomi._HOMES) <= set(dir(kestomi))
    with pytest.raises(AttributeError, match="no attribute 'Borad'"):
        kestomi.Borad  # noqa: B018


def test_examples_and_tests_type_check_against_the_stub(tmp_path):
    cache = str(tmp_path / "mypy")
    run(sys.executable, "-m", "mypy", "--cache-dir", cache, "examples")
    # The tests reach into _kestomi._testing, which only the test build has,
    # and make sure that what is declared to return None does.
    run(
        sys.executable,
        "-m",
        "mypy",
        "--cache-dir",
        cache,
        "--disable-error-code",
        "attr-defined",
        "--disable-error-code",
        "func-returns-value",
        "tests",
    )


def test_the_package_type_checks_strictly(tmp_path):
    run(sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path), "src/kestomi")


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


SMOKE = """\
import math, os, sys
import _kestomi
here = os.path.dirname(_kestomi.__file__)
assert here.startswith(sys.prefix), _kestomi.__file__
with open(os.path.join(here, "_kestomi.pyi")) as f:
    assert f.read() == open(sys.argv[1]).read(), "installed stub differs"
assert not hasattr(_kestomi, "_testing"), "the test hooks are in the wheel"
import _kestomi_rules
assert os.path.dirname(_kestomi_rules.__file__) == here, _kestomi_rules.__file__
with open(os.path.join(here, "_kestomi_rules.pyi")) as f:
    assert f.read() == open(sys.argv[3]).read(), "installed stub of _kestomi_rules differs"
with open(os.path.join(here, "_kestomi_rules-stubs", "__init__.pyi")) as f:
    assert f.read() == open(sys.argv[3]).read(), "stub package of _kestomi_rules differs"
board = [[0] * 8 for _ in range(8)]
board[3][3] = board[4][4] = 2
board[3][4] = board[4][3] = 1
import kestomi
assert os.path.dirname(kestomi.__file__) == os.path.join(here, "kestomi")
assert os.path.exists(os.path.join(here, "kestomi", "py.typed"))
assert kestomi.Board().cells == board
assert kestomi.__version__ == sys.argv[2], kestomi.__version__
print(_kestomi.__file__)
print(_kestomi.minimax_moves(board, 1, 3, -math.inf, math.inf))
"""


# A wheel's build and install take minutes on a machine busy with other work.
@pytest.mark.timeout(1800)
def test_repaired_wheel_installs_into_a_fresh_environment(tmp_path):
    dist = tmp_path / "dist"
    run(sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", str(dist), CHECKOUT)
    [wheel] = os.listdir(dist)
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    assert wheel == f"kestomi-{VERSION}-{interpreter}-{interpreter}{sys.abiflags}-{platform}.whl"

    # The C++ runtime is inside the module: auditwheel grafts no library in
    # and gives the wheel a manylinux tag.
    repaired = tmp_path / "repaired"
    run(sys.executable, "-m", "auditwheel", "repair", "-w", str(repaired), str(dist / wheel))
    [wheel] = os.listdir(repaired)
    tag = wheel.removeprefix(f"kestomi-{VERSION}-{interpreter}-{interpreter}{sys.abiflags}-")
    assert tag.startswith("manylinux_2_") and tag.endswith(f"_{platform.split('_', 1)[1]}.whl"), (
        wheel
    )
    with zipfile.ZipFile(repaired / wheel) as archive:
        names = archive.namelist()
    assert not [n for n in names if ".libs/" in n], names
    assert {"kestomi/py.typed", "kestomi/__init__.py", "kestomi/aidata.py"} <= set(names)

    venv = tmp_path / "venv"
    run(
        sys.executable, "-m", "venv", "--system-site-packages", str(venv)
    )  # mypy comes from the system
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    run(python, "-m", "pip", "install", "--no-index", str(repaired / wheel), env=env)

    away = tmp_path / "elsewhere"
    away.mkdir()
    (away / "smoke.py").write_text(SMOKE)
    installed, result = run(
        python, "smoke.py", STUB, VERSION, RULES_STUB, cwd=away, env=env
    ).splitlines()
    assert installed.startswith(str(venv))
    assert result == repr(_kestomi.minimax_moves(start_board(), 1, 3, -math.inf, math.inf))
    (away / "host.py").write_text(readme_host())
    check_host_game(run(python, "host.py", cwd=away, env=env), away)

    # mypy, run for the environment's interpreter, finds the installed stub
    # and the typed package.
    (away / "calls.py").write_text(CALLS)
    assert mypy_errors(str(away / "calls.py"), str(tmp_path / "mypy"), python, env) == set(REFUSED)
    run(python, "-m", "mypy.stubtest", "_kestomi", "_kestomi_rules", cwd=away, env=env)
    (away / "typed.py").write_text(TYPED)
    assert mypy_errors(str(away / "typed.py"), str(tmp_path / "mypy"), python, env) == {3}


# A use of the package that mypy checks from the installed types: line 3 is
# an error (a square is a tuple, not a name).
TYPED = """\
import kestomi
value: float = kestomi.Board().best_moves(1).value
kestomi.Board().push("d3")
"""


def test_sdist_holds_what_the_wheel_is_built_from(tmp_path):
    run(
        sys.executable,
        "-m",
        "build",
        "--sdist",
        "--no-isolation",
        "--outdir",
        str(tmp_path),
        CHECKOUT,
    )
    [sdist] = os.listdir(tmp_path)
    assert sdist == f"kestomi-{VERSION}.tar.gz"
    with tarfile.open(tmp_path / sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    sources = {
        os.path.relpath(os.path.join(d, f), CHECKOUT)
        for d, _, files in os.walk(os.path.join(CHECKOUT, "src"))
        for f in files
    }
    assert sources | {"CMakeLists.txt", "pyproject.toml", "README.md"} <= names
    assert not {n for n in names if n.startswith(("build/", "dist/"))}


def test_readme_example_runs_and_keeps_its_data(tmp_path):
    with open(os.path.join(CHECKOUT, "README.md")) as f:
        example = f.read().split("```python\n")[1].split("```")[0]
    (tmp_path / "example.py").write_text(example)
    for _ in range(2):  # the second run loads what the first saved, with no warning
        done = subprocess.run(
            [sys.executable, "-W", "error", "example.py"],
            cwd=tmp_path,
            capture_output=True,
            text=True,
        )
        assert done.returncode == 0, done.stderr
        assert (
            done.stdout == f"{_kestomi.minimax_moves(start_board(), 1, 4, -math.inf, math.inf)}\n"
        )
    assert os.path.getsize(tmp_path / "kestomi-ai.bin") > 1051


def readme_host():
    with open(os.path.join(CHECKOUT, "README.md")) as f:
        section = f.read().split("## Write a host\n")[1]
    return section.split("```python\n")[1].split("```")[0]


def check_host_game(output, where):
    """Replays the host's game on a board: legal moves, passes where they
    fall, and the outcome it printed; its picture is the final board."""
    *plies, last = output.splitlines()
    board = kestomi.Board()
    for line in plies:
        if line == "pass":
            board.push_pass()
        else:
            side, name = line.split()
            assert side == ("black" if board.turn == kestomi.BLACK else "white")
            board.push(kestomi.parse_square(name))
    assert board.is_game_over() and last == repr(board.outcome())
    with open(where / "final.svg") as f:
        assert f.read() == kestomi.svg(board)
    assert os.path.getsize(where / "kestomi-ai.bin") > 1051


def test_readme_host_plays_a_whole_game_and_keeps_its_data(tmp_path):
    (tmp_path / "host.py").write_text(readme_host())
    for _ in range(2):  # the second run loads what the first saved, with no warning
        done = subprocess.run(
            [sys.executable, "-W", "error", "host.py"], cwd=tmp_path, capture_output=True, text=True
        )
        assert done.returncode == 0 and done.stderr == "", done.stderr
        check_host_game(done.stdout, tmp_path)
