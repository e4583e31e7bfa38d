"""Looks into AI data files and keeps them within bounds.

    python -m kestomi.aidata info FILE
    python -m kestomi.aidata check FILE
    python -m kestomi.aidata prune FILE -o OUT [--min-depth D] [--max-entries N]
    python -m kestomi.aidata merge FILE... -o OUT

info counts the entries by search depth and by flag. check exits with 0 when
the engine would load FILE whole and with 1, giving the reason, when it would
start afresh. prune writes to OUT the entries of FILE searched at least D
plies deep, or the N deepest (the deepest first; at the last depth kept, the
earliest in the file), under FILE's position keys. merge writes to OUT one
entry for each key of the FILEs, the deepest (at equal depth an exact value
over a bound, then the later file's); the FILEs must share their position
keys, and OUT may be one of them. OUT is written beside its
final place and renamed over it, so it is never left half-written. Files are
read as streams: a large file takes little memory.

Bad input (a missing or damaged FILE, OUT the same as FILE or a directory, a
bad number) gets a one-line message and exit status 2.
"""

import argparse
import collections
import contextlib
import os
import stat
import sys
import tempfile
from collections.abc import Iterator
from operator import itemgetter
from typing import BinaryIO, NoReturn

from ._file_format import (
    COUNT,
    DEPTH,
    FLAG,
    FLAG_NAMES,
    HEADER_SIZE,
    MOVES,
    RECORD_HEAD,
    Damaged,
    Head,
    read_header,
    record_runs,
)
from ._merge import KeysDiffer, NotWhole, merge_files

PROG = "python -m kestomi.aidata"


class BadInput(Exception):
    """What is wrong with the command's input, in one line."""


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:  # one line, not the usage
        self.exit(2, f"{self.prog}: {message} (see --help)\n")


def non_negative(text: str) -> int:
    try:
        number = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None
    if number < 0:
        raise argparse.ArgumentTypeError(f"expected a number of 0 or more, got {number}")
    return number


