"""Looks into AI data files, keeps them within bounds and mends them.

    python -m kestomi.aidata info FILE
    python -m kestomi.aidata check FILE
    python -m kestomi.aidata prune FILE -o OUT [--min-depth D] [--max-entries N]
    python -m kestomi.aidata repair FILE -o OUT
    python -m kestomi.aidata merge FILE... -o OUT [--max-data-size SIZE]

info counts the entries by search depth and by flag. check exits with 0 when
the engine would load FILE whole and use it, and with 1, giving the reason,
when it would start afresh or when FILE's position keys are all zero (the
table would stay off). prune writes to OUT the entries of FILE searched at
least D plies deep, or the N deepest (the deepest first; at the last depth
kept, the earliest in the file), under FILE's position keys. repair writes
to OUT FILE's keys and every whole record before the damage, and says where
the damage begins. merge writes to OUT one entry for each key of the FILEs,
the deepest (at equal depth an exact value over a bound, then the later
file's); of those it keeps the deepest that fit in --max-data-size (default
64M). The FILEs must share their position keys, and OUT may be one of them.
OUT is replaced whole, as the engine's save replaces its file: written
beside it, synced and renamed over it, so it is never left half-written, and
the temporary of a write that was killed goes with the next write of OUT.
Files are read as streams. Output to a pipe that its reader closed ends the
command quietly.

Bad input (a missing or damaged FILE, OUT the same as FILE or a directory,
files of different position keys to merge, a bad number) gets a one-line
message and exit status 2.
"""

import argparse
import collections
import contextlib
import os
import sys
from collections.abc import Callable, Iterator
from operator import itemgetter
from typing import BinaryIO

from kestomi._command import BadInput, Parser, data_size_option, non_negative
from kestomi.datafile import prune as pruning
from kestomi.datafile.format import (
    COUNT,
    DEPTH,
    FLAG,
    FLAG_NAMES,
    HEADER_SIZE,
    KEYS_END,
    MAGIC_AND_VERSION,
    Damaged,
    read_header,
    read_whole,
    record_runs,
)
from kestomi.datafile.prune import run_size
from kestomi.system.regular import check_not_foreign, open_regular
from kestomi.system.replace import replace_file
from kestomi.system.signals import terminate_as_interrupt

PROG = "python -m kestomi.aidata"


