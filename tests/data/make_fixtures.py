#!/usr/bin/env python3
"""Writes the peer-made streams the tests read. Run from anywhere; the files land beside it.

The data are deterministic, so running it again rewrites the same bytes for the same zlib."""
import gzip
import io
import zlib

from fixture_data import Sequence, text as words, writer

write = writer(__file__)


def sample_text(size):
    vocabulary = [b"alpha ", b"beta ", b"gamma ", b"delta ", b"zlib ", b"stream ", b"\n", b"0123 "]
    return words(Sequence(12345), vocabulary, size)


def main():
    text = sample_text(20000)
    write("text.bin", text)
    for level in (1, 6, 9):
        write("python_text_level%d.zz" % level, zlib.compress(text, level))
    c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, zdict=b"alpha beta gamma")
    write("python_dictionary.zz", c.compress(text) + c.flush())
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    write("python_raw_deflate.bin", c.compress(text) + c.flush())
    buf = io.BytesIO()
    with gzip.GzipFile(fileobj=buf, mode="wb", mtime=0) as g:
        g.write(text)
    write("python_gzip.gz", buf.getvalue())


if __name__ == "__main__":
    main()
