"""What `kestomi.Engine` and its worker processes say to each other.

Each request is a type that encodes itself as one JSON line and reads the
worker's reply to it; the worker decodes requests and encodes its replies
here too, so the wire form lives in this module alone. A board crosses as
its two masks and its side to move, the form the rules module searches; a
search's answer as the squares' indices (y * 8 + x), black's value and its
exactness, as the rules module gives them. Scores are built on the
engine's side, which shows them.

    ["search", BLACK, WHITE, TURN, DEPTH, MOVES, EVALUATION]
                                           -> ["found", SQUARES, VALUE, EXACT, SECONDS]
    ["solve", BLACK, WHITE, TURN, THREADS]       -> ["solved", SQUARES, DISCS, NODES, SECONDS]
    ["init", PATH, TABLE_BYTES]            -> ["loaded", STATUS, REASON]
    ["save", PATH]                         -> ["saved"]

A request that fails answers ["error", KIND, MESSAGE], and one that fails on
a file ["oserror", ERRNO, STRERROR, FILENAME].
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Any, Final, Literal, NamedTuple

type LoadStatus = Literal["loaded", "missing", "damaged"]
LOAD_STATUSES: Final = ("loaded", "missing", "damaged")


class ProtocolError(ValueError):
    """A line that is not a reply to the request it answers."""


class WorkerFailed(Exception):
    """The worker could not carry out a request (not a file's fault)."""

    def __init__(self, kind: str, message: str) -> None:
        super().__init__(f"{kind}: {message}")
        self.kind, self.message = kind, message


class Found(NamedTuple):
    """A search's answer: the best moves (none for a value alone), the value
    seen from black, whether every line it rests on reached the game's end,
    and the seconds the search took in the worker. Moves are squares'
    indices (y * 8 + x), as the rules module gives them."""

    moves: list[int]
    value: float
    exact: bool
    seconds: float


class Solved(NamedTuple):
    """An exact solve's answer: every best move (none when the side to move
    must pass or the game is over), black's final margin with the empty
    squares counted for the winner, the nodes searched and the seconds the
    solve took in the worker. Moves as in `Found`."""

    moves: list[int]
    discs: int
    nodes: int
    seconds: float


class Loaded(NamedTuple):
    """How the worker's load of a data file went."""

    status: LoadStatus  # "missing": started afresh, as a first run does
    reason: str | None  # why a damaged file did not load


class Saved(NamedTuple):
    pass


def _line(fields: list[Any]) -> bytes:
    return json.dumps(fields).encode() + b"\n"


@dataclass(frozen=True, slots=True)
class Search:
    """Search a position `depth` plies deep; for its value alone unless
    `moves`; its cut lines ending in `evaluation` ("learned" or "seed")."""

    black: int
    white: int
    turn: int
    depth: int
    moves: bool
    evaluation: str

    def encode(self) -> bytes:
        fields = [self.black, self.white, self.turn, self.depth, self.moves, self.evaluation]
        return _line(["search", *fields])

    def describe(self) -> str:
        return f"a search {self.depth} plies deep"

    def read(self, fields: list[Any]) -> Found:
        match fields:
            case ["found", list(moves), int() | float() as value, bool(exact), float(seconds)]:
                return Found(_squares(moves), float(value), exact, seconds)
        raise ProtocolError(fields)


@dataclass(frozen=True, slots=True)
class Solve:
    """Search every line of a position to the end of the game, on `threads`
    threads of the worker."""

    black: int
    white: int
    turn: int
    threads: int

    def encode(self) -> bytes:
        return _line(["solve", self.black, self.white, self.turn, self.threads])

    def describe(self) -> str:
        return f"an exact solve on {self.threads} thread{'' if self.threads == 1 else 's'}"

    def read(self, fields: list[Any]) -> Solved:
        match fields:
            case ["solved", list(moves), int(discs), int(nodes), float(seconds)]:
                return Solved(_squares(moves), discs, nodes, seconds)
        raise ProtocolError(fields)


@dataclass(frozen=True, slots=True)
class Init:
    """Load the data file at `path` on top of the worker's table; with
    `table_bytes`, the table sized to that first."""

    path: str
    table_bytes: int | None = None

    def encode(self) -> bytes:
        return _line(["init", self.path, self.table_bytes])

    def describe(self) -> str:
        return "to load its table"

    def read(self, fields: list[Any]) -> Loaded:
        match fields:
            case ["loaded", str(status), str() | None as reason] if status in LOAD_STATUSES:
                return Loaded(status, reason)  # type: ignore[arg-type]
        raise ProtocolError(fields)


@dataclass(frozen=True, slots=True)
class Save:
    """Write the worker's table to `path`; a `checkpoint` is the engine's own copy."""

    path: str
    checkpoint: bool = False

    def encode(self) -> bytes:
        return _line(["save", self.path])

    def describe(self) -> str:
        return "to write a checkpoint" if self.checkpoint else "to save its table"

    def read(self, fields: list[Any]) -> Saved:
        if fields == ["saved"]:
            return Saved()
        raise ProtocolError(fields)


type Request = Search | Solve | Init | Save
type Reply = Found | Solved | Loaded | Saved


def _squares(indices: list[Any]) -> list[int]:
    """The squares' indices a worker sent."""
    if not all(type(i) is int and 0 <= i < 64 for i in indices):
        raise ProtocolError(indices)
    return indices


def read_reply(request: Request, line: bytes) -> Reply:
    """The reply `line` gives to `request`. Raises OSError for a file the
    worker could not use, WorkerFailed for a request it could not carry out,
    and ProtocolError for anything else."""
    try:
        fields = json.loads(line)
    except ValueError:
        raise ProtocolError(line[:80]) from None
    match fields:
        case ["oserror", int() | None as number, str() | None as words, str() | None as name]:
            raise OSError(number, words, name)
        case ["error", str(kind), str(message)]:
            raise WorkerFailed(kind, message)
        case list():
            return request.read(fields)
    raise ProtocolError(fields)


# ---- the worker's side -----------------------------------------------------


def decode_request(line: bytes) -> Request:
    """The request a line of the engine carries; ValueError if none."""
    match json.loads(line):
        case ["search", int(black), int(white), int(turn), int(depth), bool(moves), str(used)]:
            return Search(black, white, turn, depth, moves, used)
        case ["solve", int(black), int(white), int(turn), int(threads)] if threads >= 1:
            return Solve(black, white, turn, threads)
        case ["init", str(path), int() | None as table_bytes]:
            return Init(path, table_bytes)
        case ["save", str(path)]:
            return Save(path)
        case other:
            raise ValueError(f"unknown request {other!r}")


def encode_reply(reply: Reply) -> bytes:
    match reply:
        case Found(moves, value, exact, seconds):
            return _line(["found", moves, value, exact, seconds])
        case Solved(moves, discs, nodes, seconds):
            return _line(["solved", moves, discs, nodes, seconds])
        case Loaded(status, reason):
            return _line(["loaded", status, reason])
        case Saved():
            return _line(["saved"])
    raise TypeError(f"not a reply: {reply!r}")


def encode_failure(error: BaseException) -> bytes:
    if isinstance(error, OSError):
        name = None if error.filename is None else str(error.filename)
        return _line(["oserror", error.errno, error.strerror, name])
    return _line(["error", type(error).__name__, str(error)])
