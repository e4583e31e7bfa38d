"""The engine's own directory for its checkpoints, and the removal of those
that engines killed before they could remove theirs.

Each directory, `kestomi-engine-XXXXXXXX` in the temporary directory, holds
a file `lock` that its engine holds locked (flock) as long as it lives. An
engine that starts removes every such directory of the same user whose lock
it can take: its engine is gone, whatever ended it. The lock file gets its
name only once it is locked, so a directory being made is never taken for
one that was left behind.
"""

import contextlib
import fcntl
import os
import shutil
import stat
import tempfile
from typing import Final

PREFIX: Final = "kestomi-engine-"
LOCK: Final = "lock"


def remove_dead(parent: str) -> list[str]:
    """Removes the directories of dead engines in `parent`; their paths."""
    removed: list[str] = []
    try:
        names = os.listdir(parent)
    except OSError:
        return removed
    for name in names:
        if not name.startswith(PREFIX):
            continue
        directory = os.path.join(parent, name)
        try:
            info = os.lstat(directory)
            if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid():
                continue
            fd = os.open(os.path.join(directory, LOCK), os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        except OSError:
            continue  # no lock: not one of ours, or one still being made
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise OSError("not a lock file")
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue  # its engine lives, or it is no engine's
        try:
            # Removed while the lock is held, so no other engine races for it.
            shutil.rmtree(directory, ignore_errors=True)
            removed.append(directory)
        finally:
            os.close(fd)
    return removed


class ScratchDirectory:
    """A directory of this engine's own, locked while it lives."""

    def __init__(self) -> None:
        parent = tempfile.gettempdir()
        remove_dead(parent)
        self.path = tempfile.mkdtemp(prefix=PREFIX, dir=parent)
        unnamed = os.path.join(self.path, f"{LOCK}.new")
        self._fd = os.open(unnamed, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
        fcntl.flock(self._fd, fcntl.LOCK_EX)
        os.rename(unnamed, os.path.join(self.path, LOCK))

    def join(self, name: str) -> str:
        return os.path.join(self.path, name)

    def remove(self) -> None:
        shutil.rmtree(self.path, ignore_errors=True)
        with contextlib.suppress(OSError):
            os.close(self._fd)
