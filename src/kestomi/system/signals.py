"""SIGTERM and SIGHUP handled as Ctrl-C, so that a program's clean-up runs
for all three.

SIGHUP is what a program gets when its terminal closes: the default action
ends it on the spot, and what it learnt since its last save with it.
"""

import contextlib
import signal
import threading
from collections.abc import Callable, Collection, Iterator
from typing import Final

TERMINATING: Final = (signal.SIGTERM, signal.SIGHUP)
"""The signals that ask a program to end, which it ends as on Ctrl-C."""


def signal_numbers(caller: str, names: object) -> tuple[int, ...]:
    """The numbers of the terminating signals `names` ("SIGTERM", "SIGHUP")
    names; ValueError for any other, TypeError for what is no names."""
    if isinstance(names, str) or not isinstance(names, Collection):
        raise TypeError(
            f'{caller}: save_on must be a collection of signal names like ("SIGTERM", "SIGHUP"), '
            f"got {names!r}"
        )
    allowed = {signal.Signals(s).name: s for s in TERMINATING}
    for name in names:
        if name not in allowed:
            raise ValueError(
                f"{caller}: save_on takes {' and '.join(sorted(allowed))} (Ctrl-C saves "
                f"always), got {name!r}"
            )
    return tuple(dict.fromkeys(int(allowed[name]) for name in names))


def _interrupt(signum: int, frame: object) -> None:
    raise KeyboardInterrupt(f"signal {signal.Signals(signum).name}")


@contextlib.contextmanager
def terminate_as_interrupt(signals: Collection[int] = TERMINATING) -> Iterator[None]:
    """While the block runs, SIGTERM and SIGHUP (or those of them in
    `signals`) raise KeyboardInterrupt in the main thread.

    `kill PID`, or closing the terminal, then ends a program as Ctrl-C does:
    its `finally` blocks and context managers run, and `ai_data` saves.
    Outside the main thread, where Python cannot set a handler, the block
    runs unchanged.
    """
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = {signum: signal.signal(signum, _interrupt) for signum in signals}
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def _takes_as_interrupt(signum: int) -> bool:
    """Whether the signal ends the program as Ctrl-C does now: SIGINT with
    Python's own handler, SIGTERM and SIGHUP while taken as Ctrl-C."""
    handler = signal.getsignal(signum)
    if signum == signal.SIGINT:
        return handler is signal.default_int_handler
    return handler is _interrupt


@contextlib.contextmanager
def saving(announce: Callable[[], None], *, said: bool) -> Iterator[list[int]]:
    """A save that a first signal does not cut short: while the block runs in
    the main thread, the first Ctrl-C (and SIGTERM or SIGHUP, where they are
    taken as Ctrl-C) calls `announce` (which says that the save goes on and
    that Ctrl-C again quits without it) unless it was `said` already, and
    the next one raises KeyboardInterrupt in the block: a second Ctrl-C ends
    the program at once. Signals the program does not take as Ctrl-C are
    left as they are. Yields the list of the signals heard in the block."""
    heard: list[int] = []
    if threading.current_thread() is not threading.main_thread():
        yield heard
        return
    told = [said]

    def hear(signum: int, frame: object) -> None:
        heard.append(signum)
        if told[0]:
            raise KeyboardInterrupt(f"signal {signal.Signals(signum).name} during a save")
        told[0] = True
        announce()

    taken = [s for s in (signal.SIGINT, *TERMINATING) if _takes_as_interrupt(s)]
    previous = {signum: signal.signal(signum, hear) for signum in taken}
    try:
        yield heard
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
