"""The game in a window: click a square to play it, against the engine or a person.

    python -m kestomi.gui [--black human|engine] [--white human|engine]
                          [--depth N] [--time S] [--data PATH] [--seed N]

Black is a person and white the engine unless told otherwise; the Players
menu changes either side, and the engine's strength (a depth, or a time per
move), during the game. Dots mark the legal moves of the side to move (View
menu), a red mark the last move. A side without a move passes by itself.
Undo takes the board back to before the last move of a person, so that the
person can play it again; Move now makes the engine play the best move of
the deepest depth it has completed.

The engine searches in a worker process (`kestomi.Engine`), waited for by a
thread of the game's own, so the window answers while the engine thinks,
at any depth. With --data, the engine loads what earlier games taught it
from PATH when the window opens (a missing file starts afresh) and saves it
there when the window closes: by Quit, the window's close button, SIGTERM
or Ctrl-C in the terminal alike; and between its moves, once a minute at
most, so that a program killed outright loses a minute's learning at most.
Among equally good moves the engine plays the first it found, or with
--seed a random one.
"""

import argparse
import contextlib
import functools
import random
import signal
import sys
import time
import tkinter as tk
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Final

from kestomi.engine.service import Engine, EngineError, Limit
from kestomi.evaluation.choice import prepare
from kestomi.game.board import Board
from kestomi.game.squares import BLACK, EMPTY, WHITE, Square, square_name
from kestomi.system.signals import TERMINATING
from kestomi.window import ENGINE as ENGINE
from kestomi.window import HUMAN as HUMAN
from kestomi.window.flow import (
    NAMES,
    SIDES,
    WHO,
    GameFlow,
    SearchEngine,
    Strength,
    last_move,
)

COLUMNS: Final = "abcdefgh"
ENGINE_PAUSE_MS: Final = 500  # between a move and the engine's reply to it
FLIP_MS: Final = 300  # a turned disc's turn from one colour to the other
FRAME_MS: Final = 20
POLL_MS: Final = 30  # how often the window takes in the engine's progress
SAVE_EVERY: Final = 60.0  # seconds; with --data, the engine's table is saved between moves
TIMES_PER_MOVE: Final = (0.1, 1.0, 5.0)  # the Players menu's strengths beside the depth

FELT: Final = "#2e7d4f"
FELT_EDGE: Final = "#1e5c38"
GRID: Final = "#153f27"
LABEL: Final = "#e8efe9"
DISC: Final = {BLACK: "#141414", WHITE: "#f2f2f2"}
DISC_EDGE: Final = {BLACK: "#000000", WHITE: "#9a9a9a"}
LAST_MOVE: Final = "#e53935"
BANNER: Final = "#fff8e1"
MARGIN: Final = 0.07  # of the shorter window side, around the board for the labels
STATUS_FONT: Final = ("DejaVu Sans", 10)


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


def on_event(action: Callable[[], None]) -> Callable[[tk.Event[tk.Misc]], None]:
    """A handler for a key binding that runs `action` whatever the event."""
    return lambda _event: action()


def strengths(depth: int, seconds: float | None) -> list[Strength]:
    """The strengths the Players menu offers: the depth, and times per move."""
    times = sorted({*TIMES_PER_MOVE, *([seconds] if seconds is not None else [])})
    return [Strength(f"depth {depth}", Limit(depth=depth))] + [
        Strength(f"{t:g} s a move", Limit(time=t)) for t in times
    ]


