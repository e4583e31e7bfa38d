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
