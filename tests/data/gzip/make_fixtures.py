#!/usr/bin/env python3
"""Writes the gzip files that other tools made, for the gzip file tests to read on every target.

Needs gzip and pigz on the PATH. Run from anywhere; the files land beside this script. Every file
holds the bytes of text.txt, split across members where the case needs it."""
import gzip
import io
import os
import struct
import subprocess
import tempfile
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from fixture_data import Sequence, text as words, writer  # noqa: E402

MTIME = 1234567890
write = writer(__file__)


def sample_text(size):
    vocabulary = [b"gzip ", b"member ", b"header ", b"trailer ", b"deflate ", b"seek ", b"\n",
                  b"4711 "]
    return words(Sequence(24680), vocabulary, size)


def tool(args, data, name):
    """Runs a compressor over a file called `name` holding `data`, so that it can store the name."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (MTIME, MTIME))
        return subprocess.run(args + [path], check=True, stdout=subprocess.PIPE).stdout


def python_gzip(data, mtime, name=""):
    buf = io.BytesIO()
    with gzip.GzipFile(filename=name, fileobj=buf, mode="wb", mtime=mtime) as g:
        g.write(data)
    return buf.getvalue()


def handmade(data):
    """Every optional header field: FEXTRA, FNAME, FCOMMENT and FHCRC, which zlib checks."""
    extra = b"KW" + struct.pack("<H", 6) + b"extra!"
    header = b"\x1f\x8b\x08" + bytes([0x04 | 0x08 | 0x10 | 0x02])
    header += struct.pack("<I", MTIME) + b"\x02\x03"
    header += struct.pack("<H", len(extra)) + extra
    header += b"stored-name.txt\x00" + b"a comment on the member\x00"
    header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    return header + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def main():
    text = sample_text(70000)
    write("text.txt", text)
    write("gzip9_named.gz", tool(["gzip", "-9", "-N", "-c"], text, "named.txt"))
    # Small blocks, so that the stream holds several independently flushed pieces.
    write("pigz_blocks.gz", tool(["pigz", "-6", "-b", "32", "-p", "4", "-c"], text, "pigz.txt"))
    write("python_mtime.gz", python_gzip(text, MTIME, "python.txt"))
    write("all_header_fields.gz", handmade(text))

    # Append mode starts a second member after the first one.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "appended.gz")
        with gzip.open(path, "wb") as g:
            g.write(text[:30000])
        with gzip.open(path, "ab") as g:
            g.write(text[30000:])
        with open(path, "rb") as f:
            write("append_member.gz", f.read())

    # Members from three tools, with an empty one in the middle.
    write("multi_member.gz",
          tool(["gzip", "-1", "-c"], text[:20000], "a.txt") + python_gzip(b"", 0) +
          tool(["pigz", "-9", "-c"], text[20000:], "b.txt"))

    # Bytes after the last member that begin no member: zeros as padding leaves them, and text.
    write("trailing_bytes.gz",
          tool(["gzip", "-6", "-n", "-c"], text, "t.txt") + b"\x00" * 16 + b"not a member")


if __name__ == "__main__":
    main()
