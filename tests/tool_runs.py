"""Helpers for the tests that run the analysis and self-play tools as programs."""

import fcntl
import json
import os
import pty
import random
import select
import signal
import struct
import subprocess
import sys
import termios
import time

from kestomi import Board


def as_at_a_terminal():
    """Run in a child before it starts: the signal handling of a program
    started at a terminal, whatever the test run inherited (a suite started
    as a background job has SIGINT ignored, which a child would keep)."""
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def start(module, *args, cwd, preexec_fn=None, env=None):
    """The tool as a program in a session of its own, so that a signal to the
    session reaches its engine workers too, as a terminal's Ctrl-C would."""

    def prepare():
        as_at_a_terminal()
        if preexec_fn is not None:
            preexec_fn()

    return subprocess.Popen(
        [sys.executable, "-m", module, *map(str, args)],
        cwd=cwd,
        preexec_fn=prepare,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **(env or {})),
    )


def run(module, *args, cwd, timeout=300, preexec_fn=None):
    process = start(module, *args, cwd=cwd, preexec_fn=preexec_fn)
    try:
        out, err = process.communicate(timeout=timeout)
    finally:
        end(process)
    return process.returncode, out, err


def run_on_terminal(module, *args, cwd, size=None, timeout=300):
    """The tool run with a pseudo-terminal for its stdin, stdout and stderr,
    as a user's shell runs it; `size` (columns, rows) is the terminal's, and
    None leaves it as a fresh pty has it, 0 by 0. The exit status and all
    the terminal showed."""
    control, terminal = pty.openpty()
    if size is not None:
        columns, rows = size
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    env = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "LINES")}
    process = subprocess.Popen(
        [sys.executable, "-m", module, *map(str, args)],
        cwd=cwd, stdin=terminal, stdout=terminal, stderr=terminal, start_new_session=True,
        preexec_fn=as_at_a_terminal,
        env=dict(env, PYTHONPATH=os.pathsep.join(sys.path)),
    )  # fmt: skip
    os.close(terminal)
    shown = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            if select.select([control], [], [], 0.5)[0]:
                try:
                    data = os.read(control, 65536)
                except OSError:  # EIO: the last process holding the terminal is gone
                    break
                if not data:
                    break
                shown += data
        else:
            raise AssertionError(f"the run took more than {timeout} s: {shown[-2000:]!r}")
        process.wait(timeout=30)
    finally:
        kill_session(process)
        process.wait(timeout=30)
        os.close(control)
    return process.returncode, shown.decode(errors="replace")


def end(process):
    """Kills what is left of the run's session and closes its pipes."""
    kill_session(process)
    process.wait(timeout=30)
    for pipe in (process.stdout, process.stderr):
        if pipe is not None:
            pipe.close()


def kill_session(process, sig=signal.SIGKILL):
    try:
        os.killpg(process.pid, sig)
    except ProcessLookupError:
        pass


def wait_for_lines(path, count, process, timeout=120):
    """Waits until `path` holds `count` lines; fails if the process ends first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, "rb") as stream:
                if stream.read().count(b"\n") >= count:
                    return
        if process.poll() is not None:
            raise AssertionError(f"the run ended before {count} lines: {process.stderr.read()}")
        time.sleep(0.05)
    raise AssertionError(f"no {count} lines in {path} after {timeout} s")


def run_until(module, *args, cwd, lines, act, timeout=300, env=None):
    """Runs the tool until `lines` lines are in the file named by its -o (in
    `cwd`), then calls `act(process)`; the exit status and stderr at the end.
    `env` adds to the environment."""
    process = start(module, *args, cwd=cwd, env=env)
    try:
        wait_for_lines(cwd / args[list(args).index("-o") + 1], lines, process)
        act(process)
        _, err = process.communicate(timeout=timeout)
    finally:
        end(process)
    return process.returncode, err


def children(pid):
    """The child processes of `pid`, whichever of its threads started them."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as stream:
            found += [int(p) for p in stream.read().split()]
    return found


def status_of(main, args):
    """The exit status of a tool's main(args), argument errors included."""
    try:
        return main(args)
    except SystemExit as exit:
        return exit.code


def read_lines(path):
    """The JSON lines of an analysis output, every one whole."""
    with open(path, "rb") as stream:
        data = stream.read()
    assert data == b"" or data.endswith(b"\n"), "a torn last line"
    return [json.loads(line) for line in data.splitlines()]


def moves_of(transcript):
    board = Board.from_moves(transcript)
    return [m for m in board.move_stack if m is not None]


def random_transcript(seed):
    """A whole game of random moves, passes played where the rules make them."""
    rng, board = random.Random(seed), Board()
    while not board.is_game_over():
        if board.must_pass():
            board.push_pass()
        else:
            board.push(rng.choice(board.legal_moves()))
    return board.transcript()