class Game:
    """The window: the board on a canvas, a status line and the menus, over a `GameFlow`."""

    def __init__(
        self,
        root: tk.Tk,
        engine: SearchEngine,
        sides: dict[int, str],
        choices: list[Strength],
        strength: Strength | None = None,
        rng: random.Random | None = None,
        *,
        pause_ms: int = ENGINE_PAUSE_MS,
        flip_ms: int = FLIP_MS,
        save_every: float | None = None,
    ) -> None:
        self.root = root
        self.flip_ms = flip_ms
        self.choices = {choice.label: choice for choice in choices}
        strength = strength or choices[0]
        self.sides = {side: tk.StringVar(root, sides[side]) for side in SIDES}
        self.strength = tk.StringVar(root, strength.label)
        self.show_legal = tk.BooleanVar(root, True)
        self._flip_job: str | None = None
        self._turning: set[Square] = set()
        self._flip_started = 0.0
        self._closed = False

        root.title("kestomi")
        root.minsize(240, 280)
        self.canvas = tk.Canvas(root, width=520, height=520, bg=FELT_EDGE, highlightthickness=0)
        status = tk.Frame(root, bd=1, relief="sunken")
        top = tk.Frame(status)
        bold = (*STATUS_FONT, "bold")
        # width=1: long texts must not widen the window as they come and go.
        self.turn = tk.Label(top, anchor="w", width=1, font=bold)
        self.count = tk.Label(top, anchor="e", font=STATUS_FONT)
        self.count.pack(side="right", padx=6)
        self.turn.pack(side="left", fill="x", expand=True, padx=6)
        top.pack(side="top", fill="x")
        # Two lines, the latest events one to a line: never wrapped, and the
        # same height whatever they say, so the board does not jump.
        self.note = tk.Label(
            status, anchor="nw", justify="left", width=1, height=2, font=STATUS_FONT
        )
        self.note.pack(side="top", fill="x", padx=6)
        status.pack(side="bottom", fill="x")
        self.canvas.pack(side="top", fill="both", expand=True)
        self.canvas.bind("<Configure>", lambda _event: self.redraw())
        self.canvas.bind("<Button-1>", self.click)
        self._build_menus()
        root.protocol("WM_DELETE_WINDOW", self.quit)
        self.flow = GameFlow(
            engine,
            sides,
            strength,
            changed=self._changed,
            rng=rng,
            pause=pause_ms / 1000,
            save_every=save_every,
        )
        self._changed(())
        self._poll_job = root.after(POLL_MS, self._poll)

    def _build_menus(self) -> None:
        menubar = tk.Menu(self.root)
        game = tk.Menu(menubar, tearoff=False)
        game.add_command(label="New game", accelerator="Ctrl+N", command=self.new_game)
        game.add_command(label="Undo", accelerator="Ctrl+Z", command=self.undo)
        game.add_command(label="Move now", accelerator="Ctrl+M", command=self.move_now)
        game.add_separator()
        game.add_command(label="Quit", accelerator="Ctrl+Q", command=self.quit)
        menubar.add_cascade(label="Game", menu=game)
        players = tk.Menu(menubar, tearoff=False)
        for side in SIDES:
            for who in (HUMAN, ENGINE):
                players.add_radiobutton(
                    label=f"{NAMES[side]}: {WHO[who]}",
                    variable=self.sides[side],
                    value=who,
                    command=functools.partial(self._side_chosen, side),
                )
            players.add_separator()
        for label in self.choices:
            players.add_radiobutton(
                label=f"Engine: {label}",
                variable=self.strength,
                value=label,
                command=lambda: self.flow.set_strength(self.choices[self.strength.get()]),
            )
        menubar.add_cascade(label="Players", menu=players)
        view = tk.Menu(menubar, tearoff=False)
        view.add_checkbutton(
            label="Show legal moves", variable=self.show_legal, command=self.redraw
        )
        menubar.add_cascade(label="View", menu=view)
        self.root.config(menu=menubar)
        self.menus = {"Game": game, "Players": players, "View": view}
        keys = (("n", self.new_game), ("z", self.undo), ("m", self.move_now), ("q", self.quit))
        for key, action in keys:
            self.root.bind(f"<Control-{key}>", on_event(action))

    def _side_chosen(self, player: int) -> None:
        self.flow.set_side(player, self.sides[player].get())

    # ---- the game behind the window --------------------------------------

    @property
    def board(self) -> Board:
        return self.flow.board

    def side(self, player: int) -> str:
        return self.flow.side(player)

    @property
    def engine_pending(self) -> bool:
        """Whether the engine's move is on its way: in its pause or its search."""
        return self.flow.thinking

    def click(self, event: tk.Event[tk.Misc]) -> None:
        square = layout(self.canvas.winfo_width(), self.canvas.winfo_height()).square_at(
            event.x, event.y
        )
        if square is not None:
            self.flow.play_square(square)

    def new_game(self) -> None:
        self._stop_turning()
        self.flow.new_game()

    def undo(self) -> None:
        self._stop_turning()
        self.flow.undo()

    def move_now(self) -> None:
        self.flow.move_now()

    def quit(self) -> None:
        """Closes the window at once and stops the engine; the caller's mainloop
        returns and saves what has to be saved."""
        if self._closed:
            return
        self._closed = True
        self.root.after_cancel(self._poll_job)
        self._stop_turning()
        self.root.withdraw()
        self.root.update_idletasks()  # the window goes now, not after the engine stops
        self.flow.close()
        self.root.destroy()

    def _poll(self) -> None:
        self._poll_job = self.root.after(POLL_MS, self._poll)
        if not self.flow.poll() and self.flow.searching_since is not None:
            self._show_status()  # the time it has been thinking

    def _changed(self, turned: Sequence[Square]) -> None:
        for side in SIDES:  # the flow hands a failed engine's side to a person
            if self.sides[side].get() != self.flow.side(side):
                self.sides[side].set(self.flow.side(side))
        if turned and self.flip_ms > 0:
            self._turning = set(turned)
            self._flip_started = time.perf_counter()
            if self._flip_job is None:
                self._schedule_frame()
        self.redraw()
        self._show_status()

    def _show_status(self) -> None:
        self.turn.config(text=self.flow.turn_text())
        self.count.config(text=self.flow.count_text())
        # In the title, where a long name crowds nothing.
        opening = self.flow.opening_text()
        self.root.title(f"kestomi: {opening}" if opening else "kestomi")
        self.note.config(text="\n".join(self.flow.notes))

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
        board = self.board
        outcome = board.outcome()
        self._draw_grid(at, column_labels_above=outcome is None)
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
        if outcome is not None:
            winner, count = outcome
            self._draw_banner(at, winner, count)

    def _draw_grid(self, at: Layout, *, column_labels_above: bool) -> None:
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
                if py < y0 and not column_labels_above:
                    continue  # the end banner's place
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
        """The result above the board, in the margin of the column labels, hiding no disc."""
        canvas, cell = self.canvas, at.cell
        cx = at.left + 4 * cell
        margin = cell * 8 * MARGIN / (1 - 2 * MARGIN)
        bottom = at.top - margin * 0.1
        height = margin * 0.8
        text = f"{NAMES[winner]} wins" if winner else "A draw"
        text += f"  {count[0]} : {count[1]}"
        canvas.create_rectangle(
            at.left,
            bottom - height,
            at.left + 8 * cell,
            bottom,
            fill=BANNER,
            outline=GRID,
            width=2,
            tags=("banner",),
        )
        font = ("DejaVu Sans", max(int(height * 0.5), 7), "bold")
        canvas.create_text(
            cx, bottom - height / 2, text=text, fill="#222222", font=font, tags=("banner",)
        )


