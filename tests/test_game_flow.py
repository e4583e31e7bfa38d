"""The game's course without a window: the engine's replies on the flow's thread,
what the status says while it thinks, Move now, and what cancels a search.

The engine here deepens `Board.best_moves` one depth at a time in the calling
thread and honours `stop()` between depths, as a worker engine does; held,
it stops after depth 1 and waits for a stop.
"""

import threading
import time

import pytest

from kestomi import (
    BLACK,
    WHITE,
    Board,
    Limit,
    PlayResult,
    describe_value,
    parse_square,
    square_name,
)
from kestomi.window.flow import ENGINE, HUMAN, GameFlow, Strength


class DeepeningEngine:
    def __init__(self, held=False, fails=None, save_fails=None):
        self.held = held
        self.fails = fails
        self.save_fails = save_fails
        self.saves = 0
        self.calls = 0
        self.running = threading.Event()
        self._stop = threading.Event()

    def play(self, board, limit, *, info=None):
        self.calls += 1
        if self.fails is not None:
            raise self.fails
        self._stop.clear()  # a stop before the call began is lost, as it may be in a real engine
        self.running.set()
        started = time.monotonic()
        try:
            answer = None
            for depth in range(1, limit.depth + 1):
                if answer is not None and (self._stop.is_set() or self.held):
                    if self.held:
                        assert self._stop.wait(10), "nobody stopped the held search"
                    break
                found = board.best_moves(depth)
                answer = PlayResult(found.moves, found.score, depth, time.monotonic() - started)
                if info is not None:
                    info(answer)
            return answer
        finally:
            self.running.clear()

    def stop(self):
        self._stop.set()

    def save(self):
        self.saves += 1
        if self.save_fails is not None:
            raise self.save_fails


@pytest.fixture
def start_flow():
    flows = []

    def start_flow(engine, black=HUMAN, white=ENGINE, depth=3, pause=0.0, save_every=None):
        seen = []
        flow = GameFlow(
            engine,
            {BLACK: black, WHITE: white},
            Strength(f"depth {depth}", Limit(depth=depth)),
            changed=lambda turned: seen.append(list(turned)),
            pause=pause,
            save_every=save_every,
        )
        flows.append(flow)
        flow.seen = seen
        return flow

    yield start_flow
    for flow in flows:
        flow.close()
        assert not flow._thread.is_alive()


def run_until(flow, done, timeout=10.0):
    started = time.monotonic()
    while not done():
        flow.poll()
        assert time.monotonic() - started < timeout, "the flow did not get there"
        time.sleep(0.002)


def test_the_engine_replies_from_its_thread_with_its_value_in_words(start_flow):
    engine = DeepeningEngine()
    flow = start_flow(engine, depth=3)
    assert flow.play_square(parse_square("d3"))
    assert flow.thinking and "White (engine) thinking" in flow.turn_text()
    assert len(flow.board.move_stack) == 1  # nothing played before a poll takes it in
    oracle = Board()
    oracle.push(parse_square("d3"))
    best = oracle.best_moves(3)
    run_until(flow, lambda: not flow.thinking)
    (move,) = flow.board.move_stack[1:]
    assert move == best.moves[0]
    assert flow.notes[-1] == (
        f"White (engine) played {square_name(move)}, {describe_value(best.score, WHITE)}, depth 3"
    )
    assert flow.seen[-1] == oracle.push(move)  # the turned discs, for the animation
    assert flow.turn_text() == "Black to move (a person)"


def test_two_engines_play_to_the_end(start_flow):
    engine = DeepeningEngine()
    flow = start_flow(engine, black=ENGINE, depth=2)
    run_until(flow, flow.board.is_game_over, timeout=60)
    oracle = Board()
    for move in flow.board.move_stack:
        if move is None:
            oracle.push_pass()  # refuses a pass by a side that has a move
        else:
            assert move in oracle.best_moves(2).moves
            oracle.push(move)
    outcome = oracle.outcome()
    assert outcome is not None
    winner, (black, white) = outcome
    assert flow.turn_text() == {BLACK: "Game over: Black wins", WHITE: "Game over: White wins"}.get(
        winner, "Game over: a draw"
    )
    assert flow.count_text() == f"black {black}, white {white}"
    assert not flow.thinking


@pytest.mark.parametrize("pause", [0.0, 60.0], ids=["in its search", "in its pause"])
def test_move_now_plays_the_deepest_completed_answer(start_flow, pause):
    engine = DeepeningEngine(held=True)
    flow = start_flow(engine, depth=20, pause=pause)
    flow.play_square(parse_square("d3"))
    if pause == 0:
        run_until(flow, lambda: "depth 1" in flow.turn_text())
        assert "White (engine) thinking " in flow.turn_text()
        assert flow.searching_since is not None
    else:
        time.sleep(0.05)
        flow.poll()
        assert flow.turn_text() == "White (engine) thinking"  # no search yet
    flow.move_now()
    run_until(flow, lambda: not flow.thinking, timeout=2)
    assert len(flow.board.move_stack) == 2
    assert flow.notes[-1].endswith(", depth 1")


