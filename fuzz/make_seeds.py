"""Writes the seed corpus for ai_file_fuzz into DIR.

   python3 fuzz/make_seeds.py DIR

The seeds are small valid files and the crafted files of the file tests, one
file each, named by the SHA-1 of their bytes as libFuzzer names its own.
"""

import hashlib
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from ai_file_format import CASES, E, L, U, header, record  # noqa: E402

VALID = [
    header(0),
    header(1, keys=([0] * 64, [0] * 64, 0, 0)) + record(0, 0.0, E, 0, []),
    header(4)
    + record(1, math.nan, E, 3, [(2, 3)])
    + record(2, math.inf, L, -7, [(-1, 100), (2**31 - 1, -(2**31))])
    + record(3, -math.inf, ord("?"), 2**31 - 1, [])
    + record(2**64 - 1, -0.0, U, -(2**31), [(x % 8, x // 8) for x in range(64)]),
    header(2) + record(5, 1.0, E, 1, [(1, 1)]) + record(5, 3.0, U, 3, [(2, 2), (3, 3)]),
]


def main(directory):
    os.makedirs(directory, exist_ok=True)
    for data in VALID + [case[0] for case in CASES.values()]:
        with open(os.path.join(directory, hashlib.sha1(data).hexdigest()), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
