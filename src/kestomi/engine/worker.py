"""The program that runs one search process of `kestomi.Engine`.

    python -m kestomi.engine.worker PARENT_PID

It reads one request a line on stdin and answers each with one line on
stdout, in order; `kestomi.engine.protocol` says what they are.

The worker ends at the end of its input, and when the thread of its parent
that started it ends (the kernel kills it then): a search runs on the
worker's one thread until it ends, so nothing in this process could notice
the parent gone while one runs.
"""

import ctypes
import os
import signal
import sys
import time
import warnings
from typing import Final

import _kestomi_rules
from kestomi.engine import protocol
from kestomi.evaluation.choice import prepare
from kestomi.game import search as _engine

PR_SET_PDEATHSIG: Final = 1


def die_with_parent(parent: int) -> None:
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except OSError, AttributeError:
        pass  # not Linux: the worker still ends at the end of its input
    if os.getppid() != parent:  # the parent died before the request took hold
        sys.exit(0)


def run(request: protocol.Request) -> protocol.Reply:
    match request:
        case protocol.Search(black, white, turn, depth, with_moves, evaluation):
            # The rules module's answer goes back as it is: the engine builds the score.
            evaluation = prepare("search", evaluation)  # the weights load at the first
            started = time.perf_counter()
            squares: list[int] = []
            if with_moves:
                squares, value, exact = _kestomi_rules.search(
                    black, white, turn, depth, evaluation=evaluation
                )
            elif depth:
                value, exact = _kestomi_rules.search_value(
                    black, white, turn, depth, evaluation=evaluation
                )
            else:  # the position as it stands
                leaf = _engine.value(black, white, turn, 0, evaluation)
                value, exact = leaf.value, leaf.exact
            seconds = time.perf_counter() - started
            return protocol.Found(squares, value, exact, seconds)
        case protocol.Solve(black, white, turn, threads):
            started = time.perf_counter()
            squares, discs, nodes = _kestomi_rules.solve(black, white, turn, threads)
            seconds = time.perf_counter() - started
            return protocol.Solved(squares, discs, nodes, seconds)
        case protocol.Init(path, table_bytes):
            if table_bytes is not None:
                _kestomi_rules.set_table_size(table_bytes)
            there = os.path.lexists(path)
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                _kestomi_rules.init(path)
            # init's one word for a file that did not load whole.
            damage = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
            if damage:
                return protocol.Loaded("damaged", "; ".join(damage))
            return protocol.Loaded("loaded" if there else "missing", None)
        case protocol.Save(path):
            _kestomi_rules.save(path)
            return protocol.Saved()
    raise TypeError(f"not a request: {request!r}")


def main() -> None:
    # Ctrl-C at a terminal reaches the whole foreground group, and a closed
    # terminal's SIGHUP too; the parent decides what they mean for a search.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    die_with_parent(int(sys.argv[1]))
    for line in sys.stdin.buffer:
        try:
            reply = protocol.encode_reply(run(protocol.decode_request(line)))
        except Exception as error:
            reply = protocol.encode_failure(error)
        out = memoryview(reply)
        try:
            while out:
                out = out[os.write(1, out) :]
        except BrokenPipeError:
            return  # the parent is gone


if __name__ == "__main__":
    main()
