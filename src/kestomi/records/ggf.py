"""Games in GGF, the form engines and game servers write:

    (;GM[Othello]PC[NIOS]DT[2003.07.12_03:24:21.GMT]PB[one]PW[two]RE[+2]TI[5:00//2:00]
    TY[8]BO[8 -------- -------- -------- ---O*--- ---*O--- -------- -------- -------- *]
    B[f5]W[d6]B[c3//1.5]W[PA];)

A game is `(;` properties `;)`, a property a name in capitals and a value
in brackets (`\\]` and `\\\\` stand for `]` and `\\` in it). B[..] and W[..]
are the moves in order, a pass written PA or pass (in any case); a move
may go on with `/`, an evaluation and `/`, a time: `B[f5//1.23]` took 1.23
seconds. The times are kept, in seconds (`[[h:]m:]s` read too), a time that
is no count of seconds read as none; the evaluations are skipped. TI (or TB
and TW) is the clock, which with the times gives each move's time left
(`Game.time_left`, see `kestomi.records.clock`). DT is the date, as
`2003.07.12_03:24:21.GMT` or in seconds since 1970 (`Game.played`). BO is
the starting position, `*` black and `O` white, then the side to move; only
games from the usual start are read.
RE is black's margin, the empty squares of a finished game given to the
winner: `+4`, `-2.000`, `+64:r` (resigned), `:t` (out of time) or `:s` (a
score agreed), or `?`; a margin gives black's discs where it counts them
(neither a resignation's nor a time-out's, nor one with a komi's fraction).
An RE of another form, a margin beyond 64 or an odd one without a komi (KM)
is a damaged game. Games may share a line or span several; text between
them is skipped.
"""

from __future__ import annotations

import decimal
import io
import math
import os
import re
from collections.abc import Iterable, Iterator
from typing import BinaryIO, Final, TextIO

from kestomi.game.board import Board
from kestomi.game.squares import SIDE_NAMES, Square, parse_square, square_name
from kestomi.records.clock import seconds_of
from kestomi.records.game import Game, as_game, final_discs, moves_of, play, shown
from kestomi.system.regular import open_regular
from kestomi.system.replace import replace_file

type PATH = str | os.PathLike[str]

GAME_NAME: Final = "Othello"  # the value of GM that names this game in the format
START: Final = "-" * 27 + "O*" + "-" * 6 + "*O" + "-" * 27 + "*"
START_TEXT: Final = "8 " + " ".join(START[r : r + 8] for r in range(0, 64, 8)) + " *"
# The patterns take what they read once (possessive), so that reading a
# value costs its length.
VALUE: Final = r"[^\\\]]*+(?:\\.[^\\\]]*+)*+"
PROPERTY: Final = re.compile(r"\s*+([A-Z]++)\s*+\[(" + VALUE + r")\]", re.DOTALL)
GAME_END: Final = re.compile(r"\s*+;?\s*+\)")
# What a game cut by the end of the text read so far may look like.
UNFINISHED: Final = re.compile(r"\s*+(?:[A-Z]*+\s*+(?:\[" + VALUE + r"\\?)?|;\s*+)", re.DOTALL)
WORD: Final = re.compile(r"\s*+(\S{0,20})")
RESULT: Final = re.compile(r"([+-]?)([0-9]++)(?:\.([0-9]*+))?(?::([rts]))?|\?", re.ASCII)
# Nine digits a part at most: a time, never a count that overflows.
TIME: Final = re.compile(r"(?:[0-9]{1,9}:){0,2}+(?:[0-9]{1,9}(?:\.[0-9]{0,9})?|\.[0-9]{1,9})")
NAMED: Final = frozenset({"GM", "PC", "DT", "PB", "PW", "RE", "BO", "B", "W"})
READ: Final = 1 << 16


def is_ggf(path: PATH) -> bool:
    return os.fspath(path).lower().endswith(".ggf")


def read_ggf(path: PATH) -> Iterator[Game]:
    name = os.fspath(path)
    with io.TextIOWrapper(open_regular(name), encoding="utf-8", errors="replace") as stream:
        for number, (properties, problem) in enumerate(_game_texts(stream)):
            yield _game(number, properties, problem, f"{name} game {number}")


