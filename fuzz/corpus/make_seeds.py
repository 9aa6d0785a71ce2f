#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target, beside this script, from streams and files made by
zlib (through Python's zlib module), Python's gzip module, gzip and pigz. Run it again to rewrite
them; it needs gzip and pigz on the PATH.

Every seed is the target's own input format: the leading bytes are the target's parameters (see
the comment at the top of each fuzz_*.cpp), the rest real data."""
import gzip
import io
import os
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "data"))
import fixture_data  # noqa: E402
from fixture_data import raw_deflate  # noqa: E402


def text(size, seed=7):
    words = [b"alpha ", b"beta ", b"zlib ", b"stream ", b"\n", b"0123 ", b"gzip ", b"host "]
    return fixture_data.text(fixture_data.Sequence(seed), words, size)


def tool(args, data):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def u16(v):
    return struct.pack("<H", v)


def i32(v):
    return struct.pack("<i", v)


# A full 32-bit value through FuzzInput::AnyInteger: selector 7, then the four bytes.
def any_int(v):
    return b"\x07" + i32(v)


def zlib_streams(data):
    window9 = zlib.compressobj(6, zlib.DEFLATED, 9)
    dictionary = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, zdict=b"alpha beta")
    return {
        "python_level1": zlib.compress(data, 1),
        "python_level9": zlib.compress(data, 9),
        "python_empty": zlib.compress(b""),
        "pigz_zlib": tool(["pigz", "-z", "-c", "-9"], data),
        "python_dictionary": dictionary.compress(data) + dictionary.flush(),
        "python_window9": window9.compress(data) + window9.flush(),
        "python_corrupt_trailer": zlib.compress(data)[:-1] + b"\x00",
        "python_truncated": zlib.compress(data)[: len(zlib.compress(data)) // 2],
        "gzip_not_zlib": tool(["gzip", "-c", "-n"], data),
        "raw_deflate_not_zlib": raw_deflate(data),
    }


def gzip_files(data):
    buf = io.BytesIO()
    with gzip.GzipFile(fileobj=buf, mode="wb", mtime=0, filename="named.txt") as g:
        g.write(data)
    python = buf.getvalue()
    gz = tool(["gzip", "-c", "-n", "-9"], data)
    return {
        "gzip9": gz,
        "pigz": tool(["pigz", "-c", "-n", "-b", "32"], data),
        "python_named": python,
        "multi_member": gz + tool(["gzip", "-c", "-n", "-1"], data[:300]),
        "trailing_bytes": gz + b"garbage",
        "truncated": gz[: len(gz) // 2],
        "plain_bytes": data[:200],
    }


def main():
    data = text(2000)
    streams = zlib_streams(data)
    files = gzip_files(data)

    # one_shot: odd selector and `size` then a stream; even selector and a level then data.
    for name, stream in streams.items():
        write("one_shot", "inflate_" + name, b"\x01" + i32(len(data)) + stream)
    write("one_shot", "inflate_size_too_small", b"\x01" + i32(len(data) - 1025) + streams["python_level9"])
    write("one_shot", "inflate_size_negative", b"\x01" + i32(-1024) + streams["python_level1"])
    # Streams that zlib rejects and libdeflate as released decodes, one of every kind.
    rejects = os.path.join(HERE, "..", "..", "tests", "data", "zlib_rejects")
    for name in sorted(os.listdir(rejects)):
        if name.endswith(".zz"):
            with open(os.path.join(rejects, name), "rb") as f:
                write("one_shot", "zlib_rejects_" + name[:-3], b"\x01" + i32(30000) + f.read())

    # checksums: start, offset, length, class, data; Adler-32 starts with a half at or above
    # 65521, at the lengths where libdeflate takes over and past its inner loops, and where the
    # wide loops take over and leave a tail.
    for start, offset, length, size in ((0xFFF1FFF1, 0, 1, 1), (0xFFFFFFFF, 0, 0, 2),
                                        (0x0000FFF1, 3, 80, 100), (0xFFF0FFF0, 1, 5553, 6000),
                                        (1, 7, 16, 64), (0x80000000, 0, 4096, 4100),
                                        (0xFFFFFFFF, 5, 575, 700), (0x12345678, 1, 1023, 1100)):
        write("checksums", "start_%08x_%d_of_%d" % (start, length, size),
              struct.pack("<IHH", start, offset, length) + bytes([size % 3]) + text(size))
    for level in (0, 1, 6, 9, 10):
        write("one_shot", "deflate_level%d" % level, b"\x00" + bytes([level + 1]) + data[:500])
    write("one_shot", "deflate_level_minus_two", b"\x00" + b"\xff" + any_int(-2) + data[:100])
    write("one_shot", "deflate_nil", b"\x0e" + b"\x07" + data[:10])

    # inflate_stream: flags (drain policy, piece count, compress-first), piece sizes, data.
    for name, stream in streams.items():
        write("inflate_stream", name, bytes([0x01 | (1 << 1)]) + u16(99) + u16(0) + stream)
    write("inflate_stream", "one_byte_pieces", b"\x00" + u16(0) + streams["pigz_zlib"])
    write("inflate_stream", "overflow_output", bytes([0x10 | (7 << 5)]) + u16(65535) + data[:600])

    # compress_calls: feed kind, feed length, feed, then op codes with their arguments.
    feed = data[:1500]
    use = (b"\x00" + bytes([7]) +          # InitZip(6)
           b"\x01\x04" + u16(999) +         # SetInput(1000 bytes)
           b"\x02\x03" +                    # ProcessZip, GetOutput
           b"\x01\x05\x80" +                # SetInput(129 bytes)
           b"\x0b\x04\x03\x05")             # ProcessZip+GetOutput, EndZip, GetOutput, Close
    write("compress_calls", "use", b"\x00" + u16(len(feed)) + feed + use)
    edges = (b"\x01\x00" + b"\x01\x01" + b"\x00" + bytes([200]) + any_int(10) +
             b"\x02\x04" + b"\x00\x00" + b"\x01\x02" + b"\x01\x03" + b"\x02\x02\x02\x03" +
             b"\x06" + any_int(-1) + b"\x08" + any_int(0x7FFFFFFF) + b"\x04\x04\x03" +
             b"\x09\x03abc\x03" + b"\x05\x00\x05\x02\x04\x01\x04\x01\x00\x0a\x02")
    write("compress_calls", "edges", b"\x00" + u16(len(feed)) + feed + edges)
    # Op codes from 0xF0 on: odd FlushZip(kind: partial, sync, full, block), even InitZipFormat
    # (format byte, then the level).
    formats = (b"\xf0\x01\x07" +                  # InitZipFormat(6, gzip)
               b"\x01\x04" + u16(999) + b"\x02" +  # SetInput(1000 bytes), ProcessZip
               b"\xf1\x01\x03" +                  # FlushZip(sync), GetOutput
               b"\x01\x05\x80\x02\xf1\x02" +       # SetInput(129 bytes), ProcessZip, FlushZip(full)
               b"\xf1\xf0" + any_int(4) +           # FlushZip(4): refused
               b"\x04\x03" +                       # EndZip, GetOutput
               b"\xf0\x02\x0a" +                  # InitZipFormat(9, raw)
               b"\x01\x05\x80\xf1\x03\xf1\x00\x04\x03" +  # SetInput, FlushZip(block, partial), EndZip
               b"\xf0\xf0" + any_int(3) + b"\x07")  # InitZipFormat(6, 3): refused
    write("compress_calls", "formats_and_flushes", b"\x00" + u16(len(feed)) + feed + formats)

    # decompress_calls: the feed is a real stream, or made into one (feed kind bit 0).
    use = (b"\x00" + b"\x01\x04" + u16(1999) + b"\x0b\x0b\x0b\x0b" + b"\x01\x04" + u16(1999) +
           b"\x0b\x0b\x0b\x0b\x04\x05")
    for name in ("pigz_zlib", "python_level1", "python_dictionary", "python_corrupt_trailer",
                 "gzip_not_zlib"):
        stream = streams[name]
        write("decompress_calls", name, b"\x00" + u16(len(stream)) + stream + use)
    write("decompress_calls", "made_from_text", b"\x01" + u16(len(feed)) + feed + use + edges)
    # InitZipFormat (op codes from 0xF0 on, then the format) over a feed made a gzip member
    # (feed kind bit 1) or raw deflate (bit 2).
    for name, kind, formats in (("gzip_member", 0x03, b"\xf0\x01"), ("gzip_by_header", 0x03, b"\xf0\x03"),
                                ("raw_deflate", 0x05, b"\xf0\x02")):
        write("decompress_calls", name, bytes([kind]) + u16(len(feed)) + feed + formats + use[1:])

    # gzip_calls: first contents, then op codes. Open is 0, then the item and the mode bytes.
    def mode(name):
        modes = ["rb", "wb", "ab", "r", "w", "a", "wb9", "wb1h", "wbR", "wbF", "w9h", "wT", "r+",
                 "x", "", "rw", "wb0"]
        i = modes.index(name)
        return next(p for p in range(16, 200) if p % 17 == i)

    write_then_read = (b"\x00\x07" + bytes([mode("wb9")]) + b"\x02\x40" + data[:64] +
                       b"\x04\x41" + b"\x07\x07" + i32(2) + b"\x06\x02\x01" + b"\x01" +
                       b"\x00\x07" + bytes([mode("rb")]) + b"\x03\x04\x30" + b"\x05" +
                       b"\x09\x04\x05" + b"\x0a" + b"\x08" + b"\x03\x07" + i32(100000) + b"\x01")
    write("gzip_calls", "write_then_read", b"\x00" + u16(0) + write_then_read)
    bad = (b"\x00\x00" + bytes([mode("rb")]) + b"\x01" + b"\x00\x02" + bytes([mode("rb")]) +
           b"\x01" + b"\x00\x03" + bytes([mode("wb")]) + b"\x01" + b"\x00\x04" +
           bytes([mode("rb")]) + b"\x01" + b"\x00\x05" + bytes([mode("wb")]) + b"\x01" +
           b"\x00\x07" + bytes([mode("r+")]) + b"\x01" + b"\x00\x07" + bytes([mode("")]) +
           b"\x01" + b"\x00\x07" + b"\xf0\x04w\x00rb" + b"\x0c\x00" + b"\x00\x07" + b"\x00")
    write("gzip_calls", "bad_opens", b"\x02" + u16(len(data[:500])) + data[:500] + bad)
    handles = (b"\x00\x07" + bytes([mode("rb")]) + b"\x0b\x00" + b"\x0d" + b"\x0b\x01\x00" +
               b"\x03\x04\x10" + b"\x0d" + b"\x0b\x03" + b"\x03\x04\x10" + b"\x0a" + b"\x01" +
               b"\x0b\x01\x00" + b"\x03\x04\x10" + b"\x0e" + b"\x0d\x0e")
    write("gzip_calls", "handles", b"\x02" + u16(len(data[:500])) + data[:500] + handles)

    # gzip_read: flags, operation count, operations (code, value), then the file's contents.
    ops = [(0, 100), (1, 0), (2, 50), (0, 4096), (3, 0), (0, 1 << 20), (4, 0), (5, 0),
           (2, 1900), (1, 0), (0, 0), (0, -1), (2, -5), (5, 0)]
    encoded = bytes([len(ops)]) + b"".join(bytes([c]) + any_int(v) for c, v in ops)
    for name, contents in files.items():
        write("gzip_read", name, b"\x00" + encoded + contents)
    write("gzip_read", "nil_mode_made_by_zlib", b"\x03" + encoded + data[:800])
    # Bit 2: zlib's gzip file of the contents, cut inside the deflate data, inside the header, and
    # where it ends (complete), then read to the end again.
    made = zlib.compressobj(6, zlib.DEFLATED, 31, 8)
    size = len(made.compress(data) + made.flush())
    for name, cut in (("cut_inside", size // 2), ("cut_in_header", 5), ("cut_at_the_end", size)):
        write("gzip_read", name, b"\x04" + encoded + struct.pack("<I", cut) + data)
    format_seeds(data)


def format_seeds(data):
    """formats: a selector (0 gzip, 1 raw deflate, 2 either wrapping; 3 and 4 compress gzip and
    raw), then a limit and the input, or a level and the data."""
    def decode(member, name, stream, limit=0):
        write("formats", name, bytes([member]) + any_int(limit) + stream)

    piece = data[:3000]
    member = gzip.compress(piece, 6, mtime=0)
    decode(0, "gzip_python", member)
    decode(0, "gzip_limit_exact", member, len(piece))
    decode(0, "gzip_limit_one_below", member, len(piece) - 1)
    decode(0, "gzip_members_gzip_pigz", tool(["gzip", "-c"], piece) + tool(["pigz", "-c"], data[:700]))
    decode(0, "gzip_trailing_garbage", member + b"garbage")
    decode(0, "gzip_zero_padding", member + bytes(512))
    decode(0, "gzip_zeros_then_a_byte", member + bytes(8) + b"\x1f")
    decode(0, "gzip_cut", member[:-3])
    # Every optional header field, the header CRC among them.
    head = b"\x1f\x8b\x08\x1e" + b"\0\0\0\0\0\xff" + u16(3) + b"abc" + b"name\0" + b"note\0"
    head += u16(zlib.crc32(head) & 0xFFFF)
    decode(0, "gzip_every_field", head + raw_deflate(piece) + struct.pack("<II", zlib.crc32(piece), len(piece)))
    decode(1, "raw_python", raw_deflate(piece), len(piece) + 1)
    decode(1, "raw_and_more", raw_deflate(piece) + b"more")
    decode(1, "raw_cut", raw_deflate(piece)[:-1])
    decode(2, "either_zlib", zlib.compress(piece, 9))
    decode(2, "either_gzip_two_members", member + member, 2 * len(piece))
    decode(2, "either_pigz_zlib", tool(["pigz", "-z", "-c"], piece))
    rejects = os.path.join(HERE, "..", "..", "tests", "data", "zlib_rejects")
    for name in sorted(n for n in os.listdir(rejects) if n.endswith(".zz")):
        with open(os.path.join(rejects, name), "rb") as f:
            stream = f.read()
        decode(1, "raw_zlib_rejects_" + name.rsplit(".", 1)[0], stream[2:-4])
        decode(2, "either_zlib_rejects_" + name.rsplit(".", 1)[0], stream)
    for level in (-1, 0, 1, 9):
        write("formats", "compress_gzip_level%d" % level, b"\x03" + bytes([level + 1]) + data[:400])
        write("formats", "compress_raw_level%d" % level, b"\x04" + bytes([level + 1]) + data[:400])
    write("formats", "compress_gzip_nil", b"\xf3" + b"\x07" + data[:10])


if __name__ == "__main__":
    main()
