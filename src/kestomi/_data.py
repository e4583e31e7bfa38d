"""The AI data file's life around a block of play: loaded before, saved after."""

import contextlib
import os
from collections.abc import Iterator

import _kestomi


@contextlib.contextmanager
def ai_data(path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> Iterator[None]:
    """Loads the AI data file at `path` on entry and saves it on leaving.

    The file is saved however the block ends: normally, by an exception, or
    by Ctrl-C. A missing file starts afresh, and one that cannot be read whole
    starts afresh with a RuntimeWarning (as `_kestomi.init` does). A relative
    path is taken from the working directory at entry. A save that fails
    raises OSError; when the block raised, that exception is its context.
    """
    target = os.path.abspath(os.fspath(path))
    # init sets the position keys; a save before it would write all-zero
    # keys, which load with the table switched off.
    _kestomi.init(target)
    try:
        yield
    finally:
        _kestomi.save(target)
