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

A directory is known to be of this release by the file `held` that its
process writes into it once it holds it. Earlier releases made the same
names without it: some held a file `lock` inside instead of the directory
(such a directory is live as long as that file's lock is held), and the
first ones held nothing. A directory with neither file, whose lock anybody
can take, is an earlier release's, live or dead, or one just made and not
held yet; it goes only once nothing in it has changed for an hour (a new
one is held within moments) and no engine of an earlier release runs: a
process hosting engine workers that holds no engine directory open, as an
engine of this release holds its own from start to end. An earlier
engine left idle writes into its directory again when it saves, so age
alone never says that it is dead.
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
import time
from collections.abc import Callable
from typing import Final

from kestomi.system.replace import names_file

_RANDOM_PART: Final = 8
_RANDOM_LETTERS: Final = frozenset(string.ascii_letters + string.digits + "_")
_MARK: Final = "held"
_EARLIER_LOCK: Final = "lock"
# How long a directory of an earlier release is left alone after its last change.
EARLIER_AGE: Final = 3600.0
# What an engine's worker process runs, in this release and in earlier ones;
# the argument after it is its host's pid.
_WORKER_MODULES: Final = (b"kestomi.engine.worker", b"kestomi._worker")
# The engines' own directories, which tell a host of this release.
_ENGINE_PREFIX: Final = "kestomi-engine-"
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


def _earlier_lock(path: str) -> bool | None:
    """Whether the file `lock` of an earlier release in `path` is held; None
    when there is none."""
    try:
        fd = os.open(
            os.path.join(path, _EARLIER_LOCK),
            os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
        )
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


def remove_dead(
    parent: str, prefix: str, salvage: Callable[[str], None] | None = None
) -> list[str]:
    """Removes the held directories of `prefix` in `parent` whose lock nobody
    holds: those of processes that died. Returns their paths.

    `salvage(path)`, when given, is called first for each, while this
    process holds its lock: to keep what the dead process left. A directory
    whose salvage raises is left as it is, for a later try, and the error
    goes on."""
    removed: list[str] = []
    earlier_engines: list[bool] = []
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
            dead = names_file(path, fd) and _is_dead(path, earlier_engines)
        except OSError:
            dead = False  # locked: its process lives
        try:
            if dead:
                if salvage is not None:
                    salvage(path)
                shutil.rmtree(path, ignore_errors=True)
                removed.append(path)
        finally:
            os.close(fd)
    return removed


def _is_dead(path: str, earlier_engines: list[bool]) -> bool:
    """Whether the unlocked directory `path` is a dead process's.
    `earlier_engines` caches whether an earlier release's engine runs."""
    if os.path.lexists(os.path.join(path, _MARK)):
        return True
    earlier_held = _earlier_lock(path)
    if earlier_held is not None:
        return not earlier_held
    if not _untouched_for(path, EARLIER_AGE):
        return False
    if not earlier_engines:
        earlier_engines.append(_earlier_engine_runs())
    return not earlier_engines[0]


def _untouched_for(directory: str, seconds: float) -> bool:
    """Whether neither `directory` nor anything in it changed in `seconds`."""
    since = time.time() - seconds
    try:
        paths = [directory, *(entry.path for entry in os.scandir(directory))]
        return all(os.lstat(path).st_mtime < since for path in paths)
    except OSError:
        return False


def _earlier_engine_runs() -> bool:
    """Whether a process of this user hosts engine workers and holds no
    engine directory open: an engine of an earlier release. True where the
    processes cannot be read, so that nothing is removed."""
    try:
        # This process is of this release, whatever it holds open now (the
        # sweep itself holds the directory it looks at).
        hosts = _worker_hosts() - {os.getpid()}
        return not all(_holds_engine_directory(host) for host in hosts)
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
            if word in _WORKER_MODULES and words[at + 1].isdigit():
                hosts.add(int(words[at + 1]))
    return {host for host in hosts if os.path.isdir(f"/proc/{host}")}


def _holds_engine_directory(pid: int) -> bool:
    """Whether process `pid` has an engine directory or a file in it open."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return True  # ended meanwhile: no engine
    for fd in fds:
        with contextlib.suppress(OSError):
            folder, name = os.path.split(os.readlink(f"/proc/{pid}/fd/{fd}"))
            if name.startswith(_ENGINE_PREFIX) or os.path.basename(folder).startswith(
                _ENGINE_PREFIX
            ):
                return True
    return False


class HeldDirectory:
    """A new directory PREFIX + eight letters in `parent`, held (locked) by
    this process until `remove`. Making one first removes those of `prefix`
    in `parent` whose processes died."""

    def __init__(self, parent: str, prefix: str, *, sweep: bool = True) -> None:
        if sweep:  # else the caller sweeps them itself, keeping what they hold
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
                try:
                    os.close(
                        os.open(self.join(_MARK), os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o600)
                    )
                except BaseException:
                    self.remove()
                    raise
                return
            os.close(fd)  # removed while it waited for the lock
        raise OSError(errno.EAGAIN, "each new directory was removed before it was locked", parent)

    def join(self, name: str) -> str:
        return os.path.join(self.path, name)

    def leave(self) -> None:
        """Lets the directory go with all in it, as if this process had died:
        the next sweep finds it dead."""
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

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
