"""Merging AI data files that share their position keys, within a size.

Each key keeps one entry: the one searched deepest; at equal depth an exact
value over a bound, since it answers any window; then the later record (the
later file, or later in its file), as loading would keep it. With a size
bound the merge keeps, of those, the deepest entries that fit (exact before
bounds, then the earliest), as `aidata prune --max-entries` keeps them.

The merge runs in the rules module (`_kestomi_rules.merge_files`), without
the interpreter's lock: it reads the files twice as streams and holds
between the readings only candidates, 24 bytes each, gathered until they
would fill twice what the merge may write (or twice what it kept so far and
`_UNBOUNDED_SLACK`, without a bound) and then cut down to the entries that
still win, so memory follows what the merge writes, not what it reads.
Ctrl-C ends it within a moment, `out` left as it was.
"""

import os
from collections.abc import Sequence
from typing import Final

import _kestomi_rules
from _kestomi_rules import KeysDiffer, NotWhole
from kestomi.datafile.format import (
    DEFAULT_MAX_FILE_SIZE as DEFAULT_MAX_FILE_SIZE,  # the bound its callers default to
)
from kestomi.datafile.format import check_max_file_size
from kestomi.system import moments

type Path = str | os.PathLike[str]

# Without a bound, records gathered beyond what was kept before a cut.
_UNBOUNDED_SLACK: Final = 64 << 20


def merge_files(sources: Sequence[Path], out: Path, *, max_file_size: int | None = None) -> int:
    """Writes to `out` the entries of the AI data files `sources`, one per key,
    and returns how many it wrote.

    With `max_file_size` (bytes) `out` is at most that big: of the entries
    the deepest that fit are kept. The files must hold the same position
    keys (KeysDiffer names the first that does not) and load whole (NotWhole
    names the first that does not). `out` is replaced whole, as the engine's
    save replaces its file, so it may be one of the sources.
    """
    if not sources:
        raise ValueError("merge_files: give at least one source file")
    max_file_size = check_max_file_size("merge_files", max_file_size)
    names = [os.fsdecode(source) for source in sources]
    target = os.fsdecode(out)
    return _kestomi_rules.merge_files(
        names,
        target,
        max_file_size,
        _UNBOUNDED_SLACK,
        before_replace=lambda: moments.reached(f"replacing {os.path.basename(target)}"),
    )


__all__ = ["DEFAULT_MAX_FILE_SIZE", "KeysDiffer", "NotWhole", "merge_files"]
