"""SIGTERM and SIGHUP handled as Ctrl-C, so that a program's clean-up runs
for all three.

SIGHUP is what a program gets when its terminal closes: the default action
ends it on the spot, and what it learnt since its last save with it.
"""

import contextlib
import signal
import threading
from collections.abc import Iterator
from typing import Final

TERMINATING: Final = (signal.SIGTERM, signal.SIGHUP)
"""The signals that ask a program to end, which it ends as on Ctrl-C."""


def _interrupt(signum: int, frame: object) -> None:
    raise KeyboardInterrupt(f"signal {signal.Signals(signum).name}")


@contextlib.contextmanager
def terminate_as_interrupt() -> Iterator[None]:
    """While the block runs, SIGTERM and SIGHUP raise KeyboardInterrupt in
    the main thread.

    `kill PID`, or closing the terminal, then ends a program as Ctrl-C does:
    its `finally` blocks and context managers run, and `ai_data` saves.
    Outside the main thread, where Python cannot set a handler, the block
    runs unchanged.
    """
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = {signum: signal.signal(signum, _interrupt) for signum in TERMINATING}
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
