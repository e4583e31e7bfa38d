"""The search at full recursion depth on a small thread stack, and running out
of memory in a search or an init."""

import os
import struct
import subprocess
import sys
import textwrap
import threading

import pytest
from ai_file_format import E, header
from conftest import BLACK, INF, WHITE, play, start_board

import _kestomi

hooks = _kestomi._testing


def first_line(board, player):
    """The line a closed window follows: at every ply the first move of the
    search's order (best ordering score, row-major among equals), until the
    side to move has none. Returns its first move, its length and the
    evaluation where it stops."""
    first, plies = None, 0
    while moves := hooks.legal_moves(board, player):
        other = WHITE if player == BLACK else BLACK
        scores = [(hooks.evaluate(play(board, player, x, y), other), (x, y)) for x, y, _ in moves]
        pick = (max if player == BLACK else min)(scores, key=lambda s: s[0])[1]
        first = first or pick
        board, player, plies = play(board, player, *pick), other, plies + 1
    return first, plies, hooks.evaluate(board, player)


def in_small_thread(call, stack=512 * 1024):
    """Runs `call` on a thread with a `stack`-byte stack; its result."""
    out = []
    old = threading.stack_size(stack)
    try:
        thread = threading.Thread(target=lambda: out.append(call()))
        thread.start()
    finally:
        threading.stack_size(old)
    thread.join()
    assert out, "the thread died"
    return out[0]


@pytest.mark.parametrize("keys", ["zero keys", "fresh keys"])
@pytest.mark.parametrize("player", [BLACK, WHITE])
def test_a_closed_window_follows_one_line_to_the_end_on_a_small_stack(request, keys, player):
    if keys == "fresh keys":
        request.getfixturevalue("fresh_keys")
    board = start_board()
    first, plies, value = first_line(board, player)
    assert plies == 60  # every empty square gets filled: the deepest recursion there is
    result = in_small_thread(lambda: _kestomi.minimax_moves(board, player, -1, 1.0, -1.0))
    assert result == {"moves": [first], "val": value}
    assert board == start_board()


# A child process that lowers its address-space limit to what it uses now
# plus 48 MiB, runs SCRIPT's `exhaust()` under it, raises the limit again and
# shows that it goes on working. It prints what exhaust() raised, then
# `recover()`'s result.
CHILD = """
import math, resource, sys, _kestomi
hooks = _kestomi._testing
board = [[0] * 8 for _ in range(8)]
board[3][3] = board[4][4] = 2
board[3][4] = board[4][3] = 1
{script}
def in_use():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize:"))
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (in_use() + (48 << 20), hard))
try:
    exhaust()
    raised = None
except BaseException as e:
    raised = type(e).__name__
finally:
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(raised)
print(recover())
"""


def run_child(script, *args):
    code = CHILD.format(script=textwrap.dedent(script))
    return subprocess.run(
        [sys.executable, "-c", code, *args],
        check=True,
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    ).stdout.split("\n")[:2]


under_asan = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer reserves terabytes of address space and its operator new reports "
    "exhaustion as an error rather than throwing std::bad_alloc",
)


@under_asan
def test_a_search_that_runs_out_of_memory_raises_memory_error(tmp_path):
    # A whole-game search with keys set stores every node it visits until
    # the table no longer fits.
    before = _kestomi.minimax_moves(start_board(), BLACK, 4, -INF, INF)
    out = run_child(
        """
        _kestomi.init(sys.argv[1])
        def exhaust():
            _kestomi.minimax_moves(board, 1, -1, -math.inf, math.inf)
        def recover():
            assert hooks.table_size() > 100000
            _kestomi.init(sys.argv[1])        # fresh keys, an empty table
            return _kestomi.minimax_moves(board, 1, 4, -math.inf, math.inf)
    """,
        str(tmp_path / "none.bin"),
    )
    assert out == ["MemoryError", repr(before)]


@under_asan
def test_an_init_that_runs_out_of_memory_raises_memory_error(tmp_path):
    count = 2_500_000  # 60 MiB of records alone, more than the child may add
    path = tmp_path / "ai.bin"
    entry = struct.Struct("<QdBiI")
    path.write_bytes(header(count) + b"".join(entry.pack(k, 1.0, E, 1, 0) for k in range(count)))
    out = run_child(
        """
        def exhaust():
            _kestomi.init(sys.argv[1])
        def recover():
            _kestomi.init(sys.argv[1])
            return hooks.table_size(), hooks.table_entry(1234567)
    """,
        str(path),
    )
    assert out == ["MemoryError", repr((count, (1.0, E, 1, [])))]
