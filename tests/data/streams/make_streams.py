#!/usr/bin/env python3
"""Writes the zlib streams that other producers made, for the streaming decompressor's tests.

Run from anywhere; the files land beside this script. Needs Python's zlib module and the pigz and
zopfli commands. The content is deterministic, so a rerun writes the same bytes for the same
producers. The streams are committed: the tests never run a producer themselves.

content.bin holds what every stream except zeros.zz decompresses to; zeros.zz holds
ZEROS_LENGTH zero bytes, more than one output buffer of the decompressor (131072 bytes)."""
import os
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir))
from fixture_data import Sequence, noise, text, writer  # noqa: E402

ZEROS_LENGTH = 300000
write = writer(__file__)


def content():
    """Text-like words, then bytes that do not compress, then a run of zeros: 36000 bytes, more
    than the 32 KiB window, so that pigz splits it and matches reach far back."""
    vocabulary = [b"alpha ", b"beta ", b"gamma ", b"delta ", b"inflate ", b"window ", b"\n",
                  b"4711 "]
    sequence = Sequence(20260101)
    return text(sequence, vocabulary, 28000) + noise(sequence, 5000) + bytes(3000)


def compressed(data, level=6, wbits=15, mem_level=8, strategy=zlib.Z_DEFAULT_STRATEGY, flushes=()):
    """One zlib stream of `data`, with a flush of the given mode after each (offset, mode)."""
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem_level, strategy)
    out = bytearray()
    at = 0
    for offset, mode in flushes:
        out += c.compress(data[at:offset])
        out += c.flush(mode)
        at = offset
    out += c.compress(data[at:])
    out += c.flush(zlib.Z_FINISH)
    return bytes(out)


def run(*command):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout


def main():
    data = content()
    write("content.bin", data)
    middle = len(data) // 2
    streams = {
        "python_level0.zz": compressed(data, level=0),
        "python_level1.zz": compressed(data, level=1),
        "python_level9.zz": compressed(data, level=9),
        "python_filtered.zz": compressed(data, strategy=zlib.Z_FILTERED),
        "python_huffman_only.zz": compressed(data, strategy=zlib.Z_HUFFMAN_ONLY),
        "python_rle.zz": compressed(data, strategy=zlib.Z_RLE),
        "python_fixed.zz": compressed(data, strategy=zlib.Z_FIXED),
        "python_window9.zz": compressed(data, wbits=9),
        "python_window12.zz": compressed(data, level=9, wbits=12),
        "python_memlevel1.zz": compressed(data, mem_level=1),
        "python_sync_flush.zz": compressed(data, flushes=[(middle, zlib.Z_SYNC_FLUSH)]),
        "python_full_flush.zz": compressed(data, flushes=[(middle, zlib.Z_FULL_FLUSH)]),
        "python_every_flush.zz": compressed(data, flushes=[
            (5000, zlib.Z_PARTIAL_FLUSH), (10000, zlib.Z_SYNC_FLUSH), (10000, zlib.Z_SYNC_FLUSH),
            (15000, zlib.Z_BLOCK), (20000, zlib.Z_FULL_FLUSH), (30000, zlib.Z_SYNC_FLUSH)]),
        "zeros.zz": compressed(bytes(ZEROS_LENGTH), level=9),
        "zopfli.zz": run("zopfli", "--zlib", "-c", os.path.join(HERE, "content.bin")),
        "pigz.zz": run("pigz", "-z", "-c", "-b", "32", os.path.join(HERE, "content.bin")),
        "pigz_independent.zz": run("pigz", "-z", "-c", "-i", "-b", "32",
                                   os.path.join(HERE, "content.bin")),
    }
    for name, stream in streams.items():
        expected = bytes(ZEROS_LENGTH) if name == "zeros.zz" else data
        if zlib.decompress(stream) != expected:
            raise SystemExit(name + " does not decompress to its content")
        write(name, stream)


if __name__ == "__main__":
    main()