def depth(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None


@contextlib.contextmanager
def opened(path: str) -> Iterator[BinaryIO]:
    """FILE open for reading; a missing or unreadable file is bad input."""
    try:
        stream = open(path, "rb")
    except OSError as error:
        raise BadInput(f"{path}: {error.strerror}") from None
    with stream:
        yield stream


def record_size(head: Head) -> int:
    return RECORD_HEAD.size + 8 * head[MOVES]


def run_size(heads: list[Head]) -> int:
    moves: int = sum(map(itemgetter(MOVES), heads))
    return RECORD_HEAD.size * len(heads) + 8 * moves


def damaged(path: str, error: Damaged) -> BadInput:
    return BadInput(f"{path}: not a whole AI data file: {error}")


# ---- info and check --------------------------------------------------------


def info(path: str) -> int:
    by_depth: collections.Counter[int] = collections.Counter()
    by_flag: collections.Counter[int] = collections.Counter()
    with opened(path) as stream:
        try:
            _, count = read_header(stream)
            end = HEADER_SIZE
            for _, heads in record_runs(stream, count):
                by_depth.update(map(itemgetter(DEPTH), heads))
                by_flag.update(map(itemgetter(FLAG), heads))
                end += run_size(heads)
        except Damaged as error:
            raise damaged(path, error) from None
        size = os.fstat(stream.fileno()).st_size
    print(f"{path}: {count} entries, {size} bytes")
    if size > end:
        print(f"  {size - end} bytes after the last entry, which loading ignores")
    print("entries by depth:")
    for record_depth in sorted(by_depth):
        print(f"  {record_depth:>4}: {by_depth[record_depth]}")
    print("entries by flag:")
    for flag in sorted(by_flag):
        name = f"{chr(flag)} ({FLAG_NAMES[flag]})" if flag in FLAG_NAMES else f"byte {flag}"
        print(f"  {name}: {by_flag[flag]}")
    return 0


def check(path: str) -> int:
    with opened(path) as stream:
        try:
            _, count = read_header(stream)
            for _ in record_runs(stream, count):
                pass
        except Damaged as error:
            print(f"{path}: would not load: {error}")
            return 1
    print(f"{path}: loads whole, {count} entries")
    return 0


# ---- prune -----------------------------------------------------------------


def cut(
    by_depth: collections.Counter[int], min_depth: int | None, max_entries: int | None
) -> tuple[int, int]:
    """(floor, quota): entries deeper than floor are kept; of those at floor,
    the first `quota` in the file."""
    floor, quota = min_depth if min_depth is not None else -(2**31), sum(by_depth.values())
    if max_entries is None:
        return floor, quota
    room = max_entries
    for record_depth in sorted(by_depth, reverse=True):
        if record_depth < floor:
            break
        if by_depth[record_depth] > room:
            return record_depth, room
        room -= by_depth[record_depth]
    return floor, quota


def refuse_out(path: str, out: str) -> None:
    if os.path.isdir(out):
        raise BadInput(f"{out}: is a directory; OUT names the file to write")
    try:
        same = os.path.samefile(path, out)
    except OSError:
        same = False
    if same:
        raise BadInput(f"{out}: is FILE itself; write to another file and rename it")


def mode_for(out: str) -> int:
    """The old OUT's mode, or what creating a file would give."""
    try:
        info = os.stat(out)
        if stat.S_ISREG(info.st_mode):
            return stat.S_IMODE(info.st_mode)
    except OSError:
        pass
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def prune(path: str, out: str, min_depth: int | None, max_entries: int | None) -> int:
    kept, count = prune_file(path, out, min_depth, max_entries)
    print(f"kept {kept} of {count} entries in {out}")
    return 0


def prune_file(
    path: str, out: str, min_depth: int | None, max_entries: int | None
) -> tuple[int, int]:
    """Writes to `out` the entries of `path` that `prune` keeps; returns
    (entries kept, entries in `path`). Raises BadInput."""
    refuse_out(path, out)
    by_depth: collections.Counter[int] = collections.Counter()
    with opened(path) as stream:
        try:
            _, count = read_header(stream)
            for _, heads in record_runs(stream, count):
                by_depth.update(map(itemgetter(DEPTH), heads))
        except Damaged as error:
            raise damaged(path, error) from None
    floor, quota = cut(by_depth, min_depth, max_entries)
    kept = sum(n for d, n in by_depth.items() if d > floor) + min(quota, by_depth[floor])

    directory = os.path.dirname(os.path.abspath(out))
    try:
        fd, temporary = tempfile.mkstemp(
            prefix=os.path.basename(out) + ".kestomi-prune-", dir=directory
        )
    except OSError as error:
        raise BadInput(f"{out}: cannot write beside it: {error.strerror}") from None
    try:
        with open(fd, "wb", buffering=1 << 20) as target, opened(path) as stream:
            try:
                keys, count = read_header(stream)
                target.write(keys + COUNT.pack(kept))
                for buffer, heads in record_runs(stream, count):
                    if min(map(itemgetter(DEPTH), heads)) > floor:
                        target.write(buffer[: run_size(heads)])
                        continue
                    at, kept_here = 0, []
                    for head in heads:
                        size = record_size(head)
                        if head[DEPTH] == floor and quota > 0:
                            quota -= 1
                            kept_here.append(buffer[at : at + size])
                        elif head[DEPTH] > floor:
                            kept_here.append(buffer[at : at + size])
                        at += size
                    target.write(b"".join(kept_here))
            except Damaged as error:  # changed since the first reading
                raise damaged(path, error) from None
            target.flush()
            os.fchmod(target.fileno(), mode_for(out))
            os.fsync(target.fileno())
        os.replace(temporary, out)
    except OSError as error:
        os.unlink(temporary)
        raise BadInput(f"{out}: not written: {error.strerror}") from None
    except BaseException:
        os.unlink(temporary)
        raise
    sync_directory(directory)
    return kept, count


def sync_directory(directory: str) -> None:
    """Makes the rename durable; OUT is in place already, so failing here is no failure."""
    try:
        fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


# ---- merge -----------------------------------------------------------------


def merge(paths: list[str], out: str) -> int:
    if os.path.isdir(out):
        raise BadInput(f"{out}: is a directory; OUT names the file to write")
    try:
        kept = merge_files(paths, out)
    except (KeysDiffer, NotWhole) as error:
        raise BadInput(str(error)) from None
    except OSError as error:
        if error.filename is not None and os.fsdecode(error.filename) in paths:
            raise BadInput(f"{error.filename}: {error.strerror}") from None
        raise BadInput(f"{out}: not written: {error.strerror}") from None
    print(f"wrote {kept} entries from {len(paths)} files to {out}")
    return 0


# ---- the command line ------------------------------------------------------


def main(argv: list[str] | None = None) -> int:
    parser = Parser(prog=PROG, description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    commands.add_parser("info", help="entries by depth and by flag").add_argument("file")
    commands.add_parser("check", help="whether the engine loads the file whole").add_argument(
        "file"
    )
    pruning = commands.add_parser("prune", help="write a smaller file with the deeper entries")
    pruning.add_argument("file")
    pruning.add_argument("-o", "--output", required=True, metavar="OUT")
    pruning.add_argument("--min-depth", type=depth, metavar="D", help="keep depth D and deeper")
    pruning.add_argument(
        "--max-entries", type=non_negative, metavar="N", help="keep the N deepest entries"
    )
    merging = commands.add_parser("merge", help="one file with the deepest entry of every key")
    merging.add_argument("files", nargs="+", metavar="FILE")
    merging.add_argument("-o", "--output", required=True, metavar="OUT")
    args = parser.parse_args(argv)
    try:
        if args.command == "info":
            return info(args.file)
        if args.command == "check":
            return check(args.file)
        if args.command == "merge":
            return merge(args.files, args.output)
        if args.min_depth is None and args.max_entries is None:
            parser.error("prune: give --min-depth D, --max-entries N or both")
        return prune(args.file, args.output, args.min_depth, args.max_entries)
    except BadInput as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return 2
    except OSError as error:  # reading FILE failed after it opened
        print(f"{PROG}: {error.filename or args.file}: {error.strerror}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; nothing was written", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
