"""What the package's command-line tools (`aidata`, `analyse`, `selfplay`)
share: one-line errors, argument types, the search and run options, the run
they ask for, an output file held by one run, the progress bar, and how a
run ends.

Bad input gets one line and exit status 2; a file the run could not write
(a full disk) one line and status 1; an interrupt (Ctrl-C, SIGTERM) one line
and status 130.
"""

from __future__ import annotations

import argparse
import contextlib
import fcntl
import math
import os
import shutil
import stat
import sys
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, Final, NoReturn

from kestomi.datafile.format import DEFAULT_MAX_FILE_SIZE, HEADER_SIZE
from kestomi.system import signals
from kestomi.system.cores import WORKERS_PER_CORE, most_workers, usable_cores
from kestomi.system.signals import terminate_as_interrupt

if TYPE_CHECKING:
    from kestomi.runs.runner import DataFile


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


def positive_int(text: str) -> int:
    number = non_negative(text)
    if number < 1:
        raise argparse.ArgumentTypeError(f"expected a number of 1 or more, got {number}")
    return number


def worker_count(text: str) -> int:
    """An argument type: a number of local engine workers, within the engine's cap."""
    number = positive_int(text)
    most = most_workers()
    if number > most:
        raise argparse.ArgumentTypeError(
            f"at most {most} ({WORKERS_PER_CORE} for each of the {usable_cores()} cores this "
            f"process may use), got {number}"
        )
    return number


def number_above(low: float, *, or_equal: bool = False) -> Callable[[str], float]:
    """An argument type: a finite number above `low` (or equal to it)."""
    wanted = f"{'of' if or_equal else 'above'} {low:g}{' or more' if or_equal else ''}"

    def parse(text: str) -> float:
        try:
            number = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None
        if not (low <= number if or_equal else low < number) or number == math.inf:
            raise argparse.ArgumentTypeError(f"expected a number {wanted}, got {text}")
        return number

    return parse


def evaluation_option(parser: argparse.ArgumentParser) -> None:
    """--evaluation, the static evaluation the searches end their lines in."""
    from kestomi.evaluation.choice import DEFAULT_EVALUATION, EVALUATIONS

    parser.add_argument(
        "--evaluation", choices=EVALUATIONS, default=DEFAULT_EVALUATION,
        help="the evaluation of the positions a search stops at: learned (estimates in "
        f"discs) or seed (the seed's, in its own units; default {DEFAULT_EVALUATION})",
    )  # fmt: skip


def ready_evaluation(evaluation: str) -> None:
    """Loads the weights `evaluation` needs, before a run starts: a missing
    file is an OSError naming it, a damaged one BadInput saying what is wrong."""
    from kestomi.evaluation.choice import prepare

    try:
        prepare("--evaluation", evaluation)
    except ValueError as error:
        raise BadInput(f"the learned evaluation cannot be used: {error}") from None


def search_options(parser: argparse.ArgumentParser, default_depth: int | None) -> None:
    """--depth/--time, --evaluation, --workers and --scheduler, as the run tools take them."""
    limit = parser.add_mutually_exclusive_group(required=default_depth is None)
    default = f" (default {default_depth})" if default_depth else ""
    limit.add_argument("--depth", type=positive_int, help=f"search depth in plies{default}")
    limit.add_argument("--time", type=number_above(0), metavar="S", help="seconds a search")
    evaluation_option(parser)
    parser.add_argument(
        "--workers", type=worker_count,
        help="local engine workers (default: one for each core this process may use)",
    )  # fmt: skip
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler to run on")


_SIZE_UNITS: Final = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}


def file_size(text: str) -> int:
    """An argument type: a number of bytes, with K, M or G for 2**10, 2**20, 2**30."""
    number, unit = text[:-1], text[-1:].upper()
    if unit not in _SIZE_UNITS:
        number, unit = text, ""
    try:
        size = int(number) * _SIZE_UNITS[unit]
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"expected a size in bytes like 64M, got {text!r}"
        ) from None
    if size < HEADER_SIZE:
        raise argparse.ArgumentTypeError(
            f"expected a size of {HEADER_SIZE} bytes (the file's header) or more, got {text}"
        )
    return size


def data_size_option(parser: argparse.ArgumentParser) -> None:
    """--max-data-size, the size the run keeps its AI data file within."""
    parser.add_argument(
        "--max-data-size", type=file_size, default=DEFAULT_MAX_FILE_SIZE, metavar="SIZE",
        help="the size the AI data file is kept within, its deepest entries kept "
        f"(default {DEFAULT_MAX_FILE_SIZE >> 20}M)",
    )  # fmt: skip


def runner(options: argparse.Namespace, data: DataFile | None, prog: str) -> Any:
    """The local engines or the Dask cluster the options ask for, whose end
    says what it does with the data file (`saving_said`)."""
    from kestomi.runs import runner as _runs

    ready_evaluation(options.evaluation)
    bound = options.max_data_size
    path = None if data is None else data.path
    made = data is not None and data.made
    saving = _runs.no_saving if path is None else saving_said(prog, path)
    if options.scheduler is not None:
        if options.workers is not None:
            raise BadInput("--workers is for local runs; a cluster runs on its own workers")
        try:
            client = _runs.connect(options.scheduler)
        except _runs.RunError as error:
            raise BadInput(str(error)) from None
        quiet_cluster_logs()
        return _runs.dask_runner(client, path, bound, saving, made_data=made)
    workers = options.workers or usable_cores()
    return _runs.local_runner(workers, path, bound, saving, made_data=made)


