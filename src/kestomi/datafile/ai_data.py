"""The AI data file's life around a block of play: loaded before, saved after."""

import errno
import os
import warnings
from types import TracebackType

import _kestomi_rules
from kestomi.datafile.format import DEFAULT_MAX_FILE_SIZE, check_max_file_size
from kestomi.system.regular import check_not_foreign, foreign_kind, refusal
from kestomi.system.replace import create_locked_temporary

type PathArgument = str | bytes | os.PathLike[str] | os.PathLike[bytes]


class AIData:
    """The AI data file at `path`, loaded on entering a `with` block and saved
    on leaving it; `save()` saves it in the middle of the block as well.

    The file is saved however the block ends: normally, by an exception, or
    by Ctrl-C. On entry, before anything is loaded, a path where the file
    could not be saved (a directory, a directory that does not exist or
    cannot be written) raises OSError naming it. A missing file starts
    afresh. A file that cannot be loaded whole is never written over: it is
    moved aside to `PATH.damaged-N` (the first free N from 1), a
    RuntimeWarning names both, and the block starts afresh with fresh keys
    and an empty table, saved to PATH. A relative path is taken from the
    working directory at entry. A save that fails raises OSError; when the
    block raised, that exception is its context.
    """

    def __init__(
        self, path: PathArgument, *, max_file_size: int | None = DEFAULT_MAX_FILE_SIZE
    ) -> None:
        self._given = path
        self.max_file_size = check_max_file_size("ai_data", max_file_size)
        """The bound the saved file is kept within (bytes), or None for none."""
        self.path = ""
        """The file's absolute path, from entry on."""

    def __enter__(self) -> AIData:
        self.path = os.path.abspath(os.fsdecode(self._given))
        check_can_save(self.path)
        # init sets the position keys; a save before it would write all-zero
        # keys, which load with the table switched off.
        with warnings.catch_warnings(record=True) as refused:
            warnings.simplefilter("always")
            _kestomi_rules.init(self.path)
        for warning in refused:
            message = str(warning.message)
            if issubclass(warning.category, RuntimeWarning):  # init's word for a damaged file
                message = keep_damaged(self.path, message)
            warnings.warn(message, warning.category, stacklevel=2)
        return self

    def save(self) -> None:
        """Writes the table to the file now."""
        if not self.path:
            raise RuntimeError("AIData.save: enter the with block first; it loads the file")
        _kestomi_rules.save(self.path)
        keep_within(self.path, self.max_file_size)

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.save()


def ai_data(path: PathArgument, *, max_file_size: int | None = DEFAULT_MAX_FILE_SIZE) -> AIData:
    """The AI data file at `path` for a `with` block: `with ai_data(path) as data:`.
    Each save keeps the file within `max_file_size` bytes (None: no bound)."""
    return AIData(path, max_file_size=max_file_size)


def keep_within(path: str, max_file_size: int | None) -> None:
    """Cuts the saved file at `path` down to its deepest entries that fit
    `max_file_size`, when it has grown past it."""
    if max_file_size is None or os.path.getsize(path) <= max_file_size:
        return
    from kestomi.datafile.merge import merge_files  # only once a file has grown this far

    merge_files([path], path, max_file_size=max_file_size)


def check_can_save(path: str) -> None:
    """Raises the OSError a save of `path` would meet, naming `path`; also
    for a FIFO, a socket or a device there, which is never replaced."""
    check_not_foreign(path)
    if os.path.isdir(path):
        raise IsADirectoryError(
            errno.EISDIR, "is a directory; the AI data file's path names the file to write", path
        )
    directory = os.path.dirname(path)
    try:
        fd, temporary = create_locked_temporary(path)
    except OSError as error:
        reason = "its directory does not exist" if not os.path.isdir(directory) else None
        raise type(error)(
            error.errno,
            f"cannot write the AI data file there: {reason or error.strerror}",
            path,
        ) from None
    os.unlink(temporary)
    os.close(fd)


def keep_damaged(path: str, reason: str) -> str:
    """What becomes of a data file that did not load whole, for `ai_data` and
    the engine alike: it is moved aside, never written over, and the run
    goes on afresh. Returns `reason` with where the file went, for the warning."""
    if os.path.lexists(path):
        reason += f"; the file was moved to {move_aside(path)}"
    return reason


def move_aside(path: str) -> str:
    """Renames the file at `path` to the first free `PATH.damaged-N`; returns that name.
    Anything but a file or a link (a FIFO, a device) is left where it is: OSError."""
    kind = foreign_kind(os.lstat(path).st_mode)
    if kind is not None:
        raise refusal(path, kind)
    number = 1
    while True:
        aside = f"{path}.damaged-{number}"
        try:
            os.link(path, aside)  # fails rather than replace a file already there
        except FileExistsError:
            number += 1
            continue
        except OSError:  # no hard links here: the check and the rename race
            if os.path.lexists(aside):
                number += 1
                continue
            os.rename(path, aside)
            return aside
        os.unlink(path)
        return aside
