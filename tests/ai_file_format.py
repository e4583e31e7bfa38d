"""AI data files built byte by byte: the file tests and the fuzz seeds use them."""

import struct

E, L, U = ord("E"), ord("L"), ord("U")
BLACK_KEYS = [0x0101010101010101 * (i + 1) for i in range(64)]
WHITE_KEYS = [0x1000000000000001 * (i + 7) % 2**64 for i in range(64)]
KEYS = (BLACK_KEYS, WHITE_KEYS, 0xB1ACB1ACB1ACB1AC, 0x3417E3417E3417E0)


def header(count, keys=KEYS, magic=b"KSTMI\0", version=1):
    black, white, black_to_move, white_to_move = keys
    return (
        magic
        + bytes([version])
        + struct.pack("<64Q", *black)
        + struct.pack("<64Q", *white)
        + struct.pack("<QQI", black_to_move, white_to_move, count)
    )


def record(key, value, flag, depth, moves, count=None):
    n = len(moves) if count is None else count
    return struct.pack("<QdBiI", key, value, flag, depth, n) + b"".join(
        struct.pack("<ii", x, y) for x, y in moves
    )


def read_records(data):
    """{key: (value, flag, depth, moves)} of a whole AI data file; raises
    ValueError if the records do not fill the file exactly as counted."""
    if len(data) < 1051 or data[:7] != b"KSTMI\0\1":
        raise ValueError(f"no AI data file header in {len(data)} bytes")
    (count,) = struct.unpack_from("<I", data, 1047)
    records, at = {}, 1051
    for _ in range(count):
        if at + 25 > len(data):
            raise ValueError(f"file ends inside a record at byte {at}")
        key, value, flag, depth, n = struct.unpack_from("<QdBiI", data, at)
        if n > 64 or at + 25 + 8 * n > len(data):
            raise ValueError(f"record at byte {at} has {n} moves, cut short or above 64")
        squares = struct.unpack_from(f"<{2 * n}i", data, at + 25)
        records[key] = (value, flag, depth, list(zip(squares[::2], squares[1::2], strict=True)))
        at += 25 + 8 * n
    if at != len(data):
        raise ValueError(f"{len(data) - at} bytes after the last of {count} records")
    return records


GOOD = record(1, 1.0, E, 1, [(0, 0)]) + record(2, 2.0, E, 2, [])
# name: (file bytes, loads?, words the warning must hold)
CASES = {
    "sixth magic byte not zero": (header(2, magic=b"KSTMI!") + GOOD, True, None),
    "count smaller than records": (header(1) + GOOD + b"trailing", True, None),
    "move count 64": (header(1) + record(1, 1.0, E, 1, [(0, 0)] * 64), True, None),
    "odd flag and off-board squares": (header(1) + record(1, 1.0, 0, -5, [(-9, 99)]), True, None),
    "bad magic": (b"KSTMX\0" + header(0)[6:], False, "bad magic"),
    "version 0": (header(0, version=0), False, "unsupported version 0"),
    "version 2": (header(0, version=2), False, "unsupported version 2"),
    "shorter than the magic": (b"KST", False, "file ends inside the magic"),
    "empty file": (b"", False, "file ends inside the magic"),
    "cut inside the key tables": (header(0)[:600], False, "file ends inside the key tables"),
    "cut inside the count": (header(0)[:1049], False, "file ends inside the entry count"),
    "cut inside the third record": (
        header(3) + GOOD + record(3, 3.0, E, 3, [(1, 2)])[:-3],
        False,
        "file ends inside record 3",
    ),
    # One byte short: in a record's squares, and in a record without any.
    "last record one byte short": (
        header(3) + GOOD + record(3, 3.0, E, 3, [(1, 2)])[:-1],
        False,
        "file ends inside record 3",
    ),
    "last record without moves one byte short": (
        header(3) + GOOD + record(3, 3.0, E, 3, [])[:-1],
        False,
        "file ends inside record 3",
    ),
    "count larger than records": (header(3) + GOOD, False, "file ends inside record 3"),
    "move count 65": (
        header(1) + record(1, 1.0, E, 1, [(0, 0)] * 65),
        False,
        "move count 65 in record 1 is above 64",
    ),
    "move count 0xFFFFFFFF": (
        header(1) + record(1, 1.0, E, 1, [], count=2**32 - 1),
        False,
        "move count 4294967295 in record 1",
    ),
}
