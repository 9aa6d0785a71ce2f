#!/usr/bin/env python3
"""Writes zlib streams that zlib's inflate rejects and that libdeflate's decompressor as released
decodes, with a valid Adler-32 of what it decodes: one or two of each kind of stream where the two
differ. Run from anywhere; the files land beside it, and each is checked against Python's zlib,
which must reject it with the message that names its kind.

The blocks are written bit by bit here, as RFC 1951 lays them out, since no compressor makes them."""
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


class Bits:
    """A DEFLATE bit stream: fields least significant bit first, Huffman codes most significant."""

    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, count):
        self.value |= value << self.count
        self.count += count

    def code(self, codes, symbol):
        code, length = codes[symbol]
        self.put(int(format(code, "0%db" % length)[::-1], 2), length)

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def canonical(lengths):
    """symbol -> (code, length) for the canonical Huffman code of RFC 1951 3.2.2."""
    codes, code = {}, 0
    for length in range(1, 16):
        for symbol, l in enumerate(lengths):
            if l == length:
                codes[symbol] = (code, length)
                code += 1
        code <<= 1
    return codes


FIXED_LITLEN = canonical([8] * 144 + [9] * 112 + [7] * 24 + [8] * 8)
FIXED_DISTANCE = canonical([5] * 32)
PRECODE_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]


def run_length(lengths):
    """The precode symbols (symbol, extra value, extra bits) of a list of codeword lengths."""
    out, i = [], 0
    while i < len(lengths):
        run = 1
        while i + run < len(lengths) and lengths[i + run] == lengths[i]:
            run += 1
        if lengths[i] == 0 and run >= 11:
            run = min(run, 138)
            out.append((18, run - 11, 7))
        elif lengths[i] == 0 and run >= 3:
            run = min(run, 10)
            out.append((17, run - 3, 3))
        else:
            run = 1
            out.append((lengths[i], 0, 0))
        i += run
    return out


def dynamic_header(bits, final, litlen, distance, precode_symbols=None):
    """A dynamic block's header for these codeword lengths; returns the two codes."""
    symbols = precode_symbols or run_length(litlen + distance)
    used = sorted({s for s, _, _ in symbols})
    # A complete precode over the symbols used: lengths 1, 2, ..., k-1, k-1.
    precode = [0] * 19
    for rank, s in enumerate(used):
        precode[s] = min(rank + 1, len(used) - 1) if len(used) > 1 else 1
    stored = 19
    while stored > 4 and precode[PRECODE_ORDER[stored - 1]] == 0:
        stored -= 1
    bits.put(final, 1)
    bits.put(2, 2)
    bits.put(len(litlen) - 257, 5)
    bits.put(len(distance) - 1, 5)
    bits.put(stored - 4, 4)
    for s in PRECODE_ORDER[:stored]:
        bits.put(precode[s], 3)
    precodes = canonical(precode)
    for s, extra, count in symbols:
        bits.code(precodes, s)
        bits.put(extra, count)
    return canonical(litlen), canonical(distance)


def zlib_stream(deflate, content):
    return b"\x78\x9c" + deflate + zlib.adler32(content).to_bytes(4, "big")


def fixed_symbol_286(symbol):
    """'a', then litlen symbol 286 or 287 of the static code, which libdeflate takes for length 258."""
    bits = Bits()
    bits.put(1, 1)
    bits.put(1, 2)
    bits.code(FIXED_LITLEN, ord("a"))
    bits.code(FIXED_LITLEN, symbol)
    bits.code(FIXED_DISTANCE, 0)
    bits.code(FIXED_LITLEN, 256)
    return zlib_stream(bits.bytes(), b"a" * 259)


def fixed_distance_30(symbol):
    """Enough output for offset 24577, then a match with offset symbol 30 or 31 of the static code."""
    bits = Bits()
    bits.put(1, 1)
    bits.put(1, 2)
    bits.code(FIXED_LITLEN, ord("a"))
    for _ in range(96):
        bits.code(FIXED_LITLEN, 285)
        bits.code(FIXED_DISTANCE, 0)
    bits.code(FIXED_LITLEN, 257)
    bits.code(FIXED_DISTANCE, symbol)
    bits.put(0, 13)
    bits.code(FIXED_LITLEN, 256)
    return zlib_stream(bits.bytes(), b"a" * (1 + 96 * 258 + 3))


