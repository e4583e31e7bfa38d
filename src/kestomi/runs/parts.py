"""Parts directories: where the engines of a run keep their copies of the
run's AI data file until the end of the run merges them into it.

A run's parts directory `NAME.parts-XXXXXXXX` stands beside the file `NAME`
and is held (locked) by its run from its creation to its removal (see
`kestomi.system.held`). The copies in it change only at the end of the run,
and the name of each copy is added to the file `saved` there once its
engine has saved into it. So the parts of a run that died (kill -9, a
second Ctrl-C during its save, a full disk under its merge) hold what that
run learnt in the copies `saved` names, and the next run beside the same
file merges those into it before it does anything else; parts that name
none hold nothing the file lacks and are only removed.
"""

from __future__ import annotations

import contextlib
import os
from typing import Final

from kestomi.datafile.format import Damaged, read_header
from kestomi.system.held import HeldDirectory, remove_dead
from kestomi.system.regular import open_regular

PARTS: Final = ".parts-"
SAVED: Final = "saved"


class PartsDirectory(HeldDirectory):
    """A directory `NAME.parts-XXXXXXXX` beside the file `NAME`, held from its
    creation to its removal. With `sweep`, making it removes the dead runs'
    parts beside `NAME` (those of a file whose dead parts are to be merged
    first are swept by `recover` instead)."""

    def __init__(self, name: str, *, sweep: bool = True) -> None:
        super().__init__(*_beside(name), sweep=sweep)

    def file(self, name: str) -> str:
        return self.join(name)

    def mark_saved(self, copy: str) -> None:
        """Records that the copy `copy` (a path in the directory) holds what
        its engine learnt: one whole line, appended with one write."""
        fd = os.open(self.join(SAVED), os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600)
        try:
            os.write(fd, os.path.basename(copy).encode() + b"\n")
        finally:
            os.close(fd)

    def saved_copies(self) -> list[str]:
        return saved_copies(self.path)


def saved_copies(directory: str) -> list[str]:
    """The copies in a parts directory that its run saved what it learnt
    into, in the order they were saved. Each is whole: a save is renamed
    into place once whole, and only then named."""
    try:
        with open(os.path.join(directory, SAVED), "rb") as stream:
            names = stream.read().split(b"\n")[:-1]  # a line cut short names nothing
    except OSError:
        return []
    found = (os.path.join(directory, os.fsdecode(n)) for n in names if n and b"/" not in n)
    return [path for path in dict.fromkeys(found) if os.path.isfile(path)]


def remove_dead_parts(name: str) -> list[str]:
    """Removes the parts directories beside `name` whose lock nobody holds:
    those of runs that died. Returns their paths."""
    return remove_dead(*_beside(name))


def recover(name: str, max_file_size: int | None) -> list[str]:
    """Merges into the AI data file `name` what the runs that died before
    their merge saved in their parts directories, within `max_file_size`
    bytes, and removes those directories (all of them, once merged).
    Returns the directories whose copies it merged. A copy that does not
    load whole or has other position keys than the file is left out.
    Raises OSError when the merge cannot be written (the parts stay)."""
    merged: list[str] = []

    def salvage(directory: str) -> None:
        copies = saved_copies(directory)
        there = [name] if os.path.lexists(name) else copies[:1]
        copies = [c for c in copies if there and _same_keys(c, there[0])]
        if not copies:
            return
        from kestomi.datafile.merge import NotWhole, merge_files  # only when needed

        with contextlib.suppress(NotWhole):  # a copy damaged past its header: nothing to keep
            merge_files(list(dict.fromkeys([*there, *copies])), name, max_file_size=max_file_size)
            merged.append(directory)

    remove_dead(*_beside(name), salvage=salvage)
    return merged


def _same_keys(copy: str, reference: str) -> bool:
    """Whether the headers of `copy` and `reference` are whole and hold the
    same position keys."""
    with contextlib.suppress(OSError, Damaged):
        with open_regular(copy) as mine, open_regular(reference) as theirs:
            return read_header(mine)[0] == read_header(theirs)[0]
    return False


def _beside(name: str) -> tuple[str, str]:
    """The directory of the file `name` and the prefix of its parts directories."""
    return os.path.dirname(os.path.abspath(name)), os.path.basename(name) + PARTS
