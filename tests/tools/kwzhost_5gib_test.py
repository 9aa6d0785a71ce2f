#!/usr/bin/env python3
"""kwzhost gzip and gunzip on a stream of 5 GiB, through pipes, nothing staged on disk: the bytes
that come out and the gzip trailer are those of the peers (pigz makes the stream that gunzip
reads, Python's zlib checks the one that gzip writes). Past 4 GiB the trailer's length is the
length modulo 2^32, and a gzip layer whose counts wrap shows in the bytes or in the trailer.

usage: kwzhost_5gib_test.py --kwzhost PATH [--emulator CMD]

On the Windows target PATH is kwzhost.exe and CMD the emulator that runs it (a ;-separated list,
as CMake hands it over).
"""

import argparse
import gzip
import os
import shutil
import struct
import subprocess
import sys
import threading
import tempfile
import unittest
import zlib

KWZHOST = []  # the command that starts kwzhost, emulator first
ENV = dict(os.environ, WINEDEBUG="-all")
ENV.pop("KWZ_PLUGIN", None)

BLOCK = 1 << 20
LENGTH = 5 << 30
TIMEOUT = 600


def blocks():
    """The content: 1 MiB blocks, each its own number and then zeros, so that a block lost,
    repeated or moved changes the CRC-32, and deflate at level 1 still runs at its fastest."""
    zeros = bytes(BLOCK - 8)
    for number in range(LENGTH // BLOCK):
        yield struct.pack("<Q", number) + zeros


CONTENT_CRC = None  # the content's CRC-32, computed once


def content_crc():
    global CONTENT_CRC
    if CONTENT_CRC is None:
        crc = 0
        for block in blocks():
            crc = zlib.crc32(block, crc)
        CONTENT_CRC = crc
    return CONTENT_CRC


def feed(pipe):
    """Writes the content into `pipe` from a thread of its own, so that the reader drains the
    output meanwhile, and closes it."""
    def run():
        try:
            for block in blocks():
                pipe.write(block)
        except BrokenPipeError:
            pass
        finally:
            try:
                pipe.close()
            except BrokenPipeError:
                pass
    thread = threading.Thread(target=run)
    thread.start()
    return thread


def read_pieces(pipe):
    while True:
        piece = pipe.read(BLOCK)
        if not piece:
            return
        yield piece


class FiveGiBTest(unittest.TestCase):
    def finish(self, processes, feeder):
        feeder.join(timeout=TIMEOUT)
        for process in processes:
            err = process.stderr.read() if process.stderr else b""
            for pipe in (process.stdout, process.stderr):
                if pipe:
                    pipe.close()
            self.assertEqual(process.wait(timeout=TIMEOUT), 0, err.decode("utf-8", "replace"))

    def test_gzip_writes_the_stream_and_trailer_python_reads(self):
        tool = subprocess.Popen(KWZHOST + ["gzip", "-1", "-c"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        feeder = feed(tool.stdin)
        inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)  # checks the trailer as it ends
        crc, length, tail = 0, 0, b""
        for piece in read_pieces(tool.stdout):
            tail = (tail + piece)[-8:]
            # Zeros inflate a thousandfold: the output is taken a block at a time.
            data = inflater.decompress(piece, BLOCK)
            while data:
                crc, length = zlib.crc32(data, crc), length + len(data)
                data = inflater.decompress(inflater.unconsumed_tail, BLOCK)
        self.finish([tool], feeder)
        self.assertTrue(inflater.eof, "the stream has no end")
        self.assertEqual(inflater.unused_data, b"", "bytes after the member")
        self.assertEqual(length, LENGTH)
        self.assertEqual(crc, content_crc())
        self.assertEqual(struct.unpack("<II", tail), (content_crc(), LENGTH % (1 << 32)))

    def test_gunzip_gives_the_bytes_of_a_stream_pigz_wrote(self):
        pigz = subprocess.Popen(["pigz", "-1", "-p", "4", "-c"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        tool = subprocess.Popen(KWZHOST + ["gunzip", "-c"], stdin=pigz.stdout,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        pigz.stdout.close()
        feeder = feed(pigz.stdin)
        crc, length = 0, 0
        for piece in read_pieces(tool.stdout):
            crc, length = zlib.crc32(piece, crc), length + len(piece)
        self.finish([pigz, tool], feeder)
        self.assertEqual(length, LENGTH)
        self.assertEqual(crc, content_crc())


class ListingPast4GiBTest(unittest.TestCase):
    def test_list_counts_a_last_member_past_4_gib_as_gzip_does(self):
        """gzip 1.12's -l reads every member and gives the last one's output, counted rather than
        taken from its trailer, which holds it modulo 2^32; a counter of 32 bits shows here."""
        folder = tempfile.mkdtemp(prefix="kwzhost-5gib-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        path = os.path.join(folder, "big.gz")
        with open(path, "wb") as f:
            f.write(gzip.compress(b"a first, small member\n", mtime=0))
            f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03")
            deflate = zlib.compressobj(1, zlib.DEFLATED, -15)
            for block in blocks():
                f.write(deflate.compress(block))
            f.write(deflate.flush() + struct.pack("<II", content_crc(), LENGTH % (1 << 32)))
        peer = subprocess.run(["gzip", "-l", path], capture_output=True, timeout=TIMEOUT)
        tool = subprocess.run(KWZHOST + ["gzip", "-l", path], capture_output=True, env=ENV,
                              timeout=TIMEOUT)
        self.assertEqual(tool.returncode, peer.returncode, tool.stderr)
        self.assertIn(b" %d " % LENGTH, peer.stdout)
        self.assertEqual(tool.stdout.replace(b"\r\n", b"\n"), peer.stdout)


def main():
    global KWZHOST
    parser = argparse.ArgumentParser()
    parser.add_argument("--kwzhost", required=True)
    parser.add_argument("--emulator", default="")
    args, rest = parser.parse_known_args()
    emulator = [part for part in args.emulator.split(";") if part]
    if emulator and os.sep in emulator[0]:
        emulator[0] = os.path.abspath(emulator[0])
    KWZHOST = emulator + [os.path.abspath(args.kwzhost)]
    if shutil.which("pigz") is None:
        sys.exit("pigz is needed for these tests")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
