"""The deepening schedule of a call: the positions searched one depth after
another over the workers, and the time each next depth is predicted to take,
so that a depth that cannot end in time is never begun.
"""

from __future__ import annotations

import collections
import time
from collections.abc import Callable
from typing import Final, cast

from kestomi.engine import protocol
from kestomi.engine.workers import Crew
from kestomi.game.board import Board
from kestomi.game.search import MAX_DEPTH

# A depth predicted to take more than this share of the time left may be cut off.
_SURE_SHARE: Final = 0.25


def predicted(durations: list[float]) -> float:
    """The seconds the next depth of a position should take, from the depths
    before it: the growth from two depths back, which has the same parity."""
    last = durations[-1]
    if len(durations) >= 3 and durations[-3] > 1e-3:
        growth = durations[-2] / durations[-3]
    elif len(durations) >= 2 and durations[-2] > 1e-3:
        growth = last / durations[-2]
    else:
        growth = 4.0
    return last * min(max(growth, 1.5), 30.0)


def depth_cap(board: Board, depth: int | None) -> int:
    """The depth to deepen to: `depth`, and no further than the end of the
    game, since each ply fills one empty square."""
    empties = 64 - sum(board.count())
    return min(depth or MAX_DEPTH, empties)


type Answer = protocol.Found | protocol.Solved


def level(
    crew: Crew,
    positions: list[Board],
    request: Callable[[Board], protocol.Search | protocol.Solve],
    order: list[int],
    deadline: float | None,
    stopped: Callable[[], bool],
) -> list[Answer] | None:
    """Searches every position with the `request` made for it, spread over
    the workers; None when stopped or out of time first."""
    results: list[Answer | None] = [None] * len(positions)
    queue = collections.deque(order)
    running = 0
    while queue or running:
        # A new worker still loading its table is passed over while another
        # (or, in a timed call, the stand-in) can search.
        ready = crew.ready(timed=deadline is not None)
        for worker in ready:
            # A second search waits in the worker's input, so that it goes
            # on without waiting for this process to be scheduled; only
            # while enough remain that no worker will be left idle for it.
            while queue and worker.searches < (2 if len(queue) > len(ready) else 1):
                index = queue.popleft()
                worker.send(request(positions[index]), index)
                running += 1
        if stopped() or (deadline is not None and time.monotonic() >= deadline):
            return None
        for _, place, reply in crew.replies(crew.every, deadline, stoppable=True):
            if isinstance(reply, protocol.Found | protocol.Solved) and place is not None:
                results[place] = reply
                running -= 1
    return [r for r in results if r is not None]


def deepen(
    crew: Crew,
    positions: list[Board],
    depths: list[int],
    moves: bool,
    deadline: float | None,
    stopped: Callable[[], bool],
    done: Callable[[int, list[protocol.Found]], None],
    after_depth: Callable[[], None],
    at_risk: Callable[[], None],
    evaluation: str,
) -> None:
    """Searches the positions at each of `depths` in turn, until `deadline`
    or a stop, calling `done(depth, results)` for each depth every position
    completed, then `after_depth()`; for their values alone unless `moves`;
    the lines cut at the depth end in `evaluation`. `at_risk()` comes before
    a depth that may not end in time, whose workers would be killed with
    their tables."""
    durations: list[list[float]] = [[] for _ in positions]
    for depth in depths:
        order = sorted(
            range(len(positions)), key=lambda i: -durations[i][-1] if durations[i] else 0
        )
        if deadline is not None and durations[0]:
            # A depth that cannot end in time would have to be abandoned
            # by killing its workers, and their tables with them.
            needs = [predicted(d) for d in durations]
            need = max(max(needs), sum(needs) / len(crew.workers))
            left = deadline - time.monotonic()
            if need > left:
                return
            if need > _SURE_SHARE * left:  # a prediction is no promise on a busy machine
                at_risk()
        results = cast(
            list[protocol.Found] | None,
            level(
                crew, positions, search_request(depth, moves, evaluation), order, deadline, stopped
            ),
        )
        if results is None:
            return
        for history, result in zip(durations, results, strict=True):
            history.append(result.seconds)
        done(depth, results)
        after_depth()


def search_request(depth: int, moves: bool, evaluation: str) -> Callable[[Board], protocol.Search]:
    """The search of a position `depth` plies deep, for its moves or its
    value alone, over `evaluation`."""

    def request(position: Board) -> protocol.Search:
        return protocol.Search(*position.bitboards, position.turn, depth, moves, evaluation)

    return request


def solve_request(threads: int) -> Callable[[Board], protocol.Solve]:
    """The exact solve of a position on `threads` threads."""

    def request(position: Board) -> protocol.Solve:
        return protocol.Solve(*position.bitboards, position.turn, threads)

    return request
