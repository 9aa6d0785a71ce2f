"""What the fixture, seed and test scripts share: deterministic bytes, raw deflate data, and
writing a fixture beside its script.

The bytes come from one linear congruential sequence, the same on every Python, so that a script
run again writes the same fixtures."""
import os
import zlib


class Sequence:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state >> 16


def text(sequence, vocabulary, size):
    """`size` bytes of words drawn from `vocabulary`: text-like, so that it compresses."""
    out = bytearray()
    while len(out) < size:
        out += vocabulary[sequence.next() % len(vocabulary)]
    return bytes(out[:size])


def noise(sequence, size):
    """`size` bytes that do not compress."""
    return bytes(sequence.next() & 0xFF for _ in range(size))


def raw_deflate(data, level=6, bits=15):
    """`data` as raw deflate data, without zlib's or gzip's wrapping."""
    c = zlib.compressobj(level, zlib.DEFLATED, -bits)
    return c.compress(data) + c.flush()


def writer(script):
    """A function that writes a fixture into the folder of `script`."""
    folder = os.path.dirname(os.path.abspath(script))

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    return write