def run(args: argparse.Namespace) -> None:
    """The window for the options of `python -m kestomi.gui` (`kestomi.gui.parse_args`)."""
    try:
        root = tk.Tk(className="kestomi")
    except tk.TclError as error:
        sys.exit(f"kestomi.gui: cannot open a window: {error}")
    rng = random.Random(args.seed) if args.seed is not None else None
    choices = strengths(args.depth, args.time)
    strength = next(c for c in choices if c.limit.time == args.time or args.time is None)
    ended_by: list[int] = []
    try:
        prepare("kestomi.gui", args.evaluation)
    except (OSError, ValueError) as error:
        root.destroy()
        sys.exit(f"kestomi.gui: the learned evaluation cannot be used: {error}")
    try:
        # The signals that end the window save as closing it does.
        engine = Engine(
            data=args.data,
            save_on=[signal.Signals(s).name for s in TERMINATING],
            evaluation=args.evaluation,
        )
    except OSError as error:  # a path where the file could not be saved: before the game
        root.destroy()
        sys.exit(f"AI data file: {error}")
    try:
        with engine:
            sides = {BLACK: args.black, WHITE: args.white}
            every = SAVE_EVERY if args.data else None
            game = Game(root, engine, sides, choices, strength, rng, save_every=every)

            def end_by_signal(signum: int, _frame: object) -> None:
                # Runs on the window's thread between two events: quit as the menu
                # does. Once the window is gone (the save under way) it only counts.
                ended_by.append(signum)
                with contextlib.suppress(tk.TclError):
                    root.after_idle(game.quit)

            taken = (*TERMINATING, signal.SIGINT)
            previous = {signum: signal.signal(signum, end_by_signal) for signum in taken}
            try:
                root.mainloop()
            finally:
                game.quit()
                for signum, handler in previous.items():
                    signal.signal(signum, handler)
            if ended_by:
                # The engine's save says so, and a second Ctrl-C quits it.
                raise KeyboardInterrupt
    except (OSError, EngineError) as error:
        sys.exit(f"could not save the AI data: {error}")
    except KeyboardInterrupt:  # Ctrl-C before the window took it over, or a save quit
        sys.exit(128 + ended_by[0] if ended_by else 130)
