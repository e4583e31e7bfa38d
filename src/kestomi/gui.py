"""The game in a window: click a square to play it, against the engine or a person.

    python -m kestomi.gui [--black human|engine] [--white human|engine]
                          [--depth N] [--data PATH] [--seed N]

Black is a person and white the engine unless told otherwise; the Players
menu changes either side during the game. Dots mark the legal moves of the
side to move (View menu), a red mark the last move. A side without a move
passes by itself. Undo takes the board back to before the last move of a
person, so that the person can play it again.

With --data, the engine loads what earlier games taught it from PATH when
the window opens (a missing file starts afresh) and saves it there when the
window closes, by the Quit menu item or by the window's close button. Among
equally good moves the engine plays the first it found, or with --seed a
random one.

The engine searches on the window's own thread, started by a timer a short
pause after the move before it: the engine holds the interpreter for the
whole search, so a search thread would not keep the window any livelier,
and at the usual depths a search takes milliseconds.
"""

import argparse
import contextlib
import random
import sys
import time
import tkinter as tk
from collections.abc import Callable
from dataclasses import dataclass
from typing import Final

from . import BLACK, EMPTY, WHITE, Board, Square, ai_data, square_name

HUMAN: Final = "human"
ENGINE: Final = "engine"
SIDES: Final = (BLACK, WHITE)
NAMES: Final = {BLACK: "Black", WHITE: "White"}
COLUMNS: Final = "abcdefgh"

ENGINE_PAUSE_MS: Final = 500  # between a move and the engine's reply to it
FLIP_MS: Final = 300  # a turned disc's turn from one colour to the other
FRAME_MS: Final = 20
NOTES_SHOWN: Final = 2  # the latest events the status line keeps

# A value this large or larger means a line to the end of the game: the
# engine scores a finished game as this plus the disc margin.
GAME_END_VALUE: Final = 100000

FELT: Final = "#2e7d4f"
FELT_EDGE: Final = "#1e5c38"
GRID: Final = "#153f27"
LABEL: Final = "#e8efe9"
DISC: Final = {BLACK: "#141414", WHITE: "#f2f2f2"}
DISC_EDGE: Final = {BLACK: "#000000", WHITE: "#9a9a9a"}
LAST_MOVE: Final = "#e53935"
BANNER: Final = "#fff8e1"
MARGIN: Final = 0.07  # of the shorter window side, around the board for the labels


