"""The AI data file read as a stream: its header and its records one by one.

The file is a 1051-byte header (magic, version, the position keys, the entry
count) and then the counted records, each a 25-byte head (key, value, flag,
depth, move count) and 8 bytes per move. A file loads whole when the header
and every counted record are there; the reasons it does not are worded as
`_kestomi.init` words them in its warning.
"""

import struct
from collections.abc import Iterator
from typing import BinaryIO, Final

MAGIC_AND_VERSION: Final = b"KSTMI\0\1"
KEYS_END: Final = 1047  # the header up to the entry count
HEADER_SIZE: Final = 1051
RECORD_HEAD: Final = struct.Struct("<QdBiI")
COUNT: Final = struct.Struct("<I")
MAX_RECORD_MOVES: Final = 64
FLAG_NAMES: Final = {ord("E"): "exact", ord("L"): "lower bound", ord("U"): "upper bound"}
CHUNK: Final = 1 << 20


class Damaged(Exception):
    """The file does not load whole; the message says why."""


def read_header(stream: BinaryIO) -> tuple[bytes, int]:
    """The header up to the entry count (magic, version, keys), and the count."""
    head = stream.read(KEYS_END)
    if len(head) < 6:
        raise Damaged("file ends inside the magic")
    if head[:5] != b"KSTMI":  # the sixth byte is not examined
        raise Damaged("bad magic")
    if len(head) < 7:
        raise Damaged("file ends inside the version")
    if head[6] != 1:
        raise Damaged(f"unsupported version {head[6]}")
    if len(head) < KEYS_END:
        raise Damaged("file ends inside the key tables")
    count = stream.read(COUNT.size)
    if len(count) < COUNT.size:
        raise Damaged("file ends inside the entry count")
    return head, COUNT.unpack(count)[0]


type Head = tuple[int, float, int, int, int]
"""A record's head: key, value, flag, depth, move count."""
FLAG: Final = 2
DEPTH: Final = 3
MOVES: Final = 4


def record_runs(stream: BinaryIO, count: int) -> Iterator[tuple[bytes, list[Head]]]:
    """The `count` records after the header, a run of whole records at a time:
    the bytes that start with the run and the heads of its records. A record
    is 25 + 8 * moves bytes long. Raises Damaged where a record is cut short
    or has too many moves, once the whole records before it have been given."""
    unpack_head = RECORD_HEAD.unpack_from
    head_size = RECORD_HEAD.size
    buffer, number = b"", 0
    while number < count:
        more = stream.read(CHUNK)
        buffer += more
        at, end, left = 0, len(buffer), count - number
        heads: list[Head] = []
        append = heads.append
        too_many = 0
        while len(heads) < left and at + head_size <= end:
            head = unpack_head(buffer, at)
            if head[MOVES] > MAX_RECORD_MOVES:
                too_many = head[MOVES]
                break
            size = head_size + 8 * head[MOVES]
            if at + size > end:
                break
            append(head)
            at += size
        if heads:
            yield buffer, heads
        number += len(heads)
        if too_many:
            raise Damaged(
                f"move count {too_many} in record {number + 1} is above {MAX_RECORD_MOVES}"
            )
        if not more and number < count:
            raise Damaged(f"file ends inside record {number + 1}")
        buffer = buffer[at:]


def read_whole(stream: BinaryIO) -> tuple[bytes, int]:
    """The header's bytes and entry count of a file that the engine loads
    whole; raises Damaged where it would not."""
    header, count = read_header(stream)
    for _ in record_runs(stream, count):
        pass
    return header, count


DEFAULT_MAX_FILE_SIZE: Final = 64 * 1024 * 1024
"""The size an AI data file is kept within unless the user says otherwise.

64 MB holds about two million entries, which a worker loads in a fraction of
a second; a table search engines keep for a game is 16 to 64 MB by default,
and the entries kept are the deepest, which save the most search."""


def check_max_file_size(caller: str, max_file_size: int | None) -> int | None:
    """`max_file_size` as given, once it is None or a size a file can have."""
    if max_file_size is None:
        return None
    if not isinstance(max_file_size, int) or isinstance(max_file_size, bool):
        raise TypeError(
            f"{caller}: max_file_size must be an int of bytes or None, "
            f"got {type(max_file_size).__name__}"
        )
    if max_file_size < HEADER_SIZE:
        raise ValueError(
            f"{caller}: max_file_size must be at least {HEADER_SIZE} bytes (the file's "
            f"header), got {max_file_size}"
        )
    return max_file_size
