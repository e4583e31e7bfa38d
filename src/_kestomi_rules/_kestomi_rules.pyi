# Types of the extension module _kestomi_rules, installed beside it for type
# checkers and editors. Positions are two 64-bit masks, black's discs and
# white's (bit y*8+x for the square in column x, row y), and the side to
# move, 1 black or 2 white. Every function refuses masks that share a square
# (ValueError naming them) and a bool where an int is meant, as a mask, a side,
# a depth or a thread count (TypeError naming the argument).

from collections.abc import Callable

import numpy
import numpy.typing

def init(path: str | bytes | bytearray, /) -> None:
    """Load AI data from file (or generate fresh if missing)

    Installs the position keys and the table entries stored in the file at
    `path` into this module's own keys and table (those of _kestomi are
    apart), on top of what the table holds. The table is bounded (see
    set_table_size): when the file holds more than fits, each bucket keeps
    the entries that took the most work (the deepest, an exact value before
    a bound at the same depth). Each entry keeps one best move, the first
    the file lists if it is a square of the board. A missing file starts
    afresh (new random keys, empty table) without a word; a file that exists
    but cannot be read as a whole starts afresh too and warns with
    RuntimeWarning. Releases the interpreter lock while it reads.

    Raises ValueError if `path` holds a NUL byte, TypeError if it is not a
    str, bytes or bytearray.
    """

def save(path: str | bytes | bytearray, /) -> None:
    """Save AI data to file

    Writes this module's position keys and every table entry to `path`,
    replacing the file atomically: on failure the old file, if any, stays as
    it was. The file holds what the table holds and no more: 1051 bytes and
    at most 33 a table entry (three entries take 64 bytes of the table), so
    a table of N bytes never writes more than 1051 + N * 99 / 64 bytes.
    Releases the interpreter lock while it writes.

    Raises OSError if the file cannot be written, OverflowError if the table
    holds more than 4294967295 entries (nothing is written then), ValueError
    if `path` holds a NUL byte, TypeError if it is not a str, bytes or
    bytearray.
    """

def set_table_size(bytes: int, /) -> None:
    """Size the table to `bytes` bytes, keeping the entries that fit

    The table is a fixed number of buckets of 3 entries, 64 bytes a bucket,
    as many as `bytes` holds (rounded down; 67108864 bytes, 64 MiB, until
    this is called). It takes its memory as the searches first touch it, and
    never grows: a search that finds a bucket full stores in place of its
    entry that took the least work, and a load that finds one full keeps the
    entries of the most. The entries of the table before that fit are kept,
    those of the most work first in each bucket. Releases the interpreter
    lock while it works.

    Raises ValueError for fewer than 64 bytes, MemoryError when the memory
    cannot be had (the table is then as it was), TypeError for a negative
    or non-int size.
    """

def table_size() -> int:
    """The table's size in bytes: its buckets, 64 bytes each."""

def search(
    black: int, white: int, player: int, depth: int, /, evaluation: str = "seed"
) -> tuple[list[int], float, bool]:
    """Search by the game's rules. Returns (best moves, value, exact)

    Searches the position of `black`'s and `white`'s discs (masks, bit
    y*8+x) with `player` (1 black, 2 white) to move, `depth` moves deep
    (at least 1), or to the end of every line for a negative `depth`. A
    side without a legal move passes and the line goes on; a pass does not
    count against the depth. A game that neither side can go on with is
    worth black's final margin, the empty squares counted for the winner,
    plus 100000 when black wins (minus it, and white's margin, when white
    wins; 0 for a draw); a line cut short by the depth ends in the static
    evaluation, for the side that can move: with `evaluation` "seed" the
    seed's (_kestomi's, bit for bit), with "learned" the learned one's
    estimate of the final disc margin in discs (see load_evaluation). Each
    evaluation's search keeps its table entries under keys of its own (the
    learned one's also apart for each set of weights), so that an entry of
    one never answers a search with another.

    Returns every move that reaches the best value (y*8+x, in the order
    searched; each one confirmed by a search of its own), the value from
    black's side, and whether it is exact: True when every line the value
    rests on reached the end of the game. The moves are empty when the
    side to move must pass or the game is over. Results are remembered in
    this module's table, which later calls reuse and that save() and init()
    keep across runs. Releases the interpreter lock while it searches; one
    search of this module runs at a time.

    Raises ValueError when the masks share a square, `player` is not 1 or
    2, `depth` is 0, or `evaluation` is neither "seed" nor "learned";
    RuntimeError for "learned" before load_evaluation; TypeError for a mask
    that is negative or wider than 64 bits, or arguments that do not
    convert.
    """

def search_value(
    black: int, white: int, player: int, depth: int, /, evaluation: str = "seed"
) -> tuple[float, bool]:
    """Search by the game's rules. Returns (value, exact)

    The value and exactness of search() without the search that confirms
    each best move. Raises as search() does.
    """

