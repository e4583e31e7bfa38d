# Types of the extension module _kestomi_rules, installed beside it for type
# checkers and editors. Positions are two 64-bit masks, black's discs and
# white's (bit y*8+x for the square in column x, row y), and the side to
# move, 1 black or 2 white.

def init(path: str | bytes | bytearray, /) -> None:
    """Load AI data from file (or generate fresh if missing)

    Installs the position keys and the table entries stored in the file at
    `path` into this module's own keys and table (those of _kestomi are
    apart). A missing file starts afresh (new random keys, empty table)
    without a word; a file that exists but cannot be read as a whole starts
    afresh too and warns with RuntimeWarning. Releases the interpreter lock
    while it reads.

    Raises ValueError if `path` holds a NUL byte, TypeError if it is not a
    str, bytes or bytearray.
    """

def save(path: str | bytes | bytearray, /) -> None:
    """Save AI data to file

    Writes this module's position keys and every table entry to `path`,
    replacing the file atomically: on failure the old file, if any, stays as
    it was. Releases the interpreter lock while it writes.

    Raises OSError if the file cannot be written, OverflowError if the table
    holds more than 4294967295 entries (nothing is written then), ValueError
    if `path` holds a NUL byte, TypeError if it is not a str, bytes or
    bytearray.
    """

# The Board's move rule; squares are (x, y) tuples, index y * 8 + x.

def legal_squares(black: int, white: int, player: int, /) -> list[tuple[int, int]]:
    """The squares (x, y) where `player` can move, in row-major order."""

def is_legal(black: int, white: int, player: int, move: object, /) -> bool:
    """Whether `move`, a square (x, y), is a legal move for `player`."""

def play(
    black: int, white: int, player: int, move: object, /
) -> tuple[int, int, int, int, list[tuple[int, int]]] | None:
    """The position after `player` plays `move`, a square (x, y): (black, white, the
    square's index y * 8 + x, the turned discs' mask, the turned squares direction
    by direction from east, clockwise, outward along each line); None when `move`
    is not a square (a tuple or list of two ints) or not a legal move."""

def must_pass(black: int, white: int, player: int, /) -> bool:
    """Whether `player` has no legal move while the other side has one."""

def is_game_over(black: int, white: int, /) -> bool:
    """Whether neither side can move."""

def replay_record(codes: bytes, /) -> tuple[tuple[int, int], ...] | None:
    """The moves of a database record from the start, as squares (x, y), passes
    left out: `codes` are 10 * row + column from 1 (f5 is 56), 0 after the last
    move. None when a code is no square, a move is not legal, or a move
    follows a 0."""
