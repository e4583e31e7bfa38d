"""The package's house in figures, for this tree or another checkout: its
modules per package, the depth of its imports, the functions one `play`
request runs through, the replays of one game on its way from a `.wtb` to
its page, and the README's length.

    python3.14 bench/house.py [--tree DIR]

DIR is a checkout built with `tools/build release`. The functions are
counted as the code runs: a profile hook in every process of the package
(the host, the engine's workers, a review's driver), installed from a
`sitecustomize` on the path and written out at each process's exit.
"""

import argparse
import ast
import collections
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap

HERE = pathlib.Path(__file__).resolve().parent.parent

# Counts the calls of the package's functions, by name, in each process.
SITECUSTOMIZE = textwrap.dedent(
    """
    import atexit, collections, json, os, sys
    counts = collections.Counter()
    package = os.environ["HOUSE_PACKAGE"]
    def dump():
        path = os.path.join(os.environ["HOUSE_COUNT"], f"{os.getpid()}.json")
        with open(path, "w") as stream:
            json.dump(counts, stream)
    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_filename.startswith(package):
            code = frame.f_code
            where = os.path.relpath(code.co_filename, package)
            counts[f"{where}:{code.co_qualname}"] += 1
        elif event == "c_call" and getattr(arg, "__module__", None) == "_kestomi_rules":
            counts[f"_kestomi_rules.{arg.__name__}"] += 1
        elif event == "c_call" and arg is os.write and counts:
            dump()  # an engine's worker answers by os.write, and is killed at the end
    if os.environ.get("HOUSE_COUNT"):
        sys.setprofile(profile)
        import threading
        threading.setprofile(profile)
        atexit.register(dump)
    """
)

PLAY = textwrap.dedent(
    """
    import os, sys
    import kestomi
    from kestomi import Board, Limit
    board = Board.from_moves("f5d6c3d3c4f4")
    with kestomi.Engine(workers=1) as engine:
        engine.play(board, Limit(depth=1))  # the workers' start, not counted
        marker = os.path.join(os.environ["HOUSE_COUNT"], "mark")
        open(marker, "w").close()
        sys.setprofile(None)
        import sitecustomize
        sitecustomize.counts.clear()
        sys.setprofile(sitecustomize.profile)
        engine.play(board, Limit(depth=1))
        sys.setprofile(None)
    """
)


def modules_per_package(package: pathlib.Path) -> dict[str, int]:
    found: collections.Counter[str] = collections.Counter()
    for path in package.rglob("*.py"):
        found[str(path.parent.relative_to(package.parent))] += 1
    return dict(sorted(found.items()))


def module_name(package: pathlib.Path, path: pathlib.Path) -> str:
    parts = list(path.relative_to(package.parent).with_suffix("").parts)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(parts)


def top_level_imports(package: pathlib.Path, path: pathlib.Path, known: set[str]) -> set[str]:
    """The package's modules that `path` imports when it is imported (not
    in functions, not for type checking only)."""
    tree = ast.parse(path.read_text())
    name = module_name(package, path)
    here = name if path.name == "__init__.py" else name.rpartition(".")[0]
    found = set()
    for node in tree.body:
        if isinstance(node, ast.ImportFrom):
            if node.level:
                base = here.rsplit(".", node.level - 1)[0] if node.level > 1 else here
                target = f"{base}.{node.module}" if node.module else base
            else:
                target = node.module or ""
            for alias in node.names:
                if f"{target}.{alias.name}" in known:
                    found.add(f"{target}.{alias.name}")
                elif target in known:
                    found.add(target)
        elif isinstance(node, ast.Import):
            found.update(a.name for a in node.names if a.name in known)
    found.discard(name)
    return found


def import_depth(package: pathlib.Path) -> int:
    """The longest chain of modules each importing the next, at import time."""
    paths = {module_name(package, p): p for p in package.rglob("*.py")}
    graph = {m: top_level_imports(package, p, set(paths)) for m, p in paths.items()}
    depth: dict[str, int] = {}

    def longest(module: str, seen: frozenset[str]) -> int:
        if module in depth:
            return depth[module]
        below = [longest(m, seen | {module}) for m in graph[module] if m not in seen]
        depth[module] = 1 + max(below, default=0)
        return depth[module]

    return max(longest(m, frozenset()) for m in graph)


