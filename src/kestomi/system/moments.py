"""Moments of a program that a test can stop it at: the end of a run, say,
so that a signal or a kill lands exactly there, not after a guess of time.

With $KESTOMI_MOMENTS set to "SAY:GO", two file descriptors the program
inherited from its test (pipes), a program that comes to a moment writes
its name as a line to SAY and waits for a line on GO before it goes on.
Without it (as always outside the tests) a moment costs a look-up.
"""

import os
import select

_VARIABLE = "KESTOMI_MOMENTS"

# The wait for GO is in spells: Python runs a signal's handler only between
# system calls, so a signal that lands just before a read with no end (the
# test signals as soon as it hears the moment) would wait for GO with it.
_SPELL = 0.05


def reached(name: str) -> None:
    pipes = os.environ.get(_VARIABLE)
    if not pipes:
        return
    say, go = (int(fd) for fd in pipes.split(":"))
    os.write(say, name.encode() + b"\n")
    while True:
        if select.select([go], [], [], _SPELL)[0] and os.read(go, 1) in (b"\n", b""):
            return  # b"": the test is gone