def depth(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None


@contextlib.contextmanager
def opened(path: str) -> Iterator[BinaryIO]:
    """FILE open for reading; a missing or unreadable file is bad input."""
    try:
        stream = open_regular(path)
    except OSError as error:
        raise BadInput(f"{path}: {error.strerror}") from None
    with stream:
        yield stream


def say(line: str | None = None) -> None:
    """Prints a line to stdout, and flushes stdout when given none. Once the
    reader has closed the pipe (`info FILE | head -1`), the output goes
    nowhere, and the command goes on to its end and its exit status."""
    try:
        if line is not None:
            print(line)
        else:
            sys.stdout.flush()
    except BrokenPipeError:
        # Also keeps the flush at exit from failing again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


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
    say(f"{path}: {count} entries, {size} bytes")
    if size > end:
        say(f"  {size - end} bytes after the last entry, which loading ignores")
    say("entries by depth:")
    for record_depth in sorted(by_depth):
        say(f"  {record_depth:>4}: {by_depth[record_depth]}")
    say("entries by flag:")
    for flag in sorted(by_flag):
        name = f"{chr(flag)} ({FLAG_NAMES[flag]})" if flag in FLAG_NAMES else f"byte {flag}"
        say(f"  {name}: {by_flag[flag]}")
    return 0


def check(path: str) -> int:
    with opened(path) as stream:
        try:
            keys, count = read_whole(stream)
        except Damaged as error:
            say(f"{path}: would not load: {error}")
            return 1
    if not any(keys[len(MAGIC_AND_VERSION) :]):
        say(
            f"{path}: loads whole, {count} entries, but its position keys are all zero "
            "(saved before any init), so searches will neither use nor fill the table"
        )
        return 1
    say(f"{path}: loads whole, {count} entries")
    return 0


# ---- prune -----------------------------------------------------------------


def refuse_foreign_out(out: str) -> None:
    try:
        check_not_foreign(out)
    except OSError as error:
        raise BadInput(f"{out}: {error.strerror}") from None


def refuse_out(path: str, out: str) -> None:
    refuse_foreign_out(out)
    if os.path.isdir(out):
        raise BadInput(f"{out}: is a directory; OUT names the file to write")
    try:
        same = os.path.samefile(path, out)
    except OSError:
        same = False
    if same:
        raise BadInput(f"{out}: is FILE itself; write to another file and rename it")


def prune(path: str, out: str, min_depth: int | None, max_entries: int | None) -> int:
    kept, count = prune_file(path, out, min_depth, max_entries)
    say(f"kept {kept} of {count} entries in {out}")
    return 0


def prune_file(
    path: str, out: str, min_depth: int | None, max_entries: int | None
) -> tuple[int, int]:
    """`datafile.prune.prune_file`, its failures as bad input."""
    refuse_out(path, out)
    try:
        return pruning.prune_file(path, out, min_depth, max_entries, write_out)
    except Damaged as error:
        raise damaged(path, error) from None
    except OSError as error:
        raise BadInput(f"{error.filename or path}: {error.strerror}") from None


def write_out(out: str, write: Callable[[BinaryIO], None]) -> None:
    """Replaces OUT whole, as the engine's save replaces its file."""
    try:
        replace_file(out, write)
    except OSError as error:
        raise BadInput(f"{out}: not written: {error.strerror}") from None


# ---- repair ----------------------------------------------------------------


def repair(path: str, out: str) -> int:
    refuse_out(path, out)
    with opened(path) as stream:
        try:
            keys, count = read_header(stream)
        except Damaged as error:
            raise BadInput(
                f"{path}: cannot be repaired, its position keys are lost: {error}"
            ) from None
    kept, end, damage = 0, HEADER_SIZE, ""

    def write(target: BinaryIO) -> None:
        nonlocal kept, end, damage
        kept, end, damage = 0, HEADER_SIZE, ""
        with opened(path) as stream:
            read_header(stream)
            target.write(keys + COUNT.pack(0))
            try:
                for buffer, heads in record_runs(stream, count):
                    run = run_size(heads)
                    target.write(buffer[:run])
                    kept += len(heads)
                    end += run
            except Damaged as error:
                damage = str(error)
        target.seek(KEYS_END)
        target.write(COUNT.pack(kept))

    write_out(out, write)
    if damage:
        say(
            f"kept {kept} of {count} records in {out}; the damage begins at byte {end} "
            f"of {path}: {damage}"
        )
    else:
        say(f"{path} loads whole; kept all {count} records in {out}")
    return 0


# ---- merge -----------------------------------------------------------------


def merge(paths: list[str], out: str, max_file_size: int) -> int:
    # Here, not at the top: only merge needs the compiled module.
    from kestomi.datafile.merge import KeysDiffer, NotWhole, merge_files

    refuse_foreign_out(out)
    if os.path.isdir(out):
        raise BadInput(f"{out}: is a directory; OUT names the file to write")
    try:
        kept = merge_files(paths, out, max_file_size=max_file_size)
    except (KeysDiffer, NotWhole) as error:
        raise BadInput(str(error)) from None
    except OSError as error:
        if error.filename is not None and os.fsdecode(error.filename) in paths:
            raise BadInput(f"{error.filename}: {error.strerror}") from None
        raise BadInput(f"{out}: not written: {error.strerror}") from None
    say(f"wrote {kept} entries from {len(paths)} files to {out}")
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
    repairing = commands.add_parser("repair", help="the whole records before the damage")
    repairing.add_argument("file")
    repairing.add_argument("-o", "--output", required=True, metavar="OUT")
    merging = commands.add_parser("merge", help="one file with the deepest entry of every key")
    merging.add_argument("files", nargs="+", metavar="FILE")
    merging.add_argument("-o", "--output", required=True, metavar="OUT")
    data_size_option(merging)
    args = parser.parse_args(argv)
    try:
        with terminate_as_interrupt():  # kill and a closed terminal too: nothing half-written
            status = run(parser, args)
        say()
    except BadInput as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return 2
    except OSError as error:  # reading FILE failed after it opened
        print(f"{PROG}: {error.filename or args.file}: {error.strerror}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        out = getattr(args, "output", None)
        kept = f"; {out} is as it was" if out else ""
        print(f"{PROG}: interrupted; nothing was written{kept}", file=sys.stderr)
        return 130
    return status


def run(parser: Parser, args: argparse.Namespace) -> int:
    if args.command == "info":
        return info(args.file)
    if args.command == "check":
        return check(args.file)
    if args.command == "repair":
        return repair(args.file, args.output)
    if args.command == "merge":
        return merge(args.files, args.output, args.max_data_size)
    if args.min_depth is None and args.max_entries is None:
        parser.error("prune: give --min-depth D, --max-entries N or both")
    return prune(args.file, args.output, args.min_depth, args.max_entries)


if __name__ == "__main__":
    sys.exit(main())