def solve(black: int, white: int, player: int, /, threads: int = 1) -> tuple[list[int], int, int]:
    """Solve the position exactly: (every best move, black's final disc margin, nodes)

    Searches every line to the end of the game by its rules: a side without
    a legal move passes, and the game ends when neither side can move, its
    value the final disc difference with the empty squares counted for the
    winner. Returns every move that reaches the best value (squares y*8+x,
    in the order searched; empty when the side to move must pass or the game
    is over), that value as black's final margin, and the positions searched.
    Uses `threads` threads on the one position, and a table of its own that
    no file keeps. Releases the interpreter lock while it works.

    Raises ValueError if the masks overlap, `player` is not 1 or 2, or
    `threads` is not 1 to 256; TypeError (or OverflowError) for a mask that
    is not a 64-bit unsigned int.
    """

# The Board's move rule; squares are (x, y) tuples, index y * 8 + x. Each
# raises ValueError when the masks share a square or `player` is not 1 or 2,
# and TypeError for a bool or a mask that is not a 64-bit unsigned int.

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

# The learned evaluation: patterns of squares whose weights were fitted to
# positions of tournament games, in discs (an estimate of the final margin,
# the empty squares counted for the winner). Its weights come from a weights
# file; the package ships one (kestomi.evaluation).

def load_evaluation(path: str | bytes | bytearray, /) -> None:
    """Load the learned evaluation's weights from a weights file

    Reads and checks the whole file at `path` (its magic, format version,
    the shape it was made for and its checksum) and installs its weights
    for every later call in the process. On any fault nothing changes.
    Releases the interpreter lock while it reads.

    Raises OSError (FileNotFoundError, ...) naming the file when it cannot
    be read; ValueError naming the file and the fault when it is no weights
    file, is truncated or damaged, or was made for another shape of the
    evaluation; ValueError for a NUL byte in `path`.
    """

def evaluation_loaded() -> bool:
    """Whether the learned evaluation has weights loaded"""

def evaluate(black: int, white: int, player: int, /) -> float:
    """The learned evaluation of a position: discs from black's side (estimate)

    The expected final disc margin of the position for black, the empty
    squares counted for the winner, from the loaded weights (a multiple of
    1/128 within -64 and 64). Raises RuntimeError when no weights are
    loaded; ValueError when the masks share a square or `player` is not 1
    or 2.
    """

def evaluation_features(
    own: numpy.typing.ArrayLike, opp: numpy.typing.ArrayLike, /
) -> numpy.typing.NDArray[numpy.uint32]:
    """Each position's feature indices, as the training reads them

    For arrays of the side to move's discs (`own`) and the other side's
    (`opp`), an array of shape (positions, features): each pattern
    instance's ternary index in its pattern's digit order (0 empty, 1
    `own`, 2 `opp`, the first square the lowest digit), in the order of
    evaluation_layout()["instances"], then each count feature's index.
    Raises ValueError for arrays of other shapes or positions whose masks
    share a square.
    """

def evaluate_many(
    own: numpy.typing.ArrayLike, opp: numpy.typing.ArrayLike, /, evaluation: str = "learned"
) -> numpy.typing.NDArray[numpy.float64]:
    """Each position's static value in discs for the side to move (`own`)

    With evaluation="learned" the learned evaluation for the side to move;
    with "seed" the seed's evaluation with `own` as black (in its own
    units), for benchmarks that set the two side by side. Raises as
    evaluation_features does, ValueError for another `evaluation`, and
    RuntimeError for "learned" without weights loaded.
    """

def evaluation_layout() -> dict[str, object]:
    """The learned evaluation's shape: patterns, instances, counts, buckets, file header

    Keys: version, magic and fingerprint (of the weights file this build
    reads), scale (values are in 1/scale discs), bucket_count and
    bucket_of_empties (each count of empty squares' phase), patterns (name,
    squares in digit order), instances (pattern index, squares in digit
    order), counts (name, table size), block_size (a bucket's weights).
    """

class KeysDiffer(ValueError):
    """A file's position keys are not those of the first file."""

class NotWhole(ValueError):
    """A file does not load whole; the message names it and says why."""

def merge_files(
    sources: list[str],
    out: str,
    max_file_size: int | None,
    unbounded_slack: int,
    /,
    before_replace: Callable[[], object] | None = None,
) -> int:
    """Merge AI data files into `out`: per key the deepest entry, within
    `max_file_size` bytes (None: no bound). Returns the entries written

    Of each key the entry of greatest depth, at equal depth an exact value
    over a bound, then the later record; with a bound, of those the deepest
    that fit (exact before bounds, then the earliest), copied as the files
    hold them, in the order of the files. The files are held open and read
    twice; between the readings only 24 bytes a candidate are held, cut down
    whenever they would fill twice the bound (without one, twice what was
    kept and `unbounded_slack` bytes). `out` is replaced whole, so it may be
    one of the sources. Releases the interpreter lock while it works, but
    looks at signals now and then: an exception of a signal's handler, or
    of `before_replace()` (called once the new file is written, before it
    replaces `out`), ends the merge with `out` as it was.

    Raises KeysDiffer or NotWhole naming the first file at fault, OSError
    for a file that cannot be opened or is no regular file, or for an `out`
    that cannot be written, ValueError for no sources or more than 65535,
    or a bound below the 1051-byte header.
    """