def too_many_lengths(litlen_count, distance_count):
    """A dynamic header that announces more litlen or distance codeword lengths than zlib allows."""
    litlen = [0] * litlen_count
    litlen[ord("a")] = litlen[256] = 1
    bits = Bits()
    codes, _ = dynamic_header(bits, 1, litlen, [0] * distance_count)
    bits.code(codes, ord("a"))
    bits.code(codes, 256)
    return zlib_stream(bits.bytes(), b"a")


def unused_litlen_codeword():
    """'a' in a static block, then a dynamic block whose one litlen codeword (end of block) is
    sent as 1, the pattern the code leaves unused."""
    bits = Bits()
    bits.put(0, 1)
    bits.put(1, 2)
    bits.code(FIXED_LITLEN, ord("a"))
    bits.code(FIXED_LITLEN, 256)
    litlen = [0] * 257
    litlen[256] = 1
    dynamic_header(bits, 1, litlen, [0])
    bits.put(1, 1)
    return zlib_stream(bits.bytes(), b"a")


def match_code(distance_lengths, distance_bits):
    """'a', a match of length 3, the end: the distance sent as the given bits."""
    litlen = [0] * 258
    litlen[ord("a")], litlen[256], litlen[257] = 1, 2, 2
    bits = Bits()
    codes, _ = dynamic_header(bits, 1, litlen, distance_lengths)
    bits.code(codes, ord("a"))
    bits.code(codes, 257)
    bits.put(distance_bits, 1)
    bits.code(codes, 256)
    return zlib_stream(bits.bytes(), b"aaaa")


def repeat_past_the_end():
    """Codeword lengths whose last repeat (three zeros) runs two past the 258 announced."""
    litlen = [0] * 257
    litlen[ord("a")] = litlen[256] = 1
    symbols = run_length(litlen)
    symbols.append((17, 0, 3))
    bits = Bits()
    codes, _ = dynamic_header(bits, 1, litlen, [0], symbols)
    bits.code(codes, ord("a"))
    bits.code(codes, 256)
    return zlib_stream(bits.bytes(), b"a")


def bit_flip_of_zeros():
    """zlib.compress(bytes(1000), 6) with one bit flipped: a symbol 286 where the match was."""
    stream = bytearray(zlib.compress(bytes(1000), 6))
    assert stream.hex() == "789c63601805a360140c77000003e80001", stream.hex()
    stream[5] ^= 0x02
    return bytes(stream)


# name -> (stream, the start of zlib's message)
STREAMS = {
    "fixed_litlen_286": (fixed_symbol_286(286), "invalid literal/length code"),
    "fixed_litlen_287": (fixed_symbol_286(287), "invalid literal/length code"),
    "fixed_litlen_286_bit_flip": (bit_flip_of_zeros(), "invalid literal/length code"),
    "fixed_distance_30": (fixed_distance_30(30), "invalid distance code"),
    "fixed_distance_31": (fixed_distance_30(31), "invalid distance code"),
    "dynamic_287_litlen_lengths": (too_many_lengths(287, 1), "too many length or distance symbols"),
    "dynamic_288_litlen_lengths": (too_many_lengths(288, 1), "too many length or distance symbols"),
    "dynamic_31_distance_lengths": (too_many_lengths(257, 31), "too many length or distance symbols"),
    "dynamic_32_distance_lengths": (too_many_lengths(257, 32), "too many length or distance symbols"),
    "unused_litlen_codeword": (unused_litlen_codeword(), "invalid literal/length code"),
    "unused_distance_codeword": (match_code([1], 1), "invalid distance code"),
    "empty_distance_code_used": (match_code([0], 0), "invalid distance code"),
    "repeat_past_the_lengths": (repeat_past_the_end(), "invalid bit length repeat"),
}


def main():
    for name, (stream, message) in STREAMS.items():
        try:
            zlib.decompress(stream)
            raise SystemExit("%s: zlib accepts it" % name)
        except zlib.error as e:
            if message not in str(e):
                raise SystemExit("%s: zlib says %s" % (name, e))
        with open(os.path.join(HERE, name + ".zz"), "wb") as f:
            f.write(stream)


if __name__ == "__main__":
    main()