def _game_texts(stream: TextIO) -> Iterator[tuple[list[tuple[str, str]], str | None]]:
    """Each game's properties in order, with what is wrong with its text.

    The text is read a piece at a time; what was read whole goes, and a piece
    is at least as long as what is kept, so that a value longer than a piece
    is looked through a bounded number of times over all."""
    buffer, at_end = "", False
    start = 0  # where the next "(;" is looked for, or the game's next property starts
    in_game = False
    properties: list[tuple[str, str]] = []
    while True:
        if not in_game:
            found = buffer.find("(;", start)
            if found >= 0:
                in_game, start, properties = True, found + 2, []
                continue
            if at_end:
                return
            start = max(start, len(buffer) - 1)  # a "(" whose ";" is yet to come
        elif match := GAME_END.match(buffer, start):
            yield properties, None
            in_game, start = False, match.end()
            continue
        elif match := PROPERTY.match(buffer, start):
            properties.append((match[1], _unescaped(match[2])))
            start = match.end()
            continue
        elif at_end or not UNFINISHED.fullmatch(buffer, start):
            if at_end and UNFINISHED.fullmatch(buffer, start):
                problem = "cut short by the end of the file"
            else:
                text = WORD.match(buffer, start)[1]  # type: ignore[index]
                problem = f"{text!r} after {len(properties)} properties is not NAME[value]"
            yield properties, problem
            in_game = False
            continue
        more = stream.read(max(READ, len(buffer) - start))
        buffer, start, at_end = buffer[start:] + more, 0, not more


def _unescaped(value: str) -> str:
    return re.sub(r"\\(.)", r"\1", value)


def _game(number: int, properties: list[tuple[str, str]], problem: str | None, where: str) -> Game:
    values = dict(properties)
    board = Board()
    error = f"{where}: {problem}" if problem else None
    game_name = values.get("GM", GAME_NAME)
    if error is None and game_name.lower() != GAME_NAME.lower():
        error = f"{where}: GM[{shown(game_name)}] is another game"
    if error is None and "".join(values.get("BO", START_TEXT).split())[1:] != START:
        error = f"{where}: BO[{shown(values['BO'])}] is not the usual start; only games from it are read"
    times: list[float | None] = []
    if error is None:
        moves = [(k, v) for k, v in properties if k in ("B", "W")]
        error = _play_moves(board, moves, times, where)
        # A pass with no move after it (cut short, or before the damage) is
        # not in the game's board, nor its time in the game's times.
        stack = board.move_stack
        plies = len(stack)
        while plies and stack[plies - 1] is None:
            plies -= 1
        del times[plies:]
    result = values.get("RE")
    black_discs = None
    if result is not None:
        black_discs, problem = _result(result, "KM" in values)
        if problem and error is None:
            error = f"{where}: RE[{shown(result)}] {problem}"
    return Game(
        number,
        moves_of(board),
        black_discs=black_discs,
        error=error,
        event=values.get("PC"),
        date=values.get("DT"),
        black_name=values.get("PB"),
        white_name=values.get("PW"),
        result=result,
        tags=tuple((k, v) for k, v in properties if k not in NAMED),
        move_times=tuple(times) if any(t is not None for t in times) else (),
    )


def _result(text: str, komi: bool) -> tuple[int | None, str | None]:
    """Black's discs of a result, None where it gives none (unknown, a
    resignation or a time-out, a fraction), and what is wrong with it."""
    match = RESULT.fullmatch(text)
    if match is None:
        return None, "is not a result: black's margin, such as +4, -2.00 or +64:r, or ?"
    if text == "?":
        return None, None
    sign, whole, fraction, flag = match.groups()
    if len(whole) > 2 or int(whole) > 64:
        return None, "is a margin beyond the board's 64 discs"
    margin = -int(whole) if sign == "-" else int(whole)
    if fraction and fraction.strip("0") or flag in ("r", "t"):
        return None, None  # a komi's fraction, or an end that is not the count
    if margin % 2 and not komi:
        return None, "is an odd margin, which no count of the board gives without a komi"
    return (64 + margin) // 2 if margin % 2 == 0 else None, None


