"""The engine's own directory for its checkpoints, and the removal of those
that engines killed before they could remove theirs.

Each directory, `kestomi-engine-XXXXXXXX` in the temporary directory, holds
a file `lock` that its engine holds locked (flock) as long as it lives. An
engine that starts removes every such directory of the same user whose lock
it can take: its engine is gone, whatever ended it. The lock file gets its
name only once it is locked, so a directory being made is never taken for
one that was left behind.

Engines of older versions made the same directories without a lock. Such a
directory is removed once nothing in it has changed for an hour (a new one
has its lock within moments of being made) and no engine of an older
version runs: a host of a worker process that has no engine's directory
open. An
older engine left idle keeps its directory untouched for as long as it
likes, and still writes its save's parts there, so its age alone never says
that it is dead.
"""

import contextlib
import fcntl
import os
import shutil
import stat
import tempfile
import time
from typing import Final

PREFIX: Final = "kestomi-engine-"
LOCK: Final = "lock"
# How long a directory without a lock is left alone after its last change.
UNLOCKED_AGE: Final = 3600.0
# What every engine's worker process runs; the argument after it is its host's pid.
WORKER_MODULE: Final = "kestomi._worker"


def remove_dead(parent: str) -> list[str]:
    """Removes the directories of dead engines in `parent`; their paths."""
    removed: list[str] = []
    unlocked: list[str] = []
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
        except FileNotFoundError:
            unlocked.append(directory)  # an older engine's, or one still being made
            continue
        except OSError:
            continue  # not one of ours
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
    old = [d for d in unlocked if _untouched_for(d, UNLOCKED_AGE)]
    if old and not _older_engine_runs():
        for directory in old:
            shutil.rmtree(directory, ignore_errors=True)
            removed.append(directory)
    return removed


def _untouched_for(directory: str, seconds: float) -> bool:
    """Whether neither `directory` nor anything in it changed in `seconds`."""
    since = time.time() - seconds
    try:
        paths = [directory, *(entry.path for entry in os.scandir(directory))]
        return all(os.lstat(path).st_mtime < since for path in paths)
    except OSError:
        return False


def _older_engine_runs() -> bool:
    """Whether a process of this user hosts an engine's workers and holds
    nothing of an engine's directory open: an engine of an older version.
    True where the processes cannot be read, so that nothing is removed."""
    try:
        return not all(_holds_engine_directory(host) for host in _worker_hosts())
    except OSError:
        return True


def _worker_hosts() -> set[int]:
    """The pids of the live hosts of this user's engine workers, as the
    workers' command lines name them."""
    hosts = set()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.stat(f"/proc/{name}").st_uid != os.getuid():
                continue
            with open(f"/proc/{name}/cmdline", "rb") as stream:
                words = stream.read().split(b"\0")
        except OSError:
            continue  # ended meanwhile
        for at, word in enumerate(words[:-1]):
            if word == WORKER_MODULE.encode() and words[at + 1].isdigit():
                hosts.add(int(words[at + 1]))
    return {host for host in hosts if os.path.isdir(f"/proc/{host}")}


def _holds_engine_directory(pid: int) -> bool:
    """Whether process `pid` has an engine's directory or a file in it open,
    as an engine of this version has its lock as long as it lives."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return True  # ended meanwhile: no engine
    for fd in fds:
        with contextlib.suppress(OSError):
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            folder, name = os.path.split(target)
            if name.startswith(PREFIX) or os.path.basename(folder).startswith(PREFIX):
                return True
    return False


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