def quiet_cluster_logs() -> None:
    """A lost scheduler is the tool's one line to say, not the Dask client's
    tracebacks: its loggers (each set to a level of its own) keep to the
    critical."""
    import logging

    for name in [n for n in logging.root.manager.loggerDict if n.split(".")[0] == "distributed"]:
        logging.getLogger(name).setLevel(logging.CRITICAL)
    logging.getLogger("distributed").setLevel(logging.CRITICAL)


def saving_said(
    prog: str, data: str
) -> Callable[[bool], contextlib.AbstractContextManager[list[int]]]:
    """The end of a run's save into `data`: after Ctrl-C (or SIGTERM, SIGHUP),
    or at the first of them during it, one line says that the save goes on
    and how to quit without it; the next one quits at once."""

    def announce() -> None:
        print(
            f"{prog}: saving the AI data file {data} (what the run learnt); Ctrl-C again to "
            "quit without saving it",
            file=sys.stderr,
            flush=True,
        )

    def saving(interrupted: bool) -> contextlib.AbstractContextManager[list[int]]:
        if interrupted:
            announce()
        return signals.saving(announce, said=interrupted)

    return saving


def check_data(prog: str, data: str | None, max_file_size: int | None) -> DataFile | None:
    """The run's AI data file, by its absolute path: what dead runs left
    merged into it first (said in a line), made when missing; bad input when
    it would not load whole."""
    from kestomi.runs import runner as _runs

    if data is None:
        return None
    data = os.path.abspath(data)
    try:
        found: DataFile = _runs.check_data_file(data, max_file_size)
    except _runs.RunError as error:
        raise BadInput(str(error)) from None
    for directory in found.recovered:
        print(
            f"{prog}: merged into {data} what a run that stopped before its merge left in "
            f"{directory}",
            file=sys.stderr,
        )
    return found


def open_held(path: str, flags: int, what: str, doing: str) -> int:
    """A descriptor of the regular file `path`, opened with `flags` (made when
    missing) and locked (flock) by this run alone for as long as it is open.
    Bad input, in words naming `path`, `what` it is for and what another run
    holding it is `doing`, when something else is at `path` (a FIFO is never
    opened), it cannot be opened, or another run has it."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise BadInput(f"{path}: not a regular file; {what}")
    except FileNotFoundError:
        pass
    except OSError as error:
        raise BadInput(f"{path}: {error.strerror}") from None
    try:
        # Non-blocking, in case a FIFO took the file's place meanwhile.
        fd = os.open(path, flags | os.O_CREAT | os.O_NONBLOCK | os.O_CLOEXEC, 0o666)
    except OSError as error:
        raise BadInput(f"{path}: {error.strerror}") from None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise BadInput(f"{path}: not a regular file; {what}")
        os.set_blocking(fd, True)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        raise BadInput(
            f"{path}: another run is {doing} it; wait for it to end, or give another -o"
        ) from None
    except BaseException:
        os.close(fd)
        raise
    return fd


def progress_bar(total: int, initial: int, unit: str = "move") -> Any:
    """tqdm's bar on a terminal; nothing otherwise, or without tqdm."""
    if not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm  # type: ignore[import-untyped]
    except ImportError:
        return None
    columns, rows = terminal_size(sys.stderr)
    return tqdm(
        total=total, initial=initial, unit=unit, file=sys.stderr, ncols=columns - 1, nrows=rows
    )


def terminal_size(stream: Any) -> tuple[int, int]:
    """The columns and rows of the terminal `stream` writes to. A terminal
    that was never given a size (a pty opened by a program, a container's
    console) reports 0 by 0, which tqdm takes for no room at all and so
    draws nothing; then $COLUMNS and $LINES, or 80 by 24."""
    try:
        size = os.get_terminal_size(stream.fileno())
    except AttributeError, OSError, ValueError:
        size = os.terminal_size((0, 0))
    fallback = shutil.get_terminal_size()  # $COLUMNS, $LINES, else stdout's size or 80 by 24
    return (size.columns or fallback.columns, size.lines or fallback.lines)


def run_command(
    prog: str, run: Callable[[argparse.Namespace], int], options: argparse.Namespace, resume: str
) -> int:
    """`run(options)`, with SIGTERM taken as Ctrl-C: bad input gets a line and
    status 2, a file that could not be written or read a line and status 1,
    an interrupt the line `resume` and status 130."""
    try:
        with terminate_as_interrupt():
            return run(options)
    except BadInput as error:
        print(f"{prog}: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt as error:
        print(f"{prog}: {interrupted_line(error, resume)}", file=sys.stderr)
        return 130
    except OSError as error:
        line = os_error_line(error)
        if getattr(error, "resumable", False):  # a lost cluster: what was written stays
            line += f"; what was written so far is kept: {resume}"
        print(f"{prog}: {line}", file=sys.stderr)
        return 1


def interrupted_line(error: KeyboardInterrupt, resume: str) -> str:
    """The last line of a run ended by Ctrl-C (or SIGTERM, SIGHUP): what
    became of its data file, and how to go on."""
    saved = getattr(error, "saved", "")
    if getattr(error, "quit_saving", False):
        return f"quit without saving: {saved}; {resume}"
    return f"interrupted; {saved}; {resume}" if saved else f"interrupted; {resume}"


def os_error_line(error: OSError) -> str:
    """An OSError as one line that names its file."""
    reason = error.strerror or str(error)
    return f"{error.filename}: {reason}" if error.filename else reason
