"""Directories that a process holds while it lives, and the removal of those
whose process died.

A held directory is PREFIX followed by eight letters, digits or underscores
(as `tempfile.mkdtemp` names it), in a parent directory that several
processes share. Its process holds an exclusive flock on the directory
itself from the moment the directory is known to be its own until it is
removed. Whoever makes one first removes every directory of that form, of
the same user, whose lock it can take: its process is gone, whatever ended
it (kill -9, a crash, the machine going down), so a killed process costs
disk only until the next one starts.

Just after mkdtemp has made it, a directory is not locked yet, and another
process may take it for a dead one's and remove it. Its maker finds that
out once it holds the lock (the path no longer names the directory it
locked, or names nothing) and makes another; nothing is written into a
directory before that, so nothing of a live process is ever removed.

Engines of earlier releases held a file `lock` inside their directory
instead of the directory itself; such a directory counts as live as long
as that file's lock is held.
"""

from __future__ import annotations

import contextlib
import errno
import fcntl
import os
import shutil
import stat
import string
import tempfile
from typing import Final

from ._replace import names_file

_RANDOM_PART: Final = 8
_RANDOM_LETTERS: Final = frozenset(string.ascii_letters + string.digits + "_")
_EARLIER_LOCK: Final = "lock"
# Only other processes removing each new directory before it is locked make
# a new attempt necessary; this many in a row means something else is
# deleting them.
_MAKE_ATTEMPTS: Final = 100


def is_held_name(entry: str, prefix: str) -> bool:
    """Whether the directory entry `entry` has the form of a held directory of `prefix`."""
    tail = entry[len(prefix) :]
    return (
        entry.startswith(prefix)
        and len(tail) == _RANDOM_PART
        and all(c in _RANDOM_LETTERS for c in tail)
    )


def _open_directory(path: str) -> int:
    return os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)


def _earlier_lock_held(path: str) -> bool:
    try:
        fd = os.open(
            os.path.join(path, _EARLIER_LOCK),
            os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
        )
    except OSError:
        return False  # none there: a directory of this release
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return False
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


def remove_dead(parent: str, prefix: str) -> list[str]:
    """Removes the held directories of `prefix` in `parent` whose lock nobody
    holds: those of processes that died. Returns their paths."""
    removed: list[str] = []
    try:
        entries = os.listdir(parent)
    except OSError:
        return removed
    for entry in entries:
        if not is_held_name(entry, prefix):
            continue
        path = os.path.join(parent, entry)
        try:
            info = os.lstat(path)
            if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid():
                continue
            fd = _open_directory(path)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            # Removed while the lock is held, so that no other process takes
            # it at the same time, and only while the name is still the
            # directory's that was locked.
            if names_file(path, fd) and not _earlier_lock_held(path):
                shutil.rmtree(path, ignore_errors=True)
                removed.append(path)
        except OSError:
            pass  # locked: its process lives
        finally:
            os.close(fd)
    return removed


class HeldDirectory:
    """A new directory PREFIX + eight letters in `parent`, held (locked) by
    this process until `remove`. Making one first removes those of `prefix`
    in `parent` whose processes died."""

    def __init__(self, parent: str, prefix: str) -> None:
        remove_dead(parent, prefix)
        for _ in range(_MAKE_ATTEMPTS):
            path = tempfile.mkdtemp(prefix=prefix, dir=parent)
            try:
                fd = _open_directory(path)
            except FileNotFoundError:
                continue  # removed already, as a dead process's
            try:
                fcntl.flock(fd, fcntl.LOCK_EX)
            except BaseException:
                os.close(fd)
                raise
            if names_file(path, fd):
                self.path = path
                self._fd: int | None = fd
                return
            os.close(fd)  # removed while it waited for the lock
        raise OSError(errno.EAGAIN, "each new directory was removed before it was locked", parent)

    def join(self, name: str) -> str:
        return os.path.join(self.path, name)

    def remove(self) -> None:
        """Removes the directory and all in it; a second call does nothing."""
        if self._fd is None:
            return
        try:
            shutil.rmtree(self.path, ignore_errors=True)
        finally:
            with contextlib.suppress(OSError):
                os.close(self._fd)
            self._fd = None