@pytest.mark.parametrize(
    "cancel, expected_turn",
    [
        (lambda flow: flow.undo(), "Black to move (a person)"),
        (lambda flow: flow.new_game(), "Black to move (a person)"),
        (lambda flow: flow.set_side(WHITE, HUMAN), "White to move (a person)"),
    ],
    ids=["undo", "new game", "a person takes the side"],
)
def test_what_cancels_a_search_stops_it_and_its_answer_never_lands(
    start_flow, cancel, expected_turn
):
    engine = DeepeningEngine(held=True)
    flow = start_flow(engine, depth=20)
    flow.play_square(parse_square("d3"))
    run_until(flow, lambda: "depth 1" in flow.turn_text())
    stack = flow.board.move_stack
    cancel(flow)
    assert not flow.thinking and flow.turn_text() == expected_turn
    deadline = time.monotonic() + 2
    while engine.running.is_set():  # the search was stopped
        assert time.monotonic() < deadline
        time.sleep(0.002)
    time.sleep(0.05)
    assert not flow.poll() and flow.board.move_stack == stack[: len(flow.board.move_stack)]
    assert len(flow.board.move_stack) <= 1
    # The engine is free for the next move.
    engine.held = False
    flow.set_strength(Strength("depth 2", Limit(depth=2)))
    if flow.board.turn == WHITE:
        flow.set_side(WHITE, ENGINE)
    else:
        flow.play_square(flow.board.legal_moves()[0])
    run_until(flow, lambda: not flow.thinking)
    assert flow.board.turn == BLACK and len(flow.board.move_stack) == 2


def test_a_failed_engine_hands_its_side_to_a_person(start_flow):
    flow = start_flow(DeepeningEngine(fails=RuntimeError("worker 1 was killed by SIGKILL")))
    flow.play_square(parse_square("d3"))
    run_until(flow, lambda: not flow.thinking)
    assert flow.notes == [
        "The engine failed: worker 1 was killed by SIGKILL",
        "White is now played by a person",
    ]
    assert flow.side(WHITE) == HUMAN and flow.turn_text() == "White to move (a person)"
    assert flow.play_square(flow.board.legal_moves()[0])  # the game goes on


def test_a_new_strength_holds_from_the_next_search(start_flow):
    engine = DeepeningEngine()
    flow = start_flow(engine, depth=1)
    flow.set_strength(Strength("depth 2", Limit(depth=2)))
    assert flow.notes[-1] == "The engine plays at depth 2"
    flow.play_square(parse_square("d3"))
    run_until(flow, lambda: not flow.thinking)
    assert flow.notes[-1].endswith(", depth 2")


@pytest.mark.parametrize(
    "played, square, why",
    [
        ([], "a1", "a1 turns no white disc; black can play d3 c4 f5 e6"),
        (
            ["c4", "c5", "b6", "d3", "c2", "a7", "d6", "e7", "d7", "e3", "b5", "d2"],
            "a1",
            "a1 turns no white disc; black has 9 legal moves",
        ),
        ([], "e4", "e4 is taken; black can play d3 c4 f5 e6"),
    ],
    ids=["listed", "counted", "taken"],
)
def test_a_refusal_lists_few_legal_moves_and_counts_many(start_flow, played, square, why):
    flow = start_flow(DeepeningEngine(), white=HUMAN)
    for move in played:
        assert flow.play_square(parse_square(move))
    assert not flow.play_square(parse_square(square))
    assert flow.notes == [why]


def test_move_now_with_the_engine_idle_says_so(start_flow):
    flow = start_flow(DeepeningEngine())
    flow.move_now()
    assert flow.notes == ["Move now: the engine is not thinking"] and not flow.thinking


def test_close_stops_a_search_under_way(start_flow):
    engine = DeepeningEngine(held=True)
    flow = start_flow(engine, depth=20)
    flow.play_square(parse_square("d3"))
    run_until(flow, lambda: "depth 1" in flow.turn_text())
    flow.close(timeout=2)
    assert not flow._thread.is_alive() and not engine.running.is_set()


@pytest.mark.parametrize(
    "save_every, save_fails, saves, last_note",
    [
        (None, None, 0, "played"),
        (3600.0, None, 0, "played"),  # not due yet
        (0.0, None, 1, "played"),
        (0.0, OSError(28, "No space left on device"), 1, "Could not save the AI data: "),
    ],
    ids=["no data file", "not due", "due", "failed"],
)
def test_the_table_is_saved_between_moves_when_due(
    start_flow, save_every, save_fails, saves, last_note
):
    engine = DeepeningEngine(save_fails=save_fails)
    flow = start_flow(engine, depth=2, save_every=save_every)
    flow.play_square(parse_square("d3"))
    run_until(flow, lambda: not flow.thinking and engine.saves >= saves)
    time.sleep(0.05)
    flow.poll()
    assert engine.saves == saves
    assert last_note in flow.notes[-1] and len(flow.board.move_stack) == 2


def test_the_status_names_the_opening_the_game_follows(start_flow):
    flow = start_flow(DeepeningEngine(), white=HUMAN)
    named = []
    for move in ["f5", "d6", "c3", "d3", "c4", "f4"]:
        assert flow.play_square(parse_square(move))
        named.append(flow.opening_text())
    assert named == ["", "Perpendicular Opening", "Perpendicular Opening", "Perpendicular Opening",
                     "Tiger", "Tiger"]  # fmt: skip
