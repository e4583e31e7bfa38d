"""The program that runs one search process of `kestomi.Engine`.

    python -m kestomi._worker PARENT_PID

It reads one command a line on stdin, a JSON list, and answers each with one
JSON line on stdout, in order:

    ["search", BOARD, DEPTH, MOVES?]  -> ["result", MOVES, VALUE, SECONDS, EXACT]
    ["init", PATH]                    -> ["ok", WARNINGS, FRESH, RSS_BEFORE]
    ["save", PATH]                    -> ["ok"]
    ["prune", SOURCE, OUT, ENTRIES]   -> ["ok", KEPT]

BOARD is the text `str(Board)` gives; a search for the value alone (MOVES?
false) answers with no moves. VALUE is the score's raw value from black and
EXACT whether it is exact (`Score.from_search` makes the score of the two). A command that fails answers
["error", KIND, MESSAGE], and one that fails on a file
["oserror", ERRNO, STRERROR, FILENAME].

The worker ends at the end of its input, and when the thread of its parent
that started it ends (the kernel kills it then): a search runs on the
worker's one thread until it ends, so nothing in this process could notice
the parent gone while one runs.
"""

import ctypes
import json
import os
import signal
import sys
import time
import warnings
from typing import Any, Final

import _kestomi_rules

from . import _engine
from ._service import resident_bytes

PR_SET_PDEATHSIG: Final = 1
CELLS: Final = {"-": 0, "X": 1, "O": 2}


def die_with_parent(parent: int) -> None:
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except OSError, AttributeError:
        pass  # not Linux: the worker still ends at the end of its input
    if os.getppid() != parent:  # the parent died before the request took hold
        sys.exit(0)


def board_cells(text: str) -> tuple[list[int], int]:
    return [CELLS[c] for c in text[:64]], CELLS[text[65]]


def run(command: list[Any]) -> list[Any]:
    match command:
        case ["search", str(text), int(depth), bool(with_moves)]:
            cells, turn = board_cells(text)
            started = time.perf_counter()
            if with_moves:
                moves, score = _engine.search(cells, turn, depth)
            else:
                moves, score = [], _engine.value(cells, turn, depth)
            seconds = time.perf_counter() - started
            return ["result", moves, score.value, seconds, score.exact]
        case ["init", str(path)]:
            before = resident_bytes(os.getpid())
            fresh = not os.path.exists(path)
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                _kestomi_rules.init(path)
            said = [str(w.message) for w in caught]
            return ["ok", said, fresh or bool(said), before]
        case ["save", str(path)]:
            _kestomi_rules.save(path)
            return ["ok"]
        case ["prune", str(source), str(out), int(entries)]:
            from .aidata import prune_file

            kept, _ = prune_file(source, out, None, entries)
            return ["ok", kept]
    raise ValueError(f"unknown command {command!r}")


def main() -> None:
    # Ctrl-C at a terminal reaches the whole foreground group; the parent
    # decides what it means for a search.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    die_with_parent(int(sys.argv[1]))
    for line in sys.stdin.buffer:
        try:
            reply = run(json.loads(line))
        except OSError as error:
            reply = ["oserror", error.errno, error.strerror, error.filename]
        except Exception as error:
            reply = ["error", type(error).__name__, str(error)]
        out = memoryview(json.dumps(reply).encode() + b"\n")
        try:
            while out:
                out = out[os.write(1, out) :]
        except BrokenPipeError:
            return  # the parent is gone


if __name__ == "__main__":
    main()
