"""The course of a game between persons and the engine, apart from any window.

`GameFlow` keeps the board, who plays each side, the passes, undo and the
end, and the words that tell a person what happened. The engine searches on
a thread of the flow's own (the search itself runs in the engine's worker
process), so the host's thread never waits for it: the answer waits in a
queue until the host calls `poll`, and everything the flow reports reaches
the host's `changed` callback on the host's thread.
"""

from __future__ import annotations

import dataclasses
import queue
import random
import threading
import time
from collections.abc import Callable, Sequence
from typing import Final, Protocol

from kestomi.engine.service import Limit, PlayResult
from kestomi.game.board import Board
from kestomi.game.squares import BLACK, EMPTY, SIDE_NAMES, WHITE, Square, square_name
from kestomi.game.words import describe_value
from kestomi.window import ENGINE, HUMAN

SIDES: Final = (BLACK, WHITE)
NAMES: Final = {BLACK: "Black", WHITE: "White"}
WHO: Final = {HUMAN: "a person", ENGINE: "the engine"}
NOTES_KEPT: Final = 2  # the latest events the status line shows
LEGAL_LISTED: Final = 8  # more legal moves than this are counted, not listed


class SearchEngine(Protocol):
    """The engine as the flow uses it (`kestomi.Engine`): a search that another thread can stop."""

    def play(
        self, board: Board, limit: Limit, *, info: Callable[[PlayResult], object] | None = None
    ) -> PlayResult: ...
    def stop(self) -> None: ...
    def save(self) -> None: ...


@dataclasses.dataclass(frozen=True)
class Strength:
    """How long the engine thinks: its name in the menus and the engine's limit."""

    label: str
    limit: Limit


@dataclasses.dataclass
class _Request:
    """One engine move: the position, and what the host has said since it was asked."""

    serial: int
    board: Board
    limit: Limit
    pause: float
    wake: threading.Event = dataclasses.field(default_factory=threading.Event)
    cancelled: bool = False
    hurry: bool = False


def last_move(board: Board) -> Square | None:
    """The last disc placed, passes skipped."""
    return next((move for move in reversed(board.move_stack) if move is not None), None)