@dataclass(frozen=True)
class Layout:
    """Where the board lies on a canvas: its top left corner and the side of a square."""

    left: float
    top: float
    cell: float

    def centre(self, square: Square) -> tuple[float, float]:
        x, y = square
        return self.left + (x + 0.5) * self.cell, self.top + (y + 0.5) * self.cell

    def square_at(self, px: float, py: float) -> Square | None:
        """The square under the canvas point (px, py), or None off the board."""
        if self.cell <= 0:
            return None
        x, y = int((px - self.left) // self.cell), int((py - self.top) // self.cell)
        return (x, y) if 0 <= x < 8 and 0 <= y < 8 else None


def layout(width: int, height: int) -> Layout:
    """The largest board that fits a canvas of this size with room for its labels, centred."""
    side = min(width, height)
    cell = max(side * (1 - 2 * MARGIN), 0) / 8
    return Layout((width - 8 * cell) / 2, (height - 8 * cell) / 2, cell)


def at_tag(square: Square) -> str:
    """The canvas tag of what is drawn on a square: "at-d3"."""
    return "at-" + square_name(square)


def describe_value(value: float) -> str:
    if abs(value) < GAME_END_VALUE:
        return f"value {value:+.2f}"
    winner = "black" if value > 0 else "white"
    return f"value {value:+.0f}: {winner} wins by {abs(value) - GAME_END_VALUE:.0f} discs"


def describe_time(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"


def on_event(action: Callable[[], None]) -> Callable[[tk.Event[tk.Misc]], None]:
    """A handler for a key binding that runs `action` whatever the event."""
    return lambda _event: action()


def last_move(board: Board) -> Square | None:
    """The last disc placed, passes skipped."""
    return next((move for move in reversed(board.move_stack) if move is not None), None)


class Game:
    """The window: the board on a canvas, a status line and the menus, and the game behind them."""

    def __init__(
        self,
        root: tk.Tk,
        sides: dict[int, str],
        depth: int,
        rng: random.Random | None = None,
        *,
        pause_ms: int = ENGINE_PAUSE_MS,
        flip_ms: int = FLIP_MS,
    ) -> None:
        self.root = root
        self.board = Board()
        self.depth = depth
        self.rng = rng
        self.pause_ms = pause_ms
        self.flip_ms = flip_ms
        self.sides = {side: tk.StringVar(root, sides[side]) for side in SIDES}
        self.show_legal = tk.BooleanVar(root, True)
        self.notes: list[str] = []
        self._engine_job: str | None = None
        self._flip_job: str | None = None
        self._turning: set[Square] = set()
        self._flip_started = 0.0

        root.title("kestomi")
        root.minsize(240, 280)
        self.canvas = tk.Canvas(root, width=520, height=520, bg=FELT_EDGE, highlightthickness=0)
        status = tk.Frame(root, bd=1, relief="sunken")
        self.score = tk.Label(status, anchor="w", font=("DejaVu Sans", 10, "bold"))
        self.note = tk.Label(status, anchor="w", justify="left", font=("DejaVu Sans", 10))
        self.score.pack(side="top", fill="x", padx=6)
        self.note.pack(side="top", fill="x", padx=6)
        status.bind("<Configure>", lambda event: self.note.config(wraplength=event.width - 12))
        status.pack(side="bottom", fill="x")
        self.canvas.pack(side="top", fill="both", expand=True)
        self.canvas.bind("<Configure>", lambda _event: self.redraw())
        self.canvas.bind("<Button-1>", self.click)
        self._build_menus()
        root.protocol("WM_DELETE_WINDOW", self.quit)
        self._after_change()

    def _build_menus(self) -> None:
        menubar = tk.Menu(self.root)
        game = tk.Menu(menubar, tearoff=False)
        game.add_command(label="New game", accelerator="Ctrl+N", command=self.new_game)
        game.add_command(label="Undo", accelerator="Ctrl+Z", command=self.undo)
        game.add_separator()
        game.add_command(label="Quit", accelerator="Ctrl+Q", command=self.quit)
        menubar.add_cascade(label="Game", menu=game)
        players = tk.Menu(menubar, tearoff=False)
        for side in SIDES:
            for who, label in ((HUMAN, "a person"), (ENGINE, "the engine")):
                players.add_radiobutton(
                    label=f"{NAMES[side]}: {label}",
                    variable=self.sides[side],
                    value=who,
                    command=self._sides_changed,
                )
            if side == BLACK:
                players.add_separator()
        menubar.add_cascade(label="Players", menu=players)
        view = tk.Menu(menubar, tearoff=False)
        view.add_checkbutton(
            label="Show legal moves", variable=self.show_legal, command=self.redraw
        )
        menubar.add_cascade(label="View", menu=view)
        self.root.config(menu=menubar)
        self.menus = {"Game": game, "Players": players, "View": view}
        for key, action in (("n", self.new_game), ("z", self.undo), ("q", self.quit)):
            self.root.bind(f"<Control-{key}>", on_event(action))

    # ---- who plays -------------------------------------------------------

    def side(self, player: int) -> str:
        return self.sides[player].get()

    def _sides_changed(self) -> None:
        self.notes = [
            f"{NAMES[side]} is played by {'a person' if self.side(side) == HUMAN else 'the engine'}"
            for side in SIDES
        ]
        self._after_change()

    # ---- the person's actions --------------------------------------------

    def click(self, event: tk.Event[tk.Misc]) -> None:
        square = layout(self.canvas.winfo_width(), self.canvas.winfo_height()).square_at(
            event.x, event.y
        )
        if square is None:
            return
        refusal = self._refusal(square)
        if refusal:
            self.notes = [refusal]
            self._show_status()
            return
        self.notes = []
        self._play(square, f"{NAMES[self.board.turn]} played {square_name(square)}")

    def _refusal(self, square: Square) -> str | None:
        """Why a click on `square` plays nothing, or None when it plays it."""
        board, name = self.board, square_name(square)
        if board.is_game_over():
            return f"{name}: the game is over; Game > New game starts another"
        player = board.turn
        if self.side(player) == ENGINE:
            return f"{name}: {NAMES[player].lower()} is the engine's side; wait for its move"
        if board.is_legal(square):
            return None
        legal = " ".join(square_name(move) for move in board.legal_moves())
        if board.cells[square[1]][square[0]] != EMPTY:
            why = "is taken"
        else:
            why = f"turns no {NAMES[3 - player].lower()} disc"
        return f"{name} {why}; {NAMES[player].lower()} can play {legal}"

    def new_game(self) -> None:
        self.board = Board()
        self.notes = ["New game"]
        self._stop_turning()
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
            self.notes = ["Undo: no move of a person to take back"]
            self._show_status()
            return
        taken = [square_name(move) for move in stack[persons[-1] :] if move is not None]
        for _ in stack[persons[-1] :]:
            self.board.pop()
        self.notes = [f"Took back {' '.join(taken)}"]
        self._stop_turning()
        self._after_change()

    def quit(self) -> None:
        """Closes the window; the caller's mainloop returns and saves what has to be saved."""
        self._cancel_engine()
        self._stop_turning()
        self.root.destroy()

    # ---- the game --------------------------------------------------------

    def _play(self, move: Square, note: str) -> None:
        self._turning = set(self.board.push(move))
        self.notes.append(note)
        if self.flip_ms > 0 and self._turning:
            self._flip_started = time.perf_counter()
            self._schedule_frame()
        else:
            self._turning = set()
        self._after_change()

    def _after_change(self) -> None:
        """Passes for a side without a move, then gives the engine its turn if it has it."""
        self._cancel_engine()
        board = self.board
        while board.must_pass():
            self.notes.append(f"{NAMES[board.turn]} has no move and passes")
            board.push_pass()
        if not board.is_game_over() and self.side(board.turn) == ENGINE:
            self._engine_job = self.root.after(self.pause_ms, self._engine_move)
        self.redraw()
        self._show_status()

    def _engine_move(self) -> None:
        self._engine_job = None
        player = self.board.turn
        started = time.perf_counter()
        result = self.board.best_moves(self.depth)
        took = time.perf_counter() - started
        move = result.moves[0] if self.rng is None else self.rng.choice(result.moves)
        self._play(
            move,
            f"{NAMES[player]} (engine) played {square_name(move)}, "
            f"{describe_value(result.value)}, in {describe_time(took)}",
        )

    def _cancel_engine(self) -> None:
        if self._engine_job is not None:
            self.root.after_cancel(self._engine_job)
            self._engine_job = None

    @property
    def engine_pending(self) -> bool:
        """Whether the engine's move is waiting for its timer."""
        return self._engine_job is not None

    # ---- turning discs ---------------------------------------------------

    @property
    def turning(self) -> bool:
        return bool(self._turning)

    def _schedule_frame(self) -> None:
        self._flip_job = self.root.after(FRAME_MS, self._next_frame)

    def _next_frame(self) -> None:
        self._flip_job = None
        if self._flip_phase() >= 1:
            self._turning = set()
        else:
            self._schedule_frame()
        self.redraw()

    def _flip_phase(self) -> float:
        return min((time.perf_counter() - self._flip_started) * 1000 / self.flip_ms, 1.0)

    def _stop_turning(self) -> None:
        if self._flip_job is not None:
            self.root.after_cancel(self._flip_job)
            self._flip_job = None
        self._turning = set()

    # ---- drawing ---------------------------------------------------------

    def redraw(self) -> None:
        canvas = self.canvas
        canvas.delete("all")
        at = layout(canvas.winfo_width(), canvas.winfo_height())
        if at.cell < 4:
            return
        self._draw_grid(at)
        board = self.board
        phase = self._flip_phase() if self._turning else 1.0
        for y, row in enumerate(board.cells):
            for x, cell in enumerate(row):
                if cell != EMPTY:
                    turning = (x, y) in self._turning
                    self._draw_disc(at, (x, y), cell, phase if turning else 1.0)
        if self.show_legal.get() and not board.is_game_over():
            for move in board.legal_moves():
                self._draw_dot(at, move, at.cell * 0.1, DISC[board.turn], "legal")
        last = last_move(board)
        if last is not None:
            self._draw_dot(at, last, at.cell * 0.1, LAST_MOVE, "last")
        outcome = board.outcome()
        if outcome is not None:
            winner, count = outcome
            self._draw_banner(at, winner, count)

    def _draw_grid(self, at: Layout) -> None:
        canvas, cell = self.canvas, at.cell
        x0, y0 = at.left, at.top
        canvas.create_rectangle(
            x0, y0, x0 + 8 * cell, y0 + 8 * cell, fill=FELT, outline=GRID, tags=("board",)
        )
        for i in range(1, 8):
            canvas.create_line(x0 + i * cell, y0, x0 + i * cell, y0 + 8 * cell, fill=GRID)
            canvas.create_line(x0, y0 + i * cell, x0 + 8 * cell, y0 + i * cell, fill=GRID)
        font = ("DejaVu Sans", max(int(cell * 0.22), 6))
        gap = cell * MARGIN / (1 - 2 * MARGIN) * 8 / 2  # the middle of the margin
        for i in range(8):
            middle = i * cell + cell / 2
            for px, py, text in (
                (x0 + middle, y0 - gap, COLUMNS[i]),
                (x0 + middle, y0 + 8 * cell + gap, COLUMNS[i]),
                (x0 - gap, y0 + middle, str(i + 1)),
                (x0 + 8 * cell + gap, y0 + middle, str(i + 1)),
            ):
                canvas.create_text(px, py, text=text, fill=LABEL, font=font, tags=("label",))

    def _draw_disc(self, at: Layout, square: Square, colour: int, phase: float) -> None:
        """A disc; while it turns (phase < 1) it narrows in the old colour and widens in the new."""
        cx, cy = at.centre(square)
        radius = at.cell * 0.42
        if phase < 0.5:
            colour, width = 3 - colour, radius * (1 - 2 * phase)
        else:
            width = radius * (2 * phase - 1)
        name = "black" if colour == BLACK else "white"
        self.canvas.create_oval(
            cx - width,
            cy - radius,
            cx + width,
            cy + radius,
            fill=DISC[colour],
            outline=DISC_EDGE[colour],
            tags=("disc", name, at_tag(square)),
        )

    def _draw_dot(self, at: Layout, square: Square, radius: float, fill: str, tag: str) -> None:
        cx, cy = at.centre(square)
        self.canvas.create_oval(
            cx - radius,
            cy - radius,
            cx + radius,
            cy + radius,
            fill=fill,
            outline="",
            tags=(tag, at_tag(square)),
        )

    def _draw_banner(self, at: Layout, winner: int, count: tuple[int, int]) -> None:
        """The result across the middle of the board, narrow enough to leave most discs in view."""
        canvas, cell = self.canvas, at.cell
        cx, cy = at.left + 4 * cell, at.top + 4 * cell
        text = f"{NAMES[winner]} wins" if winner else "A draw"
        text += f"  {count[0]} : {count[1]}"
        canvas.create_rectangle(
            cx - 3.2 * cell,
            cy - 0.4 * cell,
            cx + 3.2 * cell,
            cy + 0.4 * cell,
            fill=BANNER,
            outline=GRID,
            width=2,
            tags=("banner",),
        )
        font = ("DejaVu Sans", max(int(cell * 0.36), 7), "bold")
        canvas.create_text(cx, cy, text=text, fill="#222222", font=font, tags=("banner",))

    def _show_status(self) -> None:
        self.notes = self.notes[-NOTES_SHOWN:]
        self.note.config(text="  ·  ".join(self.notes))
        self.score.config(text=self.score_text())

    def score_text(self) -> str:
        """Whose turn it is and the count; at the end the count and the winner."""
        board = self.board
        black, white = board.count()
        tally = f"black {black}, white {white}"
        outcome = board.outcome()
        if outcome is not None:
            winner, _ = outcome
            result = f"{NAMES[winner]} wins" if winner else "a draw"
            return f"Game over: {tally}: {result}"
        who = "the engine" if self.side(board.turn) == ENGINE else "a person"
        thinking = ", thinking" if self._engine_job is not None else ""
        return f"{NAMES[board.turn]} to move ({who}{thinking}); {tally}"


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m kestomi.gui", description=__doc__.splitlines()[0]
    )
    for colour, default in (("black", HUMAN), ("white", ENGINE)):
        parser.add_argument(
            f"--{colour}",
            choices=[HUMAN, ENGINE],
            default=default,
            help=f"who plays {colour} (default {default})",
        )
    parser.add_argument(
        "--depth", type=int, default=4, help="plies the engine searches (default 4)"
    )
    parser.add_argument(
        "--data", metavar="PATH", help="AI data file to load at the start and save at quit"
    )
    parser.add_argument("--seed", type=int, help="pick among equally good engine moves at random")
    args = parser.parse_args(argv)
    if args.depth < 1:
        parser.error("--depth must be at least 1")
    return args


def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    try:
        root = tk.Tk(className="kestomi")
    except tk.TclError as error:
        sys.exit(f"kestomi.gui: cannot open a window: {error}")
    rng = random.Random(args.seed) if args.seed is not None else None
    try:
        with ai_data(args.data) if args.data else contextlib.nullcontext():
            Game(root, {BLACK: args.black, WHITE: args.white}, args.depth, rng)
            root.mainloop()
    except OSError as error:
        sys.exit(f"could not save the AI data: {error}")
    except KeyboardInterrupt:  # Ctrl-C in the terminal that started the window
        sys.exit(130)


if __name__ == "__main__":
    main()
