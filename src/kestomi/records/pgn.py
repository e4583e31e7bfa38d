"""Games in PGN, the form in which players share the tournament archive:

    [Event "Australian National - 2005"]
    [Date "2005"]
    [Black "Vinar Matt"]
    [White "Lindholt Jonas"]
    [Result "32-32"]
    1. F5 D6
    2. C5 F4

Headers are `[Name "value"]` lines; the moves follow, numbered in pairs,
passes left out (or written `--` or `pass`, which are checked); a blank line
or the next header after the moves ends a game. `{...}` and `;` comments,
and a result after the last move, are skipped. The result counts black's
discs first, the empty squares of a finished game given to the winner.
"""

from __future__ import annotations

import os
import re
from collections.abc import Iterable, Iterator
from dataclasses import dataclass, field
from typing import BinaryIO, Final

from kestomi.game.board import Board
from kestomi.game.squares import SIDE_NAMES, parse_square, square_name
from kestomi.records.game import Game, archive_count, as_game, final_discs, moves_of, play
from kestomi.system.replace import replace_file

type PATH = str | os.PathLike[str]

TAG: Final = re.compile(r'\[\s*([A-Za-z0-9_]+)\s+"((?:[^"\\]|\\.)*)"\s*\]\s*')
TOKEN: Final = re.compile(
    r"""\s*(?:
      (?P<comment>\{[^}]*(?:\}|$)|;.*)
    | (?P<result>\d+-\d+|\*)(?=\s|$)
    | (?P<number>\d+)\.+
    | (?P<square>[A-Ha-h][1-8])
    | (?P<pass>--|pass|pa)(?=\s|$)
    | (?P<other>\S+)
    )""",
    re.VERBOSE | re.IGNORECASE,
)
RESULT: Final = re.compile(r"(\d+)-(\d+)")
THEORETICAL_TAG: Final = "TheoreticalScore"
NAMED_TAGS: Final = ("Event", "Date", "Black", "White", "Result", THEORETICAL_TAG)


def is_pgn(path: PATH) -> bool:
    return os.fspath(path).lower().endswith(".pgn")


@dataclass
class _Reading:
    """A game being read: its headers and the board of its moves so far."""

    name: str
    number: int
    tags: list[tuple[str, str]] = field(default_factory=list)
    tag_lines: dict[str, int] = field(default_factory=dict)
    board: Board = field(default_factory=Board)
    plies: int = 0
    error: str | None = None
    in_moves: bool = False  # the moves have begun
    closed: bool = False  # a blank line came after the headers
    in_comment: bool = False

    def fail(self, line: int, problem: str) -> None:
        if self.error is None:
            self.error = f"{self.name} line {line} (game {self.number}): {problem}"


def read_pgn(path: PATH) -> Iterator[Game]:
    name = os.fspath(path)
    with open(name, "rb") as stream:
        game: _Reading | None = None
        number = 0
        for line_number, raw in enumerate(stream, 1):
            line = _decoded(raw).strip()
            if not line:
                if game is not None:
                    if game.in_moves:
                        yield _finished(game)
                        number, game = number + 1, None
                    else:
                        game.closed = True
                continue
            if line.startswith("[") and not (game and game.in_comment):
                if game is not None and (game.in_moves or game.closed):
                    yield _finished(game)
                    number, game = number + 1, None
                if game is None:
                    game = _Reading(name, number)
                match = TAG.fullmatch(line)
                if match is None:
                    game.fail(line_number, f'a header is not [Name "value"]: {line!r}')
                else:
                    game.tags.append((match[1], _unescaped(match[2])))
                    game.tag_lines[match[1]] = line_number
                continue
            if game is None:
                game = _Reading(name, number)
            game.in_moves = True
            if game.error is None:
                _read_moves(game, line, line_number)
        if game is not None:
            yield _finished(game)


def _decoded(raw: bytes) -> str:
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:  # files of the archive's older tools are Latin-1
        return raw.decode("latin-1")


def _unescaped(value: str) -> str:
    return re.sub(r"\\(.)", r"\1", value)