class GameFlow:
    """A game from the start position: persons' moves, the engine's replies, undo and the end.

    `changed(turned)` is called on the host's thread after every change, with
    the discs that a move just turned (empty when no move was played). The
    host calls `poll` often (every few tens of milliseconds) to take in the
    engine's progress, and `close` when it is done.
    """

    def __init__(
        self,
        engine: SearchEngine,
        sides: dict[int, str],
        strength: Strength,
        *,
        changed: Callable[[Sequence[Square]], None] = lambda turned: None,
        rng: random.Random | None = None,
        pause: float = 0.5,
        save_every: float | None = None,
    ) -> None:
        self.engine = engine
        self.board = Board()
        self.sides = {side: sides[side] for side in SIDES}
        self.strength = strength
        self.rng = rng
        self.pause = pause  # seconds between a move and the engine's reply
        # Seconds between saves of the engine's table into its data file, after
        # a move: what a host killed outright (SIGKILL, a crash) loses at most.
        self.save_every = save_every
        self._last_save = time.monotonic()
        self.notes: list[str] = []
        self._changed: Callable[[Sequence[Square]], None] = lambda turned: None
        self._serial = 0
        self._request: _Request | None = None
        self._searching: _Request | None = None  # the request inside engine.play
        self._searching_lock = threading.Lock()
        self._started: float | None = None  # when the current search began
        self._progress: PlayResult | None = None  # its deepest completed depth
        self._answers: queue.SimpleQueue[tuple[int, str, object]] = queue.SimpleQueue()
        self._requests: queue.SimpleQueue[_Request | None] = queue.SimpleQueue()
        self._thread = threading.Thread(target=self._search_loop, name="engine-move", daemon=True)
        self._thread.start()
        self._after_change()
        self._changed = changed  # the host draws the start itself, once the flow is there

    # ---- what the host shows -------------------------------------------

    def side(self, player: int) -> str:
        return self.sides[player]

    @property
    def thinking(self) -> bool:
        """Whether the engine's move is on its way: in its pause or its search."""
        return self._request is not None

    @property
    def searching_since(self) -> float | None:
        """`time.monotonic()` when the search under way began; None when none is."""
        return self._started

    def turn_text(self) -> str:
        """Whose turn it is and who plays it; while the engine thinks, how long and how deep."""
        board = self.board
        outcome = board.outcome()
        if outcome is not None:
            winner, _ = outcome
            return f"Game over: {NAMES[winner]} wins" if winner else "Game over: a draw"
        name = NAMES[board.turn]
        if self._request is None:
            return f"{name} to move ({WHO[self.side(board.turn)]})"
        text = f"{name} (engine) thinking"
        if self._started is not None:
            seconds = time.monotonic() - self._started
            text += f" {seconds:.1f} s" if seconds < 100 else f" {seconds:.0f} s"
        if self._progress is not None:
            text += f", depth {self._progress.depth}"
        return text

    def count_text(self) -> str:
        black, white = self.board.count()
        return f"black {black}, white {white}"

    def opening_text(self) -> str:
        """The named opening the game follows so far, or nothing."""
        opening = self.board.opening()
        return "" if opening is None else opening.name

    def refusal(self, square: Square) -> str | None:
        """Why a person's click on `square` plays nothing, or None when it plays it."""
        board, name = self.board, square_name(square)
        if board.is_game_over():
            return f"{name}: the game is over; Game > New game starts another"
        player = board.turn
        if self.side(player) == ENGINE:
            return f"{name}: {SIDE_NAMES[player]} is the engine's side; wait for its move"
        if board.is_legal(square):
            return None
        x, y = square
        why = (
            "is taken" if board.cells[y][x] != EMPTY else f"turns no {SIDE_NAMES[3 - player]} disc"
        )
        legal = board.legal_moves()
        if len(legal) > LEGAL_LISTED:
            return f"{name} {why}; {SIDE_NAMES[player]} has {len(legal)} legal moves"
        listed = " ".join(square_name(move) for move in legal)
        return f"{name} {why}; {SIDE_NAMES[player]} can play {listed}"

    # ---- what a person does --------------------------------------------

    def play_square(self, square: Square) -> bool:
        """A person's move on `square`; when it is none, the note says why. Whether it played."""
        refusal = self.refusal(square)
        if refusal is not None:
            self._note(refusal, keep=False)
            self._changed(())
            return False
        self.notes = []
        self._play(square, f"{NAMES[self.board.turn]} played {square_name(square)}")
        return True

    def new_game(self) -> None:
        self.board = Board()
        self.notes = ["New game"]
        self._after_change()

    def undo(self) -> None:
        """Back to before the last move of a person, passes and engine replies taken back with it."""
        # Every game starts from the start position with black to move, and a
        # pass is a ply of its own, so black made the even plies.
        stack = self.board.move_stack
        persons = [
            ply
            for ply, move in enumerate(stack)
            if move is not None and self.side(BLACK if ply % 2 == 0 else WHITE) == HUMAN
        ]
        if not persons:
            self._note("Undo: no move of a person to take back", keep=False)
            self._changed(())
            return
        taken = [square_name(move) for move in stack[persons[-1] :] if move is not None]
        for _ in stack[persons[-1] :]:
            self.board.pop()
        self.notes = [f"Took back {' '.join(taken)}"]
        self._after_change()

    def set_side(self, player: int, who: str) -> None:
        """Hands `player` to a person or the engine, from the next move on (or this one)."""
        if who not in WHO:
            raise ValueError(f"set_side: who is {HUMAN!r} or {ENGINE!r}, got {who!r}")
        if self.sides[player] == who:
            return
        self.sides[player] = who
        self.notes = [f"{NAMES[player]} is played by {WHO[who]}"]
        if player == self.board.turn:
            self._after_change()
        else:
            self._changed(())

    def set_strength(self, strength: Strength) -> None:
        """The engine's limit from its next search on; a search under way keeps its own."""
        self.strength = strength
        self._note(f"The engine plays at {strength.label}")
        self._changed(())

    def move_now(self) -> None:
        """Makes the engine play its deepest completed answer now (depth 1 in its pause)."""
        request = self._request
        if request is None:
            self._note("Move now: the engine is not thinking", keep=False)
            self._changed(())
            return
        request.hurry = True
        request.wake.set()
        self._stop_search(request)

    def close(self, timeout: float = 5.0) -> None:
        """Stops the engine's move, if any, and ends the flow's thread."""
        self._cancel()
        self._requests.put(None)
        self._thread.join(timeout)
        # The thread's last reference to the flow must not keep the host's
        # objects (tkinter's, which only their own thread may free) alive.
        self._changed = lambda turned: None

    # ---- the engine's answers ------------------------------------------

    def poll(self) -> bool:
        """Takes in what the engine reported since the last call; whether anything changed."""
        changed = False
        while True:
            try:
                serial, what, payload = self._answers.get_nowait()
            except queue.Empty:
                return changed
            if what == "note":  # of no one move
                self._note(str(payload))
                self._changed(())
                changed = True
                continue
            request = self._request
            if request is None or serial != request.serial:
                continue  # a cancelled request's last word
            changed = True
            if what == "started":
                assert isinstance(payload, float)
                self._started = payload
                self._changed(())
            elif what == "depth":
                self._progress = payload  # type: ignore[assignment]
                self._changed(())
            elif what == "answer":
                self._engine_played(payload)  # type: ignore[arg-type]
            else:
                self._engine_failed(request, payload)

    def _engine_played(self, answer: PlayResult) -> None:
        self._forget_request()
        player = self.board.turn
        moves = answer.moves
        move = moves[0] if self.rng is None else self.rng.choice(moves)
        value = describe_value(answer.score, player)
        # No time beside the value in discs and its depth: the line would not fit the window.
        self._play(
            move,
            f"{NAMES[player]} (engine) played {square_name(move)}, {value}, depth {answer.depth}",
        )

    def _engine_failed(self, request: _Request, error: object) -> None:
        self._forget_request()
        player = request.board.turn
        self.sides[player] = HUMAN
        self.notes = [f"The engine failed: {error}", f"{NAMES[player]} is now played by a person"]
        self._changed(())

    # ---- the game ------------------------------------------------------

    def _note(self, text: str, *, keep: bool = True) -> None:
        self.notes = [*self.notes, text] if keep else [text]
        self.notes = self.notes[-NOTES_KEPT:]

    def _play(self, move: Square, note: str) -> None:
        turned = self.board.push(move)
        self._note(note)
        self._after_change(turned)

    def _after_change(self, turned: Sequence[Square] = ()) -> None:
        """Passes for a side without a move, then gives the engine its turn if it has it."""
        self._cancel()
        board = self.board
        while board.must_pass():
            self._note(f"{NAMES[board.turn]} has no move and passes")
            board.push_pass()
        if not board.is_game_over() and self.side(board.turn) == ENGINE:
            self._serial += 1
            self._request = _Request(self._serial, board.copy(), self.strength.limit, self.pause)
            self._requests.put(self._request)
        self.notes = self.notes[-NOTES_KEPT:]
        self._changed(turned)

    def _cancel(self) -> None:
        request = self._request
        if request is None:
            return
        request.cancelled = True
        request.wake.set()
        self._stop_search(request)
        self._forget_request()

    def _forget_request(self) -> None:
        self._request = None
        self._started = None
        self._progress = None

    def _stop_search(self, request: _Request) -> None:
        # Only while the request is inside play, so that a stop never falls
        # on a later search.
        with self._searching_lock:
            if self._searching is request:
                self.engine.stop()

    # ---- the flow's thread ---------------------------------------------

    def _search_loop(self) -> None:
        while (request := self._requests.get()) is not None:
            if not request.hurry:
                request.wake.wait(request.pause)
            if request.cancelled:
                continue
            self._search(request)

    def _search(self, request: _Request) -> None:
        def info(answer: PlayResult) -> None:
            self._answers.put((request.serial, "depth", answer))
            # A stop that came before the engine's call began lands here.
            if request.cancelled or request.hurry:
                self.engine.stop()

        with self._searching_lock:
            self._searching = request
        self._answers.put((request.serial, "started", time.monotonic()))
        try:
            answer = self.engine.play(request.board, request.limit, info=info)
        except Exception as error:  # noqa: BLE001  # the host shows it; the game goes on
            self._answers.put((request.serial, "failed", error))
        else:
            self._answers.put((request.serial, "answer", answer))
        finally:
            with self._searching_lock:
                self._searching = None
        every = self.save_every
        if every is not None and time.monotonic() - self._last_save >= every:
            self._last_save = time.monotonic()
            try:
                self.engine.save()
            except Exception as error:  # noqa: BLE001  # said in the status; the game goes on
                self._answers.put((0, "note", f"Could not save the AI data: {error}"))