def counted(tree: pathlib.Path, argv: list[str], cwd: str) -> list[collections.Counter[str]]:
    """Runs `argv` with the package of `tree` and its profile hook; each
    process's counts."""
    with tempfile.TemporaryDirectory() as hook, tempfile.TemporaryDirectory() as out:
        pathlib.Path(hook, "sitecustomize.py").write_text(SITECUSTOMIZE)
        path = os.pathsep.join([hook, str(tree / "build" / "release"), str(tree / "src")])
        env = dict(
            os.environ,
            PYTHONPATH=path,
            HOUSE_COUNT=out,
            HOUSE_PACKAGE=str(tree / "src" / "kestomi"),
        )
        subprocess.run(argv, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)
        counts = []
        for name in sorted(os.listdir(out)):
            if name.endswith(".json"):
                with open(os.path.join(out, name)) as stream:
                    counts.append(collections.Counter(json.load(stream)))
        return counts


def play_request(tree: pathlib.Path) -> tuple[int, int]:
    """The package's functions one `Engine.play` call runs through: (in the
    host, in the worker that searched), distinct functions each."""
    with tempfile.TemporaryDirectory() as work:
        processes = counted(tree, [sys.executable, "-c", PLAY], work)
    # The host is the process that counted Engine.play; the worker's counts
    # hold both of its requests, so half its calls are the second one's.
    host = next(c for c in processes if any("Engine.play" in k for k in c))
    workers = [c for c in processes if c is not host and any("worker" in k for k in c)]
    worker = max(workers, key=lambda c: sum(c.values())) if workers else collections.Counter()
    return len(host), len(worker)


def game_replays(tree: pathlib.Path) -> tuple[int, int]:
    """How many times a review with `--report` replays one game of a `.wtb`
    in its driver (new boards at the start, and records replayed whole by
    the module), and the game's moves."""
    sys.path[:0] = [str(tree / "build" / "release"), str(tree / "src")]
    from kestomi import Board, records

    moves = "f5d6c3f3f4d3c4g6f6e6c5c6d7d8e7g5e3d2g4h3f7b5h5g3b4b6c8b8c7e8f8g8h4h6e2d1"
    with tempfile.TemporaryDirectory() as work:
        records.write(os.path.join(work, "game.wtb"), [Board.from_moves(moves)])
        argv = [sys.executable, "-m", "kestomi.analyse", "game.wtb", "-o", "out.jsonl"]
        argv += ["--depth", "1", "--exact-from", "0", "--workers", "1", "--report", "report"]
        processes = counted(tree, argv, work)
    # Every replay starts from a new board at the start; copies of a
    # position (to value its moves) are no replays. The driver replays the
    # game; the engine's workers only value positions.
    total = next(c for c in processes if "analyse.py:main" in c)
    new_boards = sum(n for k, n in total.items() if k.endswith("Board.__init__"))
    return new_boards + total["_kestomi_rules.replay_record"], len(moves) // 2


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", type=pathlib.Path, default=HERE)
    tree = parser.parse_args().tree.resolve()
    package = tree / "src" / "kestomi"
    per_package = modules_per_package(package)
    print(f"tree {tree}")
    print(f"packages: {len(per_package)}, modules: {sum(per_package.values())}")
    for name, count in per_package.items():
        print(f"  {name}: {count}")
    print(f"import depth (modules in the longest import chain): {import_depth(package)}")
    host, worker = play_request(tree)
    print(f"one play request runs through {host} functions in the host, {worker} in its worker")
    replays, plies = game_replays(tree)
    print(f"a {plies}-move game from a .wtb to its page is replayed {replays} times")
    readme = (tree / "README.md").read_text().count("\n")
    print(f"README.md: {readme} lines")


if __name__ == "__main__":
    main()
