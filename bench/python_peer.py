#!/usr/bin/env python3
"""The peer: the one-shot, checksum, streaming and gzip cases of kwz_bench, done through Python's
zlib and gzip modules on the same generated inputs, so that the plug-in's cost can be set beside a
binding that many programs already live with.

The inputs come from kwz_bench itself (--kwz_write_data), so both programs measure identical bytes.
Every case is timed in batches, repeated, and reported as the median nanoseconds per operation;
the cost of Python's own loop is measured alone and taken off, as kwz_bench's loop costs nothing.

  python_peer.py --bench build/linux-x86_64/kwz_bench [--out peer.json] [--repetitions 5]
  python_peer.py --bench ... --smoke      # every case once, for CI; prints nothing but failures
"""

import argparse
import gzip
import json
import os
import statistics
import sys
import subprocess
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data"))
from fixture_data import raw_deflate  # noqa: E402

KINDS = ("text", "code", "random", "zeros")
SIZES = ((16, "16B"), (1024, "1KiB"), (64 << 10, "64KiB"), (8 << 20, "8MiB"))
LEVELS = (1, 6, 9)
PIECE = 64 << 10
BYTE_CALLS = 256 << 10


def median_ns_per_op(run, ops, min_time, repetitions):
    """run(ops) returns the nanoseconds that `ops` operations took; the median per operation."""
    results = []
    for _ in range(repetitions):
        total_ns = 0
        done = 0
        while True:
            total_ns += run(ops)
            done += ops
            if total_ns >= min_time * 1e9:
                break
        results.append(total_ns / done)
    return statistics.median(results)


def looped(fn, *args):
    """A batch runner that calls fn(*args) `ops` times, less the cost of the loop alone."""
    def run(ops):
        r = range(ops)
        start = time.perf_counter_ns()
        for _ in r:
            fn(*args)
        elapsed = time.perf_counter_ns() - start
        start = time.perf_counter_ns()
        for _ in r:
            pass
        return max(elapsed - (time.perf_counter_ns() - start), 0)
    return run


def once(fn):
    """A batch runner for operations long enough that the loop does not matter."""
    def run(ops):
        start = time.perf_counter_ns()
        for _ in range(ops):
            fn()
        return time.perf_counter_ns() - start
    return run


def batch_for(size):
    return 64 if size <= 1024 else (4 if size <= PIECE else 1)


def deflate_stream(data):
    c = zlib.compressobj(6)
    out = 0
    for at in range(0, len(data), PIECE):
        out += len(c.compress(data[at:at + PIECE]))
    return out + len(c.flush())


def inflate_stream(pieces):
    d = zlib.decompressobj()
    out = 0
    for piece in pieces:
        out += len(d.decompress(piece))
    return out + len(d.flush())


def gzip_write(path, data):
    with gzip.open(path, "wb", compresslevel=6) as f:
        for at in range(0, len(data), PIECE):
            f.write(data[at:at + PIECE])


def gzip_read(path):
    total = 0
    with gzip.open(path, "rb") as f:
        while True:
            piece = f.read(PIECE)
            if not piece:
                return total
            total += len(piece)


def byte_calls(path, mode, data):
    """Runner for read(1) or write() of one byte per call; opening and closing are not timed."""
    def run(ops):
        with gzip.open(path, mode, compresslevel=6) as f:
            if mode == "rb":
                read = f.read
                start = time.perf_counter_ns()
                for _ in range(ops):
                    read(1)
            else:
                write = f.write
                singles = [data[i:i + 1] for i in range(min(ops, len(data)))]
                start = time.perf_counter_ns()
                for i in range(ops):
                    write(singles[i % len(singles)])
            return time.perf_counter_ns() - start
    return run


