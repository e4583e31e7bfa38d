"""Games in PGN, the form in which players share the tournament archive:

    [Event "Australian National - 2005"]
    [Date "2005"]
    [Black "Vinar Matt"]
    [White "Lindholt Jonas"]
    [Result "32-32"]
    1. F5 D6
    2. C5 F4

Headers are `[Name "value"]` (several may share a line), each name once in a
game; the moves follow, numbered in pairs, passes left out (or written `--`,
`pass` or `pa`, which are checked). A move number, where there is one, is
checked against the moves before it (counted with or without the passes
written out); `5...` is read as `5.`. A blank line ends a game, and so does a
result after the moves (black's discs first, `34-30`, or `*`), which must
agree with the Result header; a header after the moves with neither between
them is a damaged game, since the archive's games never run together.
`{...}` comments (over several lines, but never past the blank line that
ends the game), `;` comments, `$1` annotations, `!` and `?` after a move and
lines beginning with `%` are skipped. Variations, `(...)`, are not read: the
archive's form has none, and a game with one is named as damaged. The
result counts black's discs first, the empty squares of a finished game
given to the winner.
"""

from __future__ import annotations

import os
import re
from collections.abc import Iterable, Iterator
from dataclasses import dataclass, field
from typing import BinaryIO, Final

from kestomi.game.board import Board
from kestomi.game.squares import COLUMNS, ROWS, SIDE_NAMES, parse_square, square_name
from kestomi.records.game import Game, archive_count, as_game, final_discs, moves_of, play, shown
from kestomi.system.regular import open_regular
from kestomi.system.replace import replace_file

type PATH = str | os.PathLike[str]

# One token of a line; every pattern takes what it reads once (possessive),
# so that a line costs its length however long a header or a run of text is.
TOKEN: Final = re.compile(
    r"""\s*+(?:
      (?P<tag>\[\s*+(?P<name>[A-Za-z0-9_]++)\s++"(?P<value>[^"\\]*+(?:\\.[^"\\]*+)*+)"\s*+\])
    | (?P<bad_tag>\[.*+)
    | (?P<comment>\{)
    | (?P<line_comment>;.*+)
    | (?P<variation>\()
    | (?P<result>\d++-\d++|\*)(?![^\s{;(])
    | (?P<number>\d++\.*+)
    | (?P<square>[A-Ha-h][1-8])[!?]{0,2}+
    | (?P<pass>--|pass|pa)(?![^\s{;($])
    | (?P<annotation>\$\d++)
    | (?P<other>[^\s{;(\[]++|\S)
    )""",
    re.VERBOSE | re.IGNORECASE | re.ASCII,
)
AFTER_DAMAGE: Final = re.compile(r"[^{\[;]*+")
RESULT: Final = re.compile(r"([0-9]{1,2})-([0-9]{1,2})")
THEORETICAL: Final = re.compile(r"[0-9]{1,2}")
SQUARES: Final = {
    name: parse_square(name) for c in COLUMNS for r in ROWS for name in (c + r, c.upper() + r)
}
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
    moves: int = 0  # squares played
    passes: int = 0  # passes written out
    error: str | None = None
    in_moves: bool = False  # the moves have begun
    closed: bool = False  # a blank line came after the headers
    comment_line: int | None = None  # where a { yet to be closed was opened
    ended: str | None = None  # the result after the moves
    ended_line: int = 0

    def fail(self, line: int, problem: str) -> None:
        if self.error is None:
            self.error = f"{self.name} line {line} (game {self.number}): {problem}"


def read_pgn(path: PATH) -> Iterator[Game]:
    name = os.fspath(path)
    with open_regular(name) as stream:
        reader = _Reader(name)
        for line_number, raw in enumerate(stream, 1):
            line = _decoded(raw).rstrip()
            if line_number == 1:
                line = line.removeprefix("\ufeff")  # the mark some editors begin a file with
            yield from reader.line(line, line_number)
        yield from reader.end()


class _Reader:
    """The games of a file, line by line: the one being read, and how many came before."""

    def __init__(self, name: str) -> None:
        self.name = name
        self.number = 0
        self.game: _Reading | None = None

    def finished(self) -> Iterator[Game]:
        if self.game is not None:
            yield _finished(self.game)
            self.number, self.game = self.number + 1, None

    def started(self) -> _Reading:
        if self.game is None:
            self.game = _Reading(self.name, self.number)
        return self.game

    def line(self, line: str, line_number: int) -> Iterator[Game]:
        game, position = self.game, 0
        if game is not None and game.comment_line is not None:
            if not line.strip():
                _unclosed(game, "the blank line that ends the game")
            elif (position := line.find("}") + 1) == 0:
                return  # the comment goes on
            else:
                game.comment_line = None
        if not line.strip():
            if game is not None and not game.in_moves:
                game.closed = True  # the headers are over; the moves are to come
            else:
                yield from self.finished()
            return
        if position == 0 and line.startswith("%"):  # an escape line, for other programs
            return
        while True:
            if game is not None and game.error is not None:
                # Past the damage only a comment or a header matters, and
                # whether the moves have begun: on to the next of them.
                skipped = AFTER_DAMAGE.match(line, position).end()  # type: ignore[union-attr]
                game.in_moves |= not line[position:skipped].isspace() and skipped > position
                position = skipped
            if not (token := TOKEN.match(line, position)):
                return
            position = token.end()
            if token.lastgroup == "tag" and game is not None and (game.in_moves or game.closed):
                if game.in_moves and game.ended is None:
                    game.fail(line_number, _run_together(token))
                yield from self.finished()
            game = self.started()
            if token.lastgroup == "comment":
                position = line.find("}", position) + 1
                if position == 0:
                    game.comment_line = line_number
                    return
            elif token.lastgroup != "line_comment":
                _read_token(game, token, line_number)

    def end(self) -> Iterator[Game]:
        if self.game is not None and self.game.comment_line is not None:
            _unclosed(self.game, "the end of the file")
        yield from self.finished()


