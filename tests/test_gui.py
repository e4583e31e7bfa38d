"""The desktop game, played on a display of its own (Xvfb) by clicks on its canvas.

After every move the test compares what the canvas shows (discs, legal-move
dots, the last-move mark) and the status line with a board of the package
that follows the same moves by its own rules; engine moves are checked
against the engine's best moves for the same position.
"""

import ctypes
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import tkinter as tk
import tkinter.font
import warnings

import pytest
from test_play import BLACK_MUST_PASS, WIPEOUT
from tool_runs import as_at_a_terminal

import _kestomi
import kestomi
from kestomi import BLACK, WHITE, Board, parse_square, square_name
from kestomi.window.app import ENGINE, HUMAN, Game, strengths

CHECKOUT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PICTURES = os.path.join(CHECKOUT, "build")
COLOURS = {"black": BLACK, "white": WHITE}
OPENING_WIDTH = 520  # the window's width as it opens, the canvas's
# The X server and the X tools run without the sanitizer runtime that the
# sanitizer run preloads into the interpreter.
X_TOOLS_ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


@pytest.fixture(scope="session")
def display():
    """A virtual X display of the suite's own, on a display number the server picks."""
    if shutil.which("Xvfb") is None:
        pytest.skip("Xvfb is not installed")
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write],
        stderr=subprocess.DEVNULL,
        env=X_TOOLS_ENV,
    )
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    assert number, "Xvfb did not start"
    before = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = X_TOOLS_ENV["DISPLAY"] = f":{number}"
    yield os.environ["DISPLAY"]
    if before is None:
        del os.environ["DISPLAY"]
    else:
        os.environ["DISPLAY"] = before
    server.terminate()
    server.wait()


@pytest.fixture(scope="session")
def engine():
    """One engine in a worker process for the window tests, without a data file."""
    with kestomi.Engine() as engine:
        yield engine


@pytest.fixture
def open_game(display, engine):
    """Opens the window with the sides and timings given; closes it after the test."""
    games, failures = [], []

    def open_game(black=HUMAN, white=HUMAN, depth=2, seed=None, pause_ms=0, flip_ms=0):
        root = tk.Tk()
        root.report_callback_exception = lambda *failure: failures.append(failure)
        rng = random.Random(seed) if seed is not None else None
        sides = {BLACK: black, WHITE: white}
        game = Game(
            root, engine, sides, strengths(depth, None), rng=rng, pause_ms=pause_ms, flip_ms=flip_ms
        )
        games.append(game)
        root.geometry(f"{OPENING_WIDTH}x560")
        root.update()
        return game

    yield open_game
    for game in games:
        game.quit()  # stops the engine's move; nothing when the test closed the window
    assert not failures, "an event handler raised"


def pump(game, until=lambda: False, seconds=0.0, timeout=20.0):
    """Runs the window's event loop until `until()` holds or `seconds` have passed."""
    started = time.monotonic()
    while not until():
        game.root.update()
        elapsed = time.monotonic() - started
        if seconds and elapsed >= seconds:
            return
        assert elapsed < timeout, "the window did not get there"
        time.sleep(0.002)


def settle(game):
    """Until the engine has made every move it has to and no disc is turning."""
    pump(game, lambda: not game.engine_pending and not game.turning)


def centre_of(game, square):
    """The canvas point in the middle of `square`, found from the drawn board's outline."""
    x0, y0, x1, y1 = game.canvas.coords(game.canvas.find_withtag("board")[0])
    x, y = square
    return x0 + (x + 0.5) * (x1 - x0) / 8, y0 + (y + 0.5) * (y1 - y0) / 8


def drawn_on(game, item):
    """The square that a disc or dot names in its tags, which must be where it is drawn."""
    tag = next(t for t in game.canvas.gettags(item) if t.startswith("at-"))
    square = parse_square(tag[3:])
    x0, y0, x1, y1 = game.canvas.coords(item)
    assert ((x0 + x1) / 2, (y0 + y1) / 2) == pytest.approx(centre_of(game, square), abs=1)
    return square