def _read_moves(game: _Reading, line: str, line_number: int) -> None:
    position = 0
    if game.in_comment:
        end = line.find("}")
        if end < 0:
            return
        game.in_comment, position = False, end + 1
    for token in TOKEN.finditer(line, position):
        kind, text = token.lastgroup, token[token.lastgroup or 0]
        if kind == "comment":
            game.in_comment = text.startswith("{") and not text.endswith("}")
        elif kind == "square":
            game.plies += 1
            problem = play(game.board, parse_square(text), game.plies)
            if problem:
                game.fail(line_number, problem)
                return
        elif kind == "pass":
            if not game.board.must_pass():
                side = SIDE_NAMES[game.board.turn]
                game.fail(line_number, f"a pass after move {game.plies}, where {side} has a move")
                return
            game.board.push_pass()
        elif kind == "other":
            game.fail(line_number, f"{text!r} after move {game.plies} is not a move")
            return


def _finished(game: _Reading) -> Game:
    tags = dict(game.tags)
    black_discs = theoretical = None
    result = tags.get("Result")
    if result == "*":
        result = None
    if result is not None:
        black_discs = _result_discs(result)
        if black_discs is None:
            game.fail(
                game.tag_lines["Result"], f'the result "{result}" is not a count such as "34-30"'
            )
    if THEORETICAL_TAG in tags:
        text = tags[THEORETICAL_TAG]
        theoretical = int(text) if text.isdigit() and int(text) <= 64 else None
        if theoretical is None:
            game.fail(
                game.tag_lines[THEORETICAL_TAG],
                f'the theoretical score "{text}" is not a count 0 to 64',
            )
    return Game(
        game.number,
        moves_of(game.board),
        black_discs=black_discs,
        theoretical_score=theoretical,
        error=game.error,
        event=tags.get("Event"),
        date=tags.get("Date"),
        black_name=tags.get("Black"),
        white_name=tags.get("White"),
        result=result,
        tags=tuple((k, v) for k, v in game.tags if k not in NAMED_TAGS),
    )


def _result_discs(result: str) -> int | None:
    """Black's discs of a result "34-30", the empty squares given to the winner."""
    match = RESULT.fullmatch(result)
    if match is None or int(match[1]) + int(match[2]) > 64:
        return None
    return archive_count(int(match[1]), int(match[2]))


# ---- writing --------------------------------------------------------------------


def write_pgn(path: PATH, games: Iterable[Game | Board]) -> int:
    """Writes the games in the archive's PGN form and returns how many."""
    written = 0

    def write_games(stream: BinaryIO) -> None:
        nonlocal written
        for game in games:
            stream.write(pgn_text(as_game(game)).encode())
            written += 1

    replace_file(path, write_games)
    return written


def pgn_text(game: Game) -> str:
    result = game.result if game.result and RESULT.fullmatch(game.result) else None
    if result is None:
        discs = final_discs(game)
        result = "*" if discs is None else f"{discs}-{64 - discs}"
    named = [
        ("Event", game.event),
        ("Date", game.date),
        ("Black", game.black_name),
        ("White", game.white_name),
        ("Result", result),
        (THEORETICAL_TAG, None if game.theoretical_score is None else str(game.theoretical_score)),
    ]
    lines = [
        _tag_line(game, tag, value)
        for tag, value in [*named, *game.tags]
        if value is not None and tag
    ]
    names = [square_name(m).upper() for m in game.moves]
    lines += [f"{i // 2 + 1}. {' '.join(names[i : i + 2])}" for i in range(0, len(names), 2)]
    return "\n".join(lines) + "\n\n"


def _tag_line(game: Game, tag: str, value: str) -> str:
    if not re.fullmatch(r"[A-Za-z0-9_]+", tag) or "\n" in value or "\r" in value:
        raise ValueError(
            f"game {game.number}: the header {tag!r} = {value!r} cannot be written in PGN: "
            "names are letters, digits and _, values a single line"
        )
    escaped = value.replace("\\", "\\\\").replace('"', '\\"')
    return f'[{tag} "{escaped}"]'