def _decoded(raw: bytes) -> str:
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:  # files of the archive's older tools are Latin-1
        return raw.decode("latin-1")


def _unescaped(value: str) -> str:
    return re.sub(r"\\(.)", r"\1", value)


def _unclosed(game: _Reading, before: str) -> None:
    assert game.comment_line is not None
    game.fail(game.comment_line, f"the comment opened with {{ is not closed before {before}")
    game.comment_line = None


def _run_together(tag: re.Match[str]) -> str:
    return (
        f"the header [{tag['name']} ...] follows the moves with no result or blank line "
        "between them: a game cut short, or two run together"
    )


def _read_token(game: _Reading, token: re.Match[str], line: int) -> None:
    """Reads one token of a game's text (a header, a move, a number, a
    result) into `game`, naming the damage it finds."""
    kind = token.lastgroup
    if kind == "square" and game.ended is None:  # most tokens: first, and quickly
        game.in_moves = True
        if game.error is None:
            game.moves += 1
            problem = play(game.board, SQUARES[token["square"]], game.moves)
            if problem:
                game.fail(line, problem)
        return
    text = token[kind or 0]
    if kind == "tag":
        tag = token["name"]
        if tag in game.tag_lines:
            game.fail(
                line, f"the header {tag} is given twice (first on line {game.tag_lines[tag]})"
            )
        else:
            game.tags.append((tag, _unescaped(token["value"])))
            game.tag_lines[tag] = line
        return
    if kind == "bad_tag":
        game.fail(line, f'a header is not [Name "value"]: {shown(text)!r}')
        return
    game.in_moves = True
    if game.ended is not None and kind != "annotation":
        game.fail(
            line, f"{shown(text)!r} comes after the result {shown(game.ended)} that ends the moves"
        )
    elif game.error is not None:
        return  # the moves after the damage are not read
    elif kind == "pass":
        _pass(game, line)
    elif kind == "number":
        _check_number(game, text.rstrip("."), line)
    elif kind == "result":
        game.ended, game.ended_line = text, line
    elif kind == "variation":
        game.fail(
            line,
            f"a variation ( after move {game.moves}: the archive's form has none, "
            "and they are not read",
        )
    elif kind == "other":
        game.fail(line, f"{shown(text)!r} after move {game.moves} is not a move")


def _pass(game: _Reading, line: int) -> None:
    board = game.board
    if board.is_game_over():
        game.fail(line, f"a pass after move {game.moves}, after the end of the game")
    elif not board.must_pass():
        side = SIDE_NAMES[board.turn]
        game.fail(line, f"a pass after move {game.moves}, where {side} has a move")
    else:
        board.push_pass()
        game.passes += 1


def _check_number(game: _Reading, digits: str, line: int) -> None:
    """A move number numbers the pair of moves it comes before."""
    due = {game.moves // 2 + 1, (game.moves + game.passes) // 2 + 1}
    if len(digits) > 2 or int(digits) not in due:
        game.fail(
            line,
            f"the move number {shown(digits)}. comes after move {game.moves}, "
            f"where {min(due)}. is due",
        )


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
                game.tag_lines["Result"],
                f'the result "{shown(result)}" is not a count such as "34-30"',
            )
    if game.ended not in (None, "*"):
        ended = _result_discs(game.ended)
        if ended is None:
            game.fail(
                game.ended_line, f'the result {shown(game.ended)} is not a count such as "34-30"'
            )
        elif result is None:
            result, black_discs = game.ended, ended
        elif ended != black_discs:
            game.fail(
                game.ended_line,
                f'the result {game.ended} after the moves is not the header\'s "{shown(result)}"',
            )
    if THEORETICAL_TAG in tags:
        text = tags[THEORETICAL_TAG]
        theoretical = int(text) if THEORETICAL.fullmatch(text) and int(text) <= 64 else None
        if theoretical is None:
            game.fail(
                game.tag_lines[THEORETICAL_TAG],
                f'the theoretical score "{shown(text)}" is not a count 0 to 64',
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