def measure(inputs, folder, min_time, repetitions, wanted):
    """The peer's cases: key -> (runner, ops per batch, bytes per op)."""
    results = {}

    def add(key, run, ops, size):
        if wanted and not any(w in key for w in wanted):
            return
        ns = median_ns_per_op(run, ops, min_time, repetitions)
        results[key] = {"ns": ns, "bytes": size}

    for kind in KINDS:
        for size, label in SIZES:
            data = inputs[kind][:size]
            for level in LEVELS:
                add(f"compress/{kind}/{label}/level{level}", looped(zlib.compress, data, level),
                    batch_for(size), size)
            packed = zlib.compress(data, 6)
            if zlib.decompress(packed) != data:
                raise SystemExit(f"zlib.decompress gave back other bytes for {kind}/{label}")
            add(f"decompress/{kind}/{label}", looped(zlib.decompress, packed), batch_for(size) * 4,
                size)
    for size, label in ((16, "16B"), (8 << 20, "8MiB")):
        data = inputs["random"][:size]
        ops = 4096 if size == 16 else 1
        add(f"crc32/{label}", looped(zlib.crc32, data), ops, size)
        add(f"adler32/{label}", looped(zlib.adler32, data), ops, size)
    for kind in KINDS:
        data = inputs[kind]
        add(f"deflate/{kind}/8MiB", once(lambda: deflate_stream(data)), 1, len(data))
        packed = zlib.compress(data, 6)
        pieces = [packed[at:at + PIECE] for at in range(0, len(packed), PIECE)]
        add(f"inflate/{kind}/8MiB", once(lambda: inflate_stream(pieces)), 1, len(data))
        target = os.path.join(folder, f"{kind}-python.gz")
        source = os.path.join(folder, f"{kind}-python-source.gz")
        gzip_write(source, data)
        add(f"gzwrite/{kind}/8MiB", once(lambda: gzip_write(target, data)), 1, len(data))
        add(f"gzread/{kind}/8MiB", once(lambda: gzip_read(source)), 1, len(data))
        if kind == "text":
            add("gzgetc/text", byte_calls(source, "rb", data), BYTE_CALLS, 1)
            add("gzputc/text", byte_calls(target, "wb", data[:BYTE_CALLS]), BYTE_CALLS, 1)
    # The one-shot gzip and raw deflate members' peers: gzip.compress and gzip.decompress, and
    # zlib's raw deflate (wbits -15) both ways.
    for kind in KINDS:
        for size, label in SIZES[1:]:
            data = inputs[kind][:size]
            ops = batch_for(size)
            member = gzip.compress(data, 6, mtime=0)
            raw = raw_deflate(data)
            if gzip.decompress(member) != data or zlib.decompress(raw, -15) != data:
                raise SystemExit(f"gzip or raw deflate gave back other bytes for {kind}/{label}")
            add(f"gzip_compress/{kind}/{label}/level6",
                looped(lambda d: gzip.compress(d, 6, mtime=0), data), ops, size)
            add(f"gzip_decompress/{kind}/{label}", looped(gzip.decompress, member), ops * 4, size)
            add(f"raw_compress/{kind}/{label}/level6", looped(raw_deflate, data), ops, size)
            add(f"raw_decompress/{kind}/{label}", looped(zlib.decompress, raw, -15), ops * 4, size)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True, help="the kwz_bench program, which writes the inputs")
    parser.add_argument("--out", help="write the results here as JSON")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.3, help="seconds per repetition")
    parser.add_argument("--filter", action="append", default=[], help="only keys containing this")
    parser.add_argument("--smoke", action="store_true", help="every case once, as fast as possible")
    args = parser.parse_args()
    if args.smoke:
        args.repetitions, args.min_time = 1, 0.0

    with tempfile.TemporaryDirectory(prefix="kwz-peer-") as folder:
        subprocess.run([args.bench, f"--kwz_write_data={folder}"], check=True)
        inputs = {}
        for kind in KINDS:
            with open(os.path.join(folder, f"{kind}.bin"), "rb") as f:
                inputs[kind] = f.read()
        results = measure(inputs, folder, args.min_time, args.repetitions, args.filter)

    report = {"python": sys.version.split()[0], "zlib": zlib.ZLIB_RUNTIME_VERSION,
              "results": results}
    if args.out:
        with open(args.out, "w") as f:
            json.dump(report, f, indent=1)
    if not args.smoke:
        print(f"Python {report['python']}, zlib {report['zlib']}")
        for key, r in results.items():
            throughput = r["bytes"] / r["ns"] * 1e3 if r["ns"] > 0 else 0.0  # MB/s
            print(f"  {key:32} {r['ns']:14.1f} ns  {throughput:10.1f} MB/s")


if __name__ == "__main__":
    main()
