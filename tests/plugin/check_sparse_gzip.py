#!/usr/bin/env python3
"""Checks that a gzip file holds the content a layout describes, as Python's gzip reads it: every
member's CRC-32 and length checked by the module, the joined content compared piece by piece
with the layout's zeros and bytes, in pieces, so that contents of many gigabytes take little
memory. Removes the file when it passes.

usage: check_sparse_gzip.py LAYOUT FILE.gz

LAYOUT (written by tests/support/sparse_content.cpp): the content's length on the first line,
then one line per piece that is not zeros, its offset and its bytes in hexadecimal, in order.
"""

import gzip
import os
import sys

PIECE = 16 << 20


def main():
    layout, path = sys.argv[1:3]
    with open(layout) as f:
        length = int(f.readline())
        pieces = [(int(offset), bytes.fromhex(data))
                  for offset, data in (line.split() for line in f if line.strip())]
    zeros = bytes(PIECE)
    at = 0
    with gzip.open(path, "rb") as f:
        while True:
            got = f.read(PIECE)
            if not got:
                break
            expected = bytearray(zeros[:len(got)])
            for offset, data in pieces:
                lo, hi = max(offset, at), min(offset + len(data), at + len(got))
                if lo < hi:
                    expected[lo - at:hi - at] = data[lo - offset:hi - offset]
            if got != expected:
                first = next(i for i in range(len(got)) if got[i] != expected[i])
                sys.exit(f"{path}: byte {at + first} is {got[first]}, "
                         f"expected {expected[first]}")
            at += len(got)
    if at != length:
        sys.exit(f"{path}: {at} bytes, expected {length}")
    os.remove(path)
    print(f"{path}: {length} bytes as described")


if __name__ == "__main__":
    main()