def drawn(game):
    """What the canvas shows: the discs, the squares with dots, the marked last move."""
    canvas = game.canvas
    discs = {}
    for item in canvas.find_withtag("disc"):
        colour = next(c for t, c in COLOURS.items() if t in canvas.gettags(item))
        discs[drawn_on(game, item)] = colour
    dots = {drawn_on(game, item) for item in canvas.find_withtag("legal")}
    last = [drawn_on(game, item) for item in canvas.find_withtag("last")]
    return discs, dots, last


def click(game, square):
    px, py = centre_of(game, square)
    game.canvas.event_generate("<Button-1>", x=round(px), y=round(py))
    game.root.update()


def follow(oracle, game, depth=2):
    """Plays on `oracle` the plies the window added; engine moves must be among the best."""
    stack = game.board.move_stack
    for move in stack[len(oracle.move_stack) :]:
        if move is None:
            oracle.push_pass()  # refuses a pass by a side that has a move
            continue
        if game.side(oracle.turn) == ENGINE:
            assert move in oracle.best_moves(depth).moves
        oracle.push(move)


def check_shown(game, oracle):
    """The window shows the oracle's position, its legal moves and its last move."""
    assert str(game.board) == str(oracle)
    discs, dots, last = drawn(game)
    cells = oracle.cells
    assert discs == {(x, y): c for y, row in enumerate(cells) for x, c in enumerate(row) if c}
    assert dots == (set(oracle.legal_moves()) if game.show_legal.get() else set())
    moves = [m for m in oracle.move_stack if m is not None]
    assert last == moves[-1:]
    black, white = oracle.count()
    assert game.count.cget("text") == f"black {black}, white {white}"
    opening = oracle.opening()
    assert game.root.title() == (f"kestomi: {opening.name}" if opening else "kestomi")
    if game.root.winfo_width() == OPENING_WIDTH:
        check_status_fits(game)


def check_status_fits(game):
    """Every status line is shown whole on one line, none wrapped or cut."""
    game.root.update_idletasks()

    def width(label, text):
        return tkinter.font.Font(font=label.cget("font")).measure(text)

    assert width(game.turn, turn(game)) <= game.turn.winfo_width(), turn(game)
    assert width(game.count, game.count.cget("text")) <= game.count.winfo_width()
    lines = note(game).split("\n")
    assert len(lines) <= 2
    for line in lines:
        assert width(game.note, line) <= game.note.winfo_width(), line


def check_banner_hides_no_disc(game):
    """The end banner is drawn, and off the board: every disc stays in view."""
    canvas = game.canvas
    _, board_top, _, _ = canvas.coords(canvas.find_withtag("board")[0])
    banners = canvas.find_withtag("banner")
    assert banners
    for item in banners:
        _, _, _, bottom = canvas.bbox(item)
        assert bottom <= board_top + 1, canvas.type(item)


def note(game):
    return game.note.cget("text")


def turn(game):
    return game.turn.cget("text")


def screenshot(name):
    """A PNG of the window (menus, board, status line) in build/."""
    window = subprocess.run(
        ["xdotool", "search", "--name", "^kestomi(: .*)?$"],
        capture_output=True,
        text=True,
        check=True,
        env=X_TOOLS_ENV,
    ).stdout.split()[0]
    os.makedirs(PICTURES, exist_ok=True)
    path = os.path.join(PICTURES, name)
    subprocess.run(["import", "-window", window, path], check=True, env=X_TOOLS_ENV)
    return path


def play_by_clicks(game, oracle, moves):
    """Clicks each square for the person to move, checking the window after every ply."""
    for text in moves:
        move = parse_square(text)
        assert oracle.is_legal(move), text
        click(game, move)
        settle(game)
        follow(oracle, game)
        check_shown(game, oracle)


