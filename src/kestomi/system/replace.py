"""Replacing a file whole, as the engine's own save does.

The new content goes to a temporary beside the file, `NAME.kestomi-save-`
and six letters or digits, which its writer holds locked (flock) until it
has renamed it over the file or removed it. Every replace first removes the
temporaries of NAME that no writer holds any more: those of a writer that
was killed. The engine's save and these writers share the names and the
lock, so each cleans up after the other.
"""

import errno
import fcntl
import os
import secrets
import stat
import string
from collections.abc import Callable
from typing import BinaryIO, Final

from kestomi.system import moments
from kestomi.system.regular import check_not_foreign

TEMPORARY_INFIX: Final = ".kestomi-save-"
RANDOM_PART: Final = 6
_ALPHABET: Final = string.ascii_letters + string.digits
# Only another writer's clean-up, removing this one's temporary in the moment
# before it was locked, makes a new attempt necessary.
_CREATE_ATTEMPTS: Final = 100


def is_temporary_of(entry: str, name: str) -> bool:
    """Whether the directory entry `entry` is a temporary of the file `name`."""
    tail = entry[len(name) :]
    return (
        entry.startswith(name)
        and len(tail) == len(TEMPORARY_INFIX) + RANDOM_PART
        and tail.startswith(TEMPORARY_INFIX)
        and all(c in _ALPHABET for c in tail[len(TEMPORARY_INFIX) :])
    )


def names_file(name: str, fd: int) -> bool:
    """Whether `name` still names the file open on `fd`."""
    try:
        by_name, by_fd = os.lstat(name), os.fstat(fd)
    except OSError:
        return False
    return (by_name.st_dev, by_name.st_ino) == (by_fd.st_dev, by_fd.st_ino)


def remove_dead_temporaries(path: str) -> None:
    directory, name = os.path.split(path)
    try:
        entries = os.listdir(directory or ".")
    except OSError:
        return
    for entry in entries:
        if not is_temporary_of(entry, name):
            continue
        temporary = os.path.join(directory, entry)
        try:
            fd = os.open(temporary, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
        except OSError:
            continue
        try:
            # Locked by nobody and still under its name: its writer is gone,
            # and no writer renames or removes a temporary without its lock.
            if stat.S_ISREG(os.fstat(fd).st_mode):
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                if names_file(temporary, fd):
                    os.unlink(temporary)
        except OSError:
            pass
        finally:
            os.close(fd)


def create_locked_temporary(path: str) -> tuple[int, str]:
    for _ in range(_CREATE_ATTEMPTS):
        suffix = "".join(secrets.choice(_ALPHABET) for _ in range(RANDOM_PART))
        temporary = path + TEMPORARY_INFIX + suffix
        try:
            fd = os.open(temporary, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        except FileExistsError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
        except BaseException:
            if names_file(temporary, fd):
                os.unlink(temporary)
            os.close(fd)
            raise
        if names_file(temporary, fd):
            return fd, temporary
        os.close(fd)  # a clean-up took it before the lock; try a new name
    raise OSError(errno.EAGAIN, "no temporary could be kept beside the file", path)


def _mode_for(path: str) -> int:
    """The old file's mode, or what creating a file would give."""
    try:
        info = os.stat(path)
        if stat.S_ISREG(info.st_mode):
            return stat.S_IMODE(info.st_mode)
    except OSError:
        pass
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def _sync_directory(directory: str) -> None:
    """Makes the rename durable; the file is in place already, so this cannot fail it."""
    try:
        fd = os.open(directory or ".", os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def replace_file(path: str | os.PathLike[str], write: Callable[[BinaryIO], None]) -> None:
    """Gives the file at `path` the content that `write` writes to the stream it gets.

    The file is never seen half-written: it keeps its old content until the
    new one is whole and synced. When `write` raises, or writing fails
    (OSError), the old file stays and the temporary is removed; so too when
    a signal ends the program just before the rename (the moment
    "replacing NAME" of `kestomi.system.moments`).
    """
    path = os.fspath(path)
    check_not_foreign(path)  # renaming over a device would take it from the machine
    remove_dead_temporaries(path)
    fd, temporary = create_locked_temporary(path)
    try:
        with os.fdopen(os.dup(fd), "wb", buffering=1 << 20) as stream:
            write(stream)
        os.fchmod(fd, _mode_for(path))
        os.fsync(fd)
        moments.reached(f"replacing {os.path.basename(path)}")
        # Looked at again, in case something took the file's place meanwhile;
        # renamed while still locked, so that no clean-up takes it for litter.
        check_not_foreign(path)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    finally:
        os.close(fd)
    _sync_directory(os.path.dirname(path))