def _play_moves(
    board: Board, moves: list[tuple[str, str]], times: list[float | None], where: str
) -> str | None:
    """Plays `moves` on `board`, each one's time added to `times` once played;
    what is wrong with them, or None."""
    ply = 0
    for colour, value in moves:
        fields = value.split("/", 2)
        text = fields[0].strip()
        side = 1 if colour == "B" else 2
        if text.lower() in ("pa", "pass"):
            if board.turn != side or not board.must_pass():
                name = SIDE_NAMES[side]
                return (
                    f"{where}: {colour}[{shown(value)}] after move {ply}: {name} cannot pass there"
                )
            board.push_pass()
            times.append(_seconds(fields))
            continue
        ply += 1
        square = _square(text)
        if square is None:
            return f"{where}: move {ply} {colour}[{shown(value)}] is not a square"
        mover = 3 - board.turn if board.must_pass() else board.turn
        if mover != side and not board.is_game_over():
            return (
                f"{where}: move {ply} {colour}[{shown(value)}] is {SIDE_NAMES[side]}'s, "
                f"but {SIDE_NAMES[mover]} is to move"
            )
        passed = board.must_pass()  # a pass the record leaves out, played first
        problem = play(board, square, ply)
        if problem:
            return f"{where}: {problem}"
        times.extend([None, _seconds(fields)] if passed else [_seconds(fields)])
    return None


def _seconds(fields: list[str]) -> float | None:
    """The time of a move's fields (move, evaluation, time), or None."""
    text = fields[2].strip() if len(fields) > 2 else ""
    return seconds_of(text) if TIME.fullmatch(text) else None


def _square(text: str) -> Square | None:
    try:
        return parse_square(text)
    except ValueError:
        return None


# ---- writing --------------------------------------------------------------------


def write_ggf(path: PATH, games: Iterable[Game | Board]) -> int:
    """Writes the games in GGF, one a line, and returns how many."""
    written = 0

    def write_games(stream: BinaryIO) -> None:
        nonlocal written
        for game in games:
            stream.write(ggf_text(as_game(game)).encode() + b"\n")
            written += 1

    replace_file(path, write_games)
    return written


def ggf_text(game: Game) -> str:
    result = game.result if game.result and RESULT.fullmatch(game.result) else None
    if result is None and (discs := final_discs(game)) is not None:
        result = f"{2 * discs - 64:+d}"
    named = [
        ("GM", GAME_NAME),
        ("PC", game.event),
        ("DT", game.date),
        ("PB", game.black_name),
        ("PW", game.white_name),
        ("RE", result),
    ]
    head = [(k, v) for k, v in named if v is not None]
    for tag, value in game.tags:
        if not re.fullmatch(r"[A-Z]+", tag):
            raise ValueError(
                f"game {game.number}: the header {tag!r} cannot be written in GGF, "
                "whose property names are capital letters"
            )
        head.append((tag, value))
    head.append(("BO", START_TEXT))
    return "(;" + "".join(_property(k, v) for k, v in head) + _moves_text(game) + ";)"


def _moves_text(game: Game) -> str:
    board = Board()
    plies: list[tuple[str, str]] = []
    for move in game.moves:
        if board.must_pass():
            plies.append(("BW"[board.turn - 1], "PA"))
            board.push_pass()
        plies.append(("BW"[board.turn - 1], square_name(move)))
        board.push(move)
    times = game.move_times or (None,) * len(plies)
    if len(times) != len(plies):
        raise ValueError(
            f"game {game.number}: {len(times)} move times for its {len(plies)} moves "
            "(passes included)"
        )
    return "".join(
        _property(colour, move if seconds is None else f"{move}//{_seconds_text(seconds, game)}")
        for (colour, move), seconds in zip(plies, times, strict=True)
    )


def _seconds_text(seconds: float, game: Game) -> str:
    """`seconds` in decimals, as few as give it back: "1.23", "0.5", "12"."""
    if not (math.isfinite(seconds) and seconds >= 0):
        raise ValueError(f"game {game.number}: the move time {seconds!r} is not a count of seconds")
    text = format(decimal.Decimal(repr(float(seconds))), "f")
    return text.removesuffix(".0")


def _property(name: str, value: str) -> str:
    return f"{name}[{value.replace('\\', '\\\\').replace(']', '\\]')}]"