@pytest.mark.parametrize(
    "white, seed", [(HUMAN, 3), (ENGINE, 5)], ids=["two persons", "person against engine"]
)
def test_a_whole_game_played_by_clicks(open_game, white, seed):
    game = open_game(white=white, pause_ms=30)
    oracle = Board()
    rng = random.Random(seed)
    check_shown(game, oracle)
    assert turn(game) == "Black to move (a person)"
    screenshot(f"gui-start-{white}.png")
    while not oracle.is_game_over():
        move = rng.choice(oracle.legal_moves())
        click(game, move)
        follow(oracle, game)
        check_shown(game, oracle)  # the engine's reply waits for its pause
        if game.side(oracle.turn) == ENGINE and not oracle.is_game_over():
            assert game.engine_pending and "thinking" in turn(game)
            settle(game)
            follow(oracle, game)
            check_shown(game, oracle)
            played = square_name([m for m in oracle.move_stack if m is not None][-1])
            latest = note(game).splitlines()[-1]
            assert latest.startswith(f"White (engine) played {played}, "), latest
            # Depth 2, or 1 where a single empty square was left.
            depth = min(2, 65 - sum(oracle.count()))
            assert re.fullmatch(
                rf"White \(engine\) played {played}, ([+-]\d+\.\d discs for white \(estimate\)"
                rf"|(black|white) wins by( at least)? \d+ discs?|a draw), depth {depth}",
                latest,
            ), latest
        if len(oracle.move_stack) in (20, 21) and white == ENGINE:
            screenshot("gui-middle.png")  # the picture of the README
    outcome = oracle.outcome()
    assert outcome is not None
    winner, (black, white_count) = outcome
    result = {BLACK: "Black wins", WHITE: "White wins", 0: "a draw"}[winner]
    assert turn(game) == f"Game over: {result}"
    assert game.count.cget("text") == f"black {black}, white {white_count}"
    (banner,) = [i for i in game.canvas.find_withtag("banner") if game.canvas.type(i) == "text"]
    assert game.canvas.itemcget(banner, "text") == f"{result.capitalize()}  {black} : {white_count}"
    check_banner_hides_no_disc(game)
    screenshot(f"gui-end-{white}.png")


@pytest.mark.parametrize(
    "played, square, why",
    [
        ([], "d4", "d4 is taken; black can play d3 c4 f5 e6"),
        ([], "a1", "a1 turns no white disc; black can play d3 c4 f5 e6"),
        (["d3"], "d2", "d2 turns no black disc; white can play c3 e3 c5"),
        (WIPEOUT, "a8", "a8: the game is over"),
    ],
    ids=["taken", "turns nothing", "white's turn", "game over"],
)
def test_a_click_that_is_no_legal_move_changes_nothing_and_says_why(open_game, played, square, why):
    game = open_game()
    oracle = Board()
    play_by_clicks(game, oracle, played)
    click(game, parse_square(square))
    check_shown(game, oracle)
    assert note(game).startswith(why)


def test_a_click_while_the_engine_is_to_move_waits_for_it(open_game):
    game = open_game(black=ENGINE, pause_ms=10_000)
    click(game, parse_square("d3"))
    check_shown(game, Board())
    assert note(game) == "d3: black is the engine's side; wait for its move"
    assert game.engine_pending


def test_clicks_off_the_board_and_a_resized_window(open_game):
    game = open_game()
    oracle = Board()
    game.canvas.event_generate("<Button-1>", x=2, y=2)
    game.root.update()
    check_shown(game, oracle)
    for width, height in [(900, 500), (300, 700), (700, 740)]:
        game.root.geometry(f"{width}x{height}")
        pump(game, lambda wanted=width: game.canvas.winfo_width() == wanted)
        canvas_w, canvas_h = game.canvas.winfo_width(), game.canvas.winfo_height()
        x0, y0, x1, y1 = game.canvas.coords(game.canvas.find_withtag("board")[0])
        assert x1 - x0 == pytest.approx(y1 - y0)  # square
        assert 0.8 * min(canvas_w, canvas_h) <= x1 - x0 <= min(canvas_w, canvas_h)
        labels = game.canvas.find_withtag("label")
        assert len(labels) == 32
        for item in labels:
            lx, ly = game.canvas.coords(item)
            assert 0 < lx < canvas_w and 0 < ly < canvas_h
            assert not (x0 < lx < x1 and y0 < ly < y1)  # around the board, not on it
        check_shown(game, oracle)
    play_by_clicks(game, oracle, ["d3", "c3"])  # clicks find the squares at the new size


