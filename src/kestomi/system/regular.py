"""Only regular files: the check every path of an AI data file meets.

A FIFO, a socket or a device at a data file's path is refused at once, with
an OSError that names it: opening a FIFO waits for a writer (for good), and
renaming a device aside and writing a file in its place would take it from
the machine. What a path is, is found by its status, never by opening it;
where a file is opened, the open cannot block, and what was opened is
checked again, in case something else took the path's place in between.
"""

import errno
import os
import stat
from typing import BinaryIO

_KINDS = (
    (stat.S_ISFIFO, "a FIFO"),
    (stat.S_ISSOCK, "a socket"),
    (stat.S_ISCHR, "a character device"),
    (stat.S_ISBLK, "a block device"),
)


def foreign_kind(mode: int) -> str | None:
    """What a file of this mode is, when no AI data file can be it (None for
    a regular file, a directory or a link)."""
    for test, kind in _KINDS:
        if test(mode):
            return kind
    return None


def refusal(path: str, kind: str) -> OSError:
    return OSError(errno.EINVAL, f"is {kind}, not a regular file; it is left as it is", path)


def check_not_foreign(path: str) -> None:
    """Raises OSError naming `path` when a FIFO, a socket or a device is
    there (through links too); a missing path passes."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return  # missing, or unreachable: the open or the save says so
    kind = foreign_kind(mode)
    if kind is not None:
        raise refusal(path, kind)


def check_regular(path: str) -> None:
    """Raises OSError naming `path` when anything but a regular file is
    there, a symbolic link included (which a write would follow out of its
    folder); a missing path passes."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return
    if stat.S_ISLNK(mode):
        raise refusal(path, "a symbolic link")
    if not stat.S_ISREG(mode):
        raise refusal(path, foreign_kind(mode) or "a directory")


def open_regular(path: str) -> BinaryIO:
    """`path` opened for reading, raising OSError for anything but a regular
    file or a directory, without blocking on a FIFO."""
    check_not_foreign(path)
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        kind = foreign_kind(os.fstat(fd).st_mode)
        if kind is not None:
            raise refusal(path, kind)
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise
