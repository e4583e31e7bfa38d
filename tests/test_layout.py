"""The package's rooms: no module imports from a room above its own, so that
what runs on an engine worker or a Dask worker never pulls in a tool."""

import ast
import pathlib

import pytest

PACKAGE = pathlib.Path(__file__).parent.parent / "src" / "kestomi"

# A room may import its own modules and those of rooms on lower floors.
FLOORS = {
    "system": 0,
    "_version": 0,
    "evaluation": 1,
    "game": 2,
    "datafile": 2,
    "records": 3,
    "review": 3,
    "engine": 3,
    "runs": 4,
    "window": 4,
    "training": 4,
    "_command": 8,
}
TOP = 9  # the package's own names and the commands


def room_of(module: str) -> str:
    """The room of a module path below `kestomi`, e.g. "game" for "game.board"."""
    return module.split(".")[0]


def floor_of(room: str) -> int:
    return FLOORS.get(room, TOP)


def imported_rooms(path: pathlib.Path) -> set[str]:
    tree = ast.parse(path.read_text(), str(path))
    rooms: set[str] = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.module:
            if node.level:
                raise AssertionError(f"{path}: a relative import; the package imports by name")
            if node.module == "kestomi":
                rooms.update(alias.name for alias in node.names)
            elif node.module.startswith("kestomi."):
                rooms.add(room_of(node.module.removeprefix("kestomi.")))
        elif isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name.startswith("kestomi."):
                    rooms.add(room_of(alias.name.removeprefix("kestomi.")))
    return rooms


MODULES = sorted(PACKAGE.rglob("*.py"))


@pytest.mark.parametrize("path", MODULES, ids=lambda p: str(p.relative_to(PACKAGE)))
def test_no_module_imports_from_a_room_above_its_own(path):
    relative = path.relative_to(PACKAGE)
    room = relative.parts[0] if len(relative.parts) > 1 else relative.stem
    above = {r for r in imported_rooms(path) if r != room and floor_of(r) >= floor_of(room)}
    # The package's own names (`from kestomi import Board`) are the top floor too.
    assert not above, f"{relative} (floor {floor_of(room)}) imports from {sorted(above)}"


def test_every_room_says_what_it_holds():
    for room in FLOORS:
        init = PACKAGE / room / "__init__.py"
        if (PACKAGE / room).is_dir():
            assert ast.get_docstring(ast.parse(init.read_text())), f"{room} has no docstring"