def test_a_side_without_a_move_passes_and_the_game_goes_on(open_game):
    game = open_game()
    oracle = Board()
    play_by_clicks(game, oracle, BLACK_MUST_PASS)
    assert oracle.move_stack[-1] is None  # black passed
    assert note(game) == "White played c1\nBlack has no move and passes"
    assert turn(game) == "White to move (a person)"
    play_by_clicks(game, oracle, [square_name(oracle.legal_moves()[0])])


def test_the_end_gives_the_count_and_the_winner_and_new_game_starts_again(open_game):
    game = open_game()
    oracle = Board()
    play_by_clicks(game, oracle, WIPEOUT)
    assert oracle.count() == (13, 0) and oracle.is_game_over()
    assert turn(game) == "Game over: Black wins"
    assert game.count.cget("text") == "black 13, white 0"
    check_banner_hides_no_disc(game)
    game.menus["Game"].invoke("New game")
    oracle = Board()
    check_shown(game, oracle)
    assert not game.canvas.find_withtag("banner")
    play_by_clicks(game, oracle, ["d3"])


def test_the_engine_waits_its_pause_with_the_window_running(open_game):
    game = open_game(white=ENGINE, pause_ms=300)
    oracle = Board()
    click(game, parse_square("d3"))
    follow(oracle, game)
    started = time.monotonic()
    pump(game, seconds=0.15)
    assert game.engine_pending and len(game.board.move_stack) == 1
    game.menus["View"].invoke("Show legal moves")  # the window answers meanwhile
    check_shown(game, oracle)
    settle(game)
    assert time.monotonic() - started >= 0.25
    follow(oracle, game)
    check_shown(game, oracle)
    game.menus["View"].invoke("Show legal moves")
    check_shown(game, oracle)


def test_the_window_answers_while_the_engine_thinks_and_move_now_plays(open_game):
    game = open_game(white=ENGINE, depth=30)
    oracle = Board()
    click(game, parse_square("d3"))
    follow(oracle, game)
    pump(game, lambda: ", depth " in turn(game))
    thinking = turn(game)
    assert thinking.startswith("White (engine) thinking ")
    pump(game, lambda: turn(game) != thinking)  # the time and the depth go on
    game.menus["View"].invoke("Show legal moves")  # the window answers meanwhile
    check_shown(game, oracle)
    game.menus["View"].invoke("Show legal moves")
    pump(game, seconds=0.3)
    check_shown(game, oracle)
    screenshot("gui-thinking.png")
    assert game.engine_pending and len(game.board.move_stack) == 1
    game.root.focus_force()
    game.root.update()
    game.root.event_generate("<Control-m>")  # Move now
    pump(game, lambda: not game.engine_pending, timeout=2)
    oracle.push(game.board.move_stack[-1])  # a legal move
    check_shown(game, oracle)
    assert note(game).splitlines()[-1].startswith("White (engine) played ")


def test_undo_goes_back_to_before_the_persons_last_move(open_game):
    game = open_game(white=ENGINE)
    assert (game.undo(), note(game)) == (None, "Undo: no move of a person to take back")
    oracle = Board()
    play_by_clicks(game, oracle, ["d3"])
    after_first = str(oracle)
    second = square_name(oracle.legal_moves()[0])
    play_by_clicks(game, oracle, [second])
    assert len(oracle.move_stack) == 4
    game.menus["Game"].invoke("Undo")
    assert str(game.board) == after_first and game.board.turn == BLACK
    assert not game.engine_pending
    game.undo()
    check_shown(game, Board())
    # Undo in the engine's pause takes back the person's move it would answer.
    game.flow.pause = 10
    click(game, parse_square("d3"))
    assert game.engine_pending
    game.undo()
    assert not game.engine_pending
    check_shown(game, Board())


def test_undo_takes_back_a_pass_with_the_moves_around_it(open_game):
    game = open_game()
    oracle = Board()
    play_by_clicks(game, oracle, BLACK_MUST_PASS)
    game.undo()  # white's c1, and black's pass after it
    for _ in range(2):
        oracle.pop()
    check_shown(game, oracle)
    assert note(game) == "Took back c1"


def test_the_players_menu_hands_a_side_to_the_engine_and_back(open_game):
    game = open_game(pause_ms=10_000)
    oracle = Board()
    play_by_clicks(game, oracle, ["d3"])
    game.menus["Players"].invoke("White: the engine")
    assert game.engine_pending and turn(game) == "White (engine) thinking"
    game.menus["Players"].invoke("White: a person")
    assert not game.engine_pending
    game.menus["Players"].invoke("Engine: 0.1 s a move")
    assert note(game).splitlines()[-1] == "The engine plays at 0.1 s a move"
    game.flow.pause = 0
    game.menus["Players"].invoke("White: the engine")
    settle(game)
    reached = re.search(r", depth (\d+)$", note(game), re.M)
    assert reached, note(game)
    depth = int(reached[1])
    follow(oracle, game, depth)  # the best move of the depth it reached in its time
    check_shown(game, oracle)
    assert oracle.turn == BLACK


def test_both_sides_engine_play_a_seeded_game_to_the_end(open_game):
    game = open_game(black=ENGINE, white=ENGINE, seed=11)
    pump(game, lambda: game.board.is_game_over())
    oracle = Board()
    follow(oracle, game)  # every move among the best, every pass a real one
    check_shown(game, oracle)
    assert oracle.is_game_over()


def test_turned_discs_turn_over_in_steps(open_game):
    game = open_game(flip_ms=300)
    click(game, parse_square("d3"))  # turns d4 from white to black
    frames = []

    def look_at_d4():
        (item,) = game.canvas.find_withtag("disc&&at-d4")
        x0, _, x1, _ = game.canvas.coords(item)
        frames.append(("black" if "black" in game.canvas.gettags(item) else "white", x1 - x0))
        return not game.turning

    pump(game, look_at_d4)
    colours = [colour for colour, _ in frames]
    assert colours[-1] == "black" and "white" in colours
    assert colours == sorted(colours, reverse=True)  # white, then black for good
    whites = [width for colour, width in frames if colour == "white"]
    blacks = [width for colour, width in frames if colour == "black"]
    assert whites == sorted(whites, reverse=True) and blacks == sorted(blacks)  # narrows, widens
    full = blacks[-1]
    assert len([width for width in whites + blacks if width < 0.8 * full]) >= 3


def test_closing_the_window_by_menu_or_close_button(open_game):
    for close in ("menu", "button"):
        game = open_game()
        if close == "menu":
            game.menus["Game"].invoke("Quit")
        else:
            game.root.tk.call(game.root.protocol("WM_DELETE_WINDOW"))
        with pytest.raises(tk.TclError):
            game.root.winfo_exists()


class ClientMessage(ctypes.Structure):
    """Xlib's XClientMessageEvent, padded to the size of an XEvent."""

    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
        ("pad", ctypes.c_long * 12),
    ]


def press_close_button(window):
    """Sends the window the message a window manager sends when its close button is pressed."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.c_long,
        ctypes.POINTER(ClientMessage),
    ]
    xlib.XFlush.argtypes = xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(None)
    assert connection, "cannot open the display"
    message = ClientMessage(
        type=33,  # ClientMessage
        display=connection,
        window=window,
        message_type=xlib.XInternAtom(connection, b"WM_PROTOCOLS", False),
        format=32,
    )
    message.data[0] = xlib.XInternAtom(connection, b"WM_DELETE_WINDOW", False)
    message.data[1] = 0  # CurrentTime
    assert xlib.XSendEvent(connection, window, False, 0, ctypes.byref(message))
    xlib.XFlush(connection)
    xlib.XCloseDisplay(connection)


def window_of_kestomi():
    """The id of the window named kestomi (and the opening), once there is one."""
    found = subprocess.run(
        ["xdotool", "search", "--sync", "--name", "^kestomi(: .*)?$"],
        capture_output=True,
        text=True,
        timeout=20,
        env=X_TOOLS_ENV,
    )
    return int(found.stdout.split()[0])


def close_a_running_game(data, depth=3, close=lambda gui, window: press_close_button(window)):
    """Starts the window on an engine-against-engine game and closes it a few moves in."""
    command = [sys.executable, "-m", "kestomi.gui", "--black", "engine", "--white", "engine"]
    gui = subprocess.Popen(
        [*command, "--depth", str(depth), "--data", str(data)],
        preexec_fn=as_at_a_terminal,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        window = window_of_kestomi()
        time.sleep(2)  # a few engine moves, or a deep search well under way
        assert not data.exists()
        close(gui, window)
        _, errors = gui.communicate(timeout=60)
    finally:
        gui.kill()
    return gui.returncode, errors


def press_ctrl_q(gui, window):
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, env=X_TOOLS_ENV)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True, env=X_TOOLS_ENV)


@pytest.mark.parametrize(
    "close, status",
    [
        (press_ctrl_q, 0),
        (lambda gui, window: gui.send_signal(signal.SIGTERM), 128 + signal.SIGTERM),
        (
            lambda gui, window: gui.send_signal(signal.SIGHUP),
            128 + signal.SIGHUP,
        ),  # terminal closed
        (lambda gui, window: gui.send_signal(signal.SIGINT), 128 + signal.SIGINT),  # Ctrl-C
    ],
    ids=["ctrl+q", "SIGTERM", "SIGHUP", "SIGINT"],
)
def test_the_window_quits_during_a_deep_search_and_saves_a_whole_file(
    display, tmp_path, close, status
):
    data = tmp_path / "ai.bin"
    # A signal's end says that it saves, as a tool's does; the menu's needs no word.
    said = f"saving the AI data file {data}; Ctrl-C again to quit without saving it\n"
    assert close_a_running_game(data, depth=30, close=close) == (status, said if status else "")
    check = subprocess.run(
        [sys.executable, "-m", "kestomi.aidata", "check", str(data)],
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        capture_output=True,
        text=True,
    )
    assert check.returncode == 0, check.stdout + check.stderr


def test_the_data_file_is_written_when_the_window_is_closed(display, tmp_path, fresh_keys):
    data = tmp_path / "ai.bin"
    assert close_a_running_game(data) == (0, "")
    fresh_keys.table_clear()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the file loads whole
        _kestomi.init(str(data))
    assert fresh_keys.table_size() > 0  # with the engine's searches


def test_the_engine_saves_its_table_between_moves_when_due(display, tmp_path, fresh_keys):
    data = tmp_path / "ai.bin"
    with kestomi.Engine(data=data) as engine:
        root = tk.Tk()
        game = Game(root, engine, {BLACK: HUMAN, WHITE: ENGINE}, strengths(3, None), save_every=0)
        try:
            root.update()
            click(game, parse_square("d3"))
            pump(game, data.exists)  # written before the window closes
        finally:
            game.quit()
    fresh_keys.table_clear()
    _kestomi.init(str(data))
    assert fresh_keys.table_size() > 0


def test_a_failed_save_is_reported(display, tmp_path):
    data = tmp_path / "gone" / "ai.bin"
    data.parent.mkdir()

    def remove_the_directory_and_close(gui, window):
        data.parent.rmdir()
        press_close_button(window)

    status, errors = close_a_running_game(data, close=remove_the_directory_and_close)
    assert status == 1 and errors.startswith("could not save the AI data: ")
    assert str(data) in errors


def test_a_data_path_that_cannot_be_saved_is_refused_before_the_game(display, tmp_path):
    data = tmp_path / "missing" / "ai.bin"
    done = subprocess.run(
        [sys.executable, "-m", "kestomi.gui", "--data", str(data)],
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 1 and done.stderr.startswith("AI data file: ")
    assert str(data) in done.stderr and "its directory does not exist" in done.stderr


@pytest.mark.parametrize(
    "args, unset_display, status, message",
    [
        (["--depth", "0"], False, 2, "--depth must be from 1 to 60, got 0"),
        (["--time", "0"], False, 2, "--time must be a positive number of seconds, got 0.0"),
        (["--white", "robot"], False, 2, "argument --white: invalid choice: 'robot'"),
        ([], True, 1, "kestomi.gui: cannot open a window: "),
    ],
    ids=["depth 0", "time 0", "unknown side", "no display"],
)
def test_bad_options_and_no_display_get_a_message(args, unset_display, status, message):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    if unset_display:
        env.pop("DISPLAY", None)
    done = subprocess.run(
        [sys.executable, "-m", "kestomi.gui", *args], env=env, capture_output=True, text=True
    )
    assert done.returncode == status and message in done.stderr
    assert "Traceback" not in done.stderr
