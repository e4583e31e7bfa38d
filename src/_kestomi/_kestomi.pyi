# Types of the extension module _kestomi, installed beside it for type
# checkers and editors. Boards are board[row][col] with 0 empty, 1 black,
# 2 white; squares are (col, row); values are seen from black's side.
from collections.abc import Sequence
from typing import TypedDict, type_check_only

@type_check_only
class SearchResult(TypedDict):
    """What minimax_moves returns (a plain dict at run time)."""

    moves: list[tuple[int, int]]
    """The moves found equal to the best value as the search went, as (col,
    row), in search order; after the first, a move may only be bounded by the
    best value (kestomi.Board.best_moves gives exactly the best moves)."""
    val: float
    """The best value for the side to move, seen from black (black maximises)."""

def init(path: str | bytes | bytearray, /) -> None:
    """Load AI data from file (or generate fresh if missing)

    Installs the position keys and the table entries stored in the file at
    `path`. A missing file starts afresh (new random keys, empty table)
    without a word; a file that exists but cannot be read as a whole starts
    afresh too and warns with RuntimeWarning.

    Raises ValueError if `path` holds a NUL byte, TypeError if it is not a
    str, bytes or bytearray.
    """

def save(path: str | bytes | bytearray, /) -> None:
    """Save AI data to file

    Writes the position keys and every table entry to `path`, replacing the
    file atomically: on failure the old file, if any, stays as it was.

    Raises OSError if the file cannot be written, OverflowError if the table
    holds more than 4294967295 entries (nothing is written then), ValueError
    if `path` holds a NUL byte, TypeError if it is not a str, bytes or
    bytearray.
    """

def minimax_moves(
    board: Sequence[Sequence[int]], player: int, depth: int, alpha: float, beta: float, /
) -> SearchResult:
    """Run minimax. Returns {"moves": [(col, row), ...], "val": score}

    Searches `board` (8 rows of 8 cells, board[row][col]; 0 empty, 1 black,
    2 white) `depth` plies deep with `player` (1 or 2) to move, within the
    window (`alpha`, `beta`); pass -math.inf and math.inf for a full search.
    Once init() has set the position keys, results are remembered in a
    process-wide table that later calls reuse and that save() and init()
    keep across runs.

    Raises ValueError for a board with fewer than 8 rows or a row of fewer
    than 8 cells, a cell other than 0, 1 or 2, or a player other than 1 or 2;
    TypeError for arguments that do not convert (a float cell, player or
    depth, a str board, an int beyond 32 bits, keyword arguments).
    """
