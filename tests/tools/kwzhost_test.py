#!/usr/bin/env python3
"""End-to-end tests of kwzhost: the tool runs as a process on real files, and its results are
checked against gzip(1) and Python's zlib and gzip modules.

usage: kwzhost_test.py --kwzhost PATH [--emulator CMD] [--golden info_golden.json]

On the Windows target PATH is kwzhost.exe and CMD the emulator that runs it (a ;-separated list,
as CMake hands it over). Every test works in a fresh folder under the system's temporary folder
and names its files relative to it, which the emulator maps like any other folder.
"""

import argparse
import gzip
import hashlib
import json
import os
import random
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
from fixture_data import Sequence, raw_deflate, text as words  # noqa: E402

KWZHOST = []  # the command that starts kwzhost, emulator first
GOLDEN = None
EMULATED = False
ENV = dict(os.environ, WINEDEBUG="-all")
ENV.pop("KWZ_PLUGIN", None)


def text_like(size, seed=1):
    vocabulary = [b"the ", b"quick ", b"brown ", b"fox ", b"jumps ", b"over ", b"lazy ", b"dog ",
                  b"zlib ", b"stream ", b"\n", b"12345 "]
    return words(Sequence(seed), vocabulary, size)


def random_bytes(size, seed=1):
    return random.Random(seed).randbytes(size)


# Contents that reach the edges: nothing, one byte, several 128 KiB pieces of text, input that
# does not compress, and input that expands far beyond one output buffer per piece.
SAMPLES = [
    ("empty", b""),
    ("one byte", b"x"),
    ("text", text_like(700_000)),
    ("random", random_bytes(300_000)),
    ("zeros", bytes(3 << 20)),
]


def gzip_with_header_check(data, damage=False):
    """A gzip member whose header carries its CRC-16 (FHCRC), right or off by one bit."""
    header = b"\x1f\x8b\x08\x02" + bytes(4) + b"\x00\x03"
    check = (zlib.crc32(header) & 0xFFFF) ^ (1 if damage else 0)
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush()
    return (header + check.to_bytes(2, "little") + body + zlib.crc32(data).to_bytes(4, "little")
            + len(data).to_bytes(4, "little"))


def files_under(folder):
    return [os.path.relpath(os.path.join(top, name), folder)
            for top, _, names in os.walk(folder) for name in names]


class Result:
    def __init__(self, completed):
        self.code = completed.returncode
        self.out = completed.stdout
        # The emulated target writes its messages in text mode.
        self.err = completed.stderr.replace(b"\r\n", b"\n").decode("utf-8", "replace")

    def lines(self):
        return [line for line in self.err.split("\n") if line]


class ToolTest(unittest.TestCase):
    """Each test runs in a folder of its own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kwzhost-test-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def files(self):
        return sorted(os.listdir(self.dir))

    def kwzhost(self, *args, stdin=b"", env=None, cwd=None, timeout=300):
        """A run that outlasts `timeout` seconds is killed and fails the test: a hang."""
        try:
            completed = subprocess.run(KWZHOST + list(args), input=stdin, capture_output=True,
                                       cwd=cwd or self.dir, env=env or ENV, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("kwzhost %s did not end within %d s" % (" ".join(args), timeout))
        return Result(completed)

    def gzip(self, *args, stdin=b"", cwd=None):
        return subprocess.run(["gzip"] + list(args), input=stdin, capture_output=True,
                              cwd=cwd or self.dir, timeout=60)

    def scratch(self):
        """The tool's temporary folder for this test, the environment that makes it the tool's,
        and a function that lists the files of the tool's left in it. Under the emulator the
        tool's temporary folder is the prefix's %TEMP%, which no Unix variable moves (TMPDIR is
        the emulator's own, where its server lives), so there only new files named as the tool
        names its own count."""
        if not EMULATED:
            folder = tempfile.mkdtemp(prefix="kwzhost-tmp-")
            self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
            # The reference host keeps its folder for private copies of the plug-in there.
            return dict(ENV, TMPDIR=folder), lambda: files_under(folder)
        before = set(files_under(WINDOWS_TEMP))
        return ENV, lambda: [f for f in sorted(set(files_under(WINDOWS_TEMP)) - before)
                             if "kwzhost" in f or f.endswith(".kwz-partial")]

    def shared_folder(self):
        """shared/, world-writable and not sticky, in which uid 65534 may rename anything; the
        test is skipped where it cannot become that user or that user cannot run the attacker's
        interpreter on it."""
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("NOTE: the attacks need root (to drop the attacker to uid 65534 with "
                          "setpriv); not run")
        os.chmod(self.dir, 0o755)
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        self.skip_unless_another_user_can(
            "run the attacker's interpreter on " + shared,
            [sys.executable, "-c", "import ctypes, os, sys, time; os.listdir(sys.argv[1])",
             shared])
        return shared

    def skip_unless_another_user_can(self, what, command):
        """Skips the test, with a note saying why, unless `command` succeeds as uid 65534, which
        shows that the user can `what`: a folder above the test's own may be closed to that user
        (a checkout or a temporary folder under root's 0700 home), and setpriv may be missing."""
        if shutil.which("setpriv") is None:
            self.skipTest("NOTE: setpriv(1) is missing, so nothing can run as uid 65534; not run")
        check = subprocess.run(as_nobody() + command, env=ENV, capture_output=True, timeout=60)
        if check.returncode != 0:
            self.skipTest("NOTE: uid 65534 cannot %s, so a folder above this test's is closed to "
                          "that user (%s); not run"
                          % (what, check.stderr.decode("utf-8", "replace").strip()[-300:]))

    def kwzhost_for_another_user(self):
        """kwzhost and its plug-in, copied into a folder of this test's own that uid 65534 can
        reach whatever the folders of the build and the checkout let it do, with a temporary
        folder of that user's own; all of it goes with the test's folder. The command that starts
        the copy, and the environment to start it in."""
        os.chmod(self.dir, 0o755)
        folder = self.path("for-65534")
        os.mkdir(folder)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(KWZHOST[-1]))
        plugin = os.path.join(folder, os.path.basename(GOLDEN_PLUGIN))
        shutil.copy2(KWZHOST[-1], copy)
        shutil.copy2(GOLDEN_PLUGIN, plugin)
        os.chmod(copy, 0o755)
        os.chmod(plugin, 0o644)
        temporary = os.path.join(folder, "tmp")
        os.mkdir(temporary)
        os.chown(temporary, 65534, 65534)
        self.skip_unless_another_user_can(
            "reach the copy of kwzhost made for it in " + folder,
            ["test", "-x", copy, "-a", "-r", plugin, "-a", "-w", temporary])
        return KWZHOST[:-1] + [copy], dict(ENV, TMPDIR=temporary)

    def assertUsageError(self, result, command):
        """A usage error is a line that says what is wrong, then one that points to the --help of
        the command it happened in (the tool's own outside any), and status 1."""
        self.assertEqual(result.code, 1, result.err)
        lines = result.lines()
        self.assertEqual(len(lines), 2, result.err)
        self.assertTrue(lines[0].startswith("kwzhost: "), result.err)
        help = "kwzhost %s--help" % (command + " " if command else "")
        self.assertEqual(lines[1], "Try '%s' for more information." % help)

    def assertOneLineError(self, result, name, code=1):
        """A failure is one line on standard error that names the file, and a status."""
        self.assertEqual(result.code, code, result.err)
        self.assertEqual(len(result.lines()), 1, result.err)
        self.assertIn(name, result.err)


def gzip_member(data, name=None, mtime=0, extra=None, comment=None, header_check=False, level=6):
    """A gzip member with the header fields given, as gzip(1), bgzip or others write them."""
    flags, fields = 0, b""
    if extra is not None:
        flags |= 4
        fields += len(extra).to_bytes(2, "little") + extra
    if name is not None:
        flags |= 8
        fields += name + b"\0"
    if comment is not None:
        flags |= 16
        fields += comment + b"\0"
    header = b"\x1f\x8b\x08" + bytes([flags | (2 if header_check else 0)])
    header += mtime.to_bytes(4, "little") + b"\x00\x03" + fields
    if header_check:
        header += (zlib.crc32(header) & 0xFFFF).to_bytes(2, "little")
    deflate = zlib.compressobj(level, zlib.DEFLATED, -15)
    return (header + deflate.compress(data) + deflate.flush()
            + zlib.crc32(data).to_bytes(4, "little") + len(data).to_bytes(4, "little"))


def bgzf(data, pieces=2):
    """Data as bgzip writes it: members of a block each, every header with a FEXTRA "BC"
    subfield that holds the member's size less one, and an empty member to end it."""
    out = b""
    step = max(1, -(-len(data) // pieces))
    for block in [data[at:at + step] for at in range(0, len(data), step)] + [b""]:
        deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = deflate.compress(block) + deflate.flush()
        size = 12 + 6 + len(body) + 8
        extra = b"BC" + (2).to_bytes(2, "little") + (size - 1).to_bytes(2, "little")
        out += (b"\x1f\x8b\x08\x04" + bytes(4) + b"\x00\xff" + len(extra).to_bytes(2, "little")
                + extra + body + zlib.crc32(block).to_bytes(4, "little")
                + len(block).to_bytes(4, "little"))
    return out


# The time every file of a table case is given, so that outputs dated after their inputs, and
# listings that show the date, compare between the two tools.
TABLE_TIME = 1_500_000_000


def lay_out(folder, files):
    """Makes `files` in `folder`: name -> bytes, None (a folder), ("symlink", target),
    ("hardlink", other) or ("fifo",); names may lead through folders."""
    os.mkdir(folder)
    links = []
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if data is None:
            os.makedirs(path, exist_ok=True)
        elif isinstance(data, tuple):
            links.append((path, data))
        else:
            with open(path, "wb") as f:
                f.write(data)
    for path, (kind, *target) in links:
        if kind == "symlink":
            os.symlink(target[0], path)
        elif kind == "hardlink":
            os.link(os.path.join(folder, target[0]), path)
        else:
            os.mkfifo(path)
    for top, names, others in os.walk(folder):
        for name in names + others:
            path = os.path.join(top, name)
            if not os.path.islink(path) and not stat.S_ISFIFO(os.lstat(path).st_mode):
                os.utime(path, (TABLE_TIME, TABLE_TIME))


def gzip_content(data, masked):
    """What a compressed output is compared by: its content, and with -n (no name, no time) its
    bytes, but for the header's system byte, which zlib sets for the system it runs on."""
    try:
        content = gzip.decompress(data)
    except (OSError, EOFError, zlib.error):
        return ("not gzip", data)
    return ("gzip", content, data[:9] + data[10:] if masked else None)


def folder_state(folder, before, compressing, masked):
    """Every name under `folder` with its kind, modification time (seconds) and content; files
    that were not there before and hold gzip data a compression made are compared by content."""
    state = {}
    for top, names, others in os.walk(folder):
        for name in names + others:
            path = os.path.join(top, name)
            relative = os.path.relpath(path, folder)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                state[relative] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                state[relative] = ("folder",)
            elif stat.S_ISFIFO(info.st_mode):
                state[relative] = ("fifo",)
            else:
                with open(path, "rb") as f:
                    data = f.read()
                made = compressing and relative not in before and data[:2] == b"\x1f\x8b"
                state[relative] = ("file", int(info.st_mtime),
                                   gzip_content(data, masked) if made else data)
    return state


def first_line(err, program):
    """The first line of a tool's standard error that is not empty, its name taken off: gzip(1)
    starts some messages with an empty line."""
    for line in err.replace("\r\n", "\n").split("\n"):
        if line:
            return line[len(program) + 2:] if line.startswith(program + ": ") else line
    return ""


class GzipTest(ToolTest):
    def run_table(self, cases):
        """Runs gzip(1) and kwzhost on copies of the same folder for each case, with the same
        bytes on standard input (a pipe that then closes) and the same environment, and compares
        exit status, the folder after the run, standard output and the first line of standard
        error. A case is (label, files, flags, operands[, extras]); extras may give "stdin" and
        "env", or be the bytes for standard input. kwzhost runs as `kwzhost gunzip` without -d for cases whose flags hold -d itself,
        as `kwzhost gzip` with the same flags for all others."""
        for label, files, flags, operands, *extras in cases:
            extras = extras[0] if extras else {}
            if isinstance(extras, bytes):
                extras = {"stdin": extras}
            stdin = extras.get("stdin", b"")
            env = dict(ENV, TZ="UTC0")
            env.pop("GZIP", None)
            env.update(extras.get("env", {}))
            decompressing = any(f.startswith("-") and not f.startswith("--") and
                                set(f[1:]) & set("dtl") for f in flags if f != "-S") or \
                any(f in ("--decompress", "--uncompress", "--test", "--list") for f in flags)
            compressing = not decompressing
            masked = "-n" in flags or "--no-name" in flags
            with self.subTest(label):
                results = {}
                for tool in ("gzip", "kwzhost"):
                    folder = os.path.join(self.dir, tool)
                    # A case that failed half-way leaves its folder: the next starts afresh.
                    shutil.rmtree(folder, ignore_errors=True)
                    lay_out(folder, files)
                    before = set(folder_state(folder, set(), False, False))
                    if tool == "gzip":
                        try:
                            run = subprocess.run(["gzip"] + flags + operands, input=stdin,
                                                 capture_output=True, cwd=folder, env=env,
                                                 timeout=60)
                        except subprocess.TimeoutExpired:
                            self.fail("gzip %s did not end" % " ".join(flags + operands))
                        code, out = run.returncode, run.stdout
                        err = run.stderr.decode("utf-8", "replace")
                    else:
                        if "-d" in flags:
                            command = ["gunzip"] + [f for f in flags if f != "-d"]
                        else:
                            command = ["gzip"] + flags
                        run = self.kwzhost(*command, *operands, stdin=stdin, cwd=folder,
                                           env=env, timeout=60)
                        code, out, err = run.code, run.out, run.err
                    if compressing and out:
                        out = gzip_content(out, masked)
                    results[tool] = (code, folder_state(folder, before, compressing, masked), out,
                                     first_line(err, tool))
                    shutil.rmtree(folder)
                self.assertEqual(results["kwzhost"], results["gzip"])

    def test_round_trips_agree_with_gzip_in_both_directions(self):
        for label, data in SAMPLES:
            with self.subTest(label):
                self.write("f", data)
                made = self.kwzhost("gzip", "f")
                self.assertEqual(made.code, 0, made.err)
                self.assertEqual(self.files(), ["f.gz"])
                self.assertEqual(self.gzip("-dc", "f.gz").stdout, data)

                self.write("g.gz", gzip.compress(data))
                back = self.kwzhost("gunzip", "g.gz")
                self.assertEqual(back.code, 0, back.err)
                self.assertEqual(self.files(), ["f.gz", "g"])
                self.assertEqual(self.read("g"), data)
                for name in self.files():
                    os.remove(self.path(name))

    def test_level_reaches_the_gzip_layer(self):
        data = text_like(400_000)
        sizes = {}
        for level in ("-1", "-9"):
            result = self.kwzhost("gzip", level, "-c", stdin=data)
            self.assertEqual(result.code, 0, result.err)
            self.assertEqual(gzip.decompress(result.out), data)
            sizes[level] = len(result.out)
        self.assertLess(sizes["-9"], sizes["-1"])

    def test_keep_and_stdout_leave_the_input(self):
        data = text_like(50_000)
        self.write("f", data)
        self.assertEqual(self.kwzhost("gzip", "-k", "f").code, 0)
        self.assertEqual(self.files(), ["f", "f.gz"])
        os.remove(self.path("f"))
        self.assertEqual(self.kwzhost("gunzip", "--keep", "f.gz").code, 0)
        self.assertEqual(self.files(), ["f", "f.gz"])
        self.assertEqual(self.read("f"), data)

        os.remove(self.path("f.gz"))
        to_stdout = self.kwzhost("gzip", "-c", "f")
        self.assertEqual(self.files(), ["f"])
        self.assertEqual(gzip.decompress(to_stdout.out), data)
        self.write("g.gz", to_stdout.out)
        self.assertEqual(self.kwzhost("gunzip", "-c", "g.gz").out, data)
        self.assertEqual(self.files(), ["f", "g.gz"])

    def test_standard_input_and_output(self):
        a, b = text_like(90_000, seed=2), random_bytes(70_000, seed=3)
        self.write("a", a)
        self.write("b", b)
        for args in (["gzip"], ["gzip", "-"]):
            with self.subTest(" ".join(args)):
                result = self.kwzhost(*args, stdin=a)
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual(self.gzip("-dc", stdin=result.out).stdout, a)
        for args in (["gunzip"], ["gunzip", "-c", "-"]):
            with self.subTest(" ".join(args)):
                result = self.kwzhost(*args, stdin=self.gzip("-c", "a").stdout)
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual(result.out, a)
        # Several files to standard output make one stream of members, as with gzip(1).
        both = self.kwzhost("gzip", "-c", "a", "-", "b", stdin=b"middle")
        self.assertEqual(both.code, 0, both.err)
        self.assertEqual(self.gzip("-dc", stdin=both.out).stdout, a + b"middle" + b)
        self.assertEqual(self.files(), ["a", "b"])

    def test_concatenated_members_read_as_one_stream(self):
        a, b = text_like(200_000, seed=4), text_like(1000, seed=5)
        self.write("m.gz", gzip.compress(a) + gzip.compress(b"") + gzip.compress(b))
        result = self.kwzhost("gunzip", "m.gz")
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(self.read("m"), a + b)

    def test_failed_decompression_leaves_no_output_and_keeps_the_input(self):
        good = gzip.compress(text_like(300_000, seed=6))
        damaged_data = bytearray(good)
        damaged_data[len(good) // 2] ^= 0xFF
        damaged_crc = bytearray(good)
        damaged_crc[-8] ^= 0x01
        cases = [
            ("cut in the deflate data", good[: len(good) // 2], "unexpected end of file"),
            ("cut in the header", good[:5], "unexpected end of file"),
            ("cut before the trailer", good[:-4], "unexpected end of file"),
            ("damaged data", bytes(damaged_data), None),
            ("damaged check value", bytes(damaged_crc), "invalid compressed data--crc error"),
        ]
        for label, data, cause in cases:
            with self.subTest(label):
                self.write("bad.gz", data)
                result = self.kwzhost("gunzip", "bad.gz")
                self.assertOneLineError(result, "bad.gz")
                if cause:
                    self.assertIn(cause, result.err)
                # No partial file under the real name, and no temporary file left behind.
                self.assertEqual(self.files(), ["bad.gz"])
                self.assertEqual(self.read("bad.gz"), data)
                self.assertNotEqual(self.gzip("-t", "bad.gz").returncode, 0)

    def test_existing_output_is_not_overwritten_without_force(self):
        data = text_like(20_000, seed=7)
        for command, made, existing in (("gzip", "f", "f.gz"), ("gunzip", "f.gz", "f")):
            with self.subTest(command):
                for name in self.files():
                    os.remove(self.path(name))
                self.write(made, gzip.compress(data) if command == "gunzip" else data)
                self.write(existing, b"precious")
                refused = self.kwzhost(command, made)
                self.assertOneLineError(refused, existing, code=2)
                self.assertEqual(self.read(existing), b"precious")
                self.assertEqual(self.files(), sorted([made, existing]))

                forced = self.kwzhost(command, "-f", made)
                self.assertEqual(forced.code, 0, forced.err)
                self.assertEqual(self.files(), [existing])
                result = self.read(existing)
                self.assertEqual(gzip.decompress(result) if command == "gzip" else result, data)

    def test_exit_statuses_and_files_agree_with_gzip(self):
        """Each case runs gzip(1) and kwzhost on copies of the same folder, with the same bytes
        on standard input (a pipe that then closes) when the case gives them."""
        member = gzip.compress(b"content\n")
        checked = gzip_with_header_check(b"checked " * 1000)
        wrong_check = gzip_with_header_check(b"checked " * 1000, damage=True)
        cases = [
            ("missing file", {}, [], ["nothing"]),
            ("missing and good file", {"good": b"x" * 100}, [], ["nothing", "good"]),
            ("directory", {"d/": None}, [], ["d"]),
            ("already has the suffix", {"x.gz": member}, [], ["x.gz"]),
            ("output exists", {"f": b"data", "f.gz": b"old"}, [], ["f"]),
            ("unknown suffix", {"x": member}, ["-d"], ["x"]),
            ("name without the suffix", {"x.gz": member}, ["-d"], ["x"]),
            ("tgz becomes tar", {"x.tgz": member}, ["-d"], ["x.tgz"]),
            ("not in gzip format", {"n.gz": b"plain text\n"}, ["-d"], ["n.gz"]),
            ("empty file", {"e.gz": b""}, ["-d"], ["e.gz"]),
            ("one byte", {"e.gz": b"\x1f"}, ["-d"], ["e.gz"]),
            ("truncated", {"t.gz": member[:-3]}, ["-d"], ["t.gz"]),
            ("plain to stdout, forced", {"p": b"plain\n"}, ["-d", "-c", "-f"], ["p"]),
            ("output exists, gunzip", {"x.gz": member, "x": b"old"}, ["-d"], ["x.gz"]),
            # What follows the last member.
            ("trailing garbage", {"t.gz": member + b"garbage!"}, ["-d"], ["t.gz"]),
            ("trailing zeros", {"t.gz": member + bytes(1000)}, ["-d"], ["t.gz"]),
            ("a lone first byte of a member", {"t.gz": member + b"\x1f"}, ["-d"], ["t.gz"]),
            ("a cut second member", {"t.gz": member + member[:12]}, ["-d"], ["t.gz"]),
            ("two members", {"t.gz": member + member}, ["-d"], ["t.gz"]),
            ("trailing garbage to stdout", {"t.gz": member + b"junk"}, ["-d", "-c"], ["t.gz"]),
            ("trailing garbage copied", {"t.gz": member + b"junk"}, ["-d", "-c", "-f"], ["t.gz"]),
            ("trailing zeros copied", {"t.gz": member + bytes(1000)}, ["-d", "-c", "-f"], ["t.gz"]),
            # An empty member's trailer is all zeros, as is padding after it.
            ("zeros after an empty member", {"t.gz": gzip.compress(b"") + bytes(1000)}, ["-d"],
             ["t.gz"]),
            ("zeros after an empty member, copied", {"t.gz": gzip.compress(b"") + bytes(1000)},
             ["-d", "-c", "-f"], ["t.gz"]),
            # Links: another name for the same file is not replaced unless forced.
            ("symbolic link", {"f": b"data", "l": ("symlink", "f")}, [], ["l"]),
            ("hard link", {"f": b"data", "h": ("hardlink", "f")}, [], ["h"]),
            ("hard link, forced", {"f": b"data", "h": ("hardlink", "f")}, ["-f"], ["h"]),
            ("hard link to stdout", {"f": b"data", "h": ("hardlink", "f")}, ["-c"], ["h"]),
            ("symbolic link, gunzip", {"f.gz": member, "l.gz": ("symlink", "f.gz")}, ["-d"],
             ["l.gz"]),
            # gzip(1)'s suffixes, in any case.
            ("upper-case suffix", {"a.GZ": member}, ["-d"], ["a.GZ"]),
            ("tgz in mixed case", {"b.TgZ": member}, ["-d"], ["b.TgZ"]),
            ("taz", {"c.taz": member}, ["-d"], ["c.taz"]),
            ("other suffixes", {"d-gz": member, "e_z": member, "g.z": member}, ["-d"],
             ["d-gz", "e_z", "g.z"]),
            ("suffix found for the name", {"x-z": member}, ["-d"], ["x"]),
            ("already has .Z", {"y.Z": b"data"}, [], ["y.Z"]),
            # Names at the folder's limit.
            ("a 252-byte name", {"n" * 252: b"data"}, [], ["n" * 252]),
            ("a 253-byte name", {"n" * 253: b"data"}, [], ["n" * 253]),
            ("a 255-byte name", {"n" * 255: b"data"}, [], ["n" * 255]),
            ("a long name with a short part", {"n" * 248 + ".abcd": b"data"}, [],
             ["n" * 248 + ".abcd"]),
            ("a long tar name", {"n" * 249 + ".tar": b"data"}, [], ["n" * 249 + ".tar"]),
            ("a 255-byte name, gunzip", {"m" * 252 + ".gz": member}, ["-d"], ["m" * 252 + ".gz"]),
            ("a 231-byte name, gunzip", {"m" * 228 + ".gz": member}, ["-d"], ["m" * 228 + ".gz"]),
            # Input that ends early on standard input; a reader of the pipe must never wait
            # on the thread that fills it.
            ("a lone byte on stdin", {}, ["-d"], [], b"\x1f"),
            ("a lone byte on stdin, forced", {}, ["-d", "-f"], [], b"\x1f"),
            ("nothing on stdin", {}, ["-d"], [], b""),
            ("nothing on stdin, forced", {}, ["-d", "-f"], [], b""),
            ("a lone plain byte on stdin", {}, ["-d"], [], b"x"),
            # One byte after the last member that is neither padding nor a magic number's
            # start: gzip(1) reads a magic number cut off.
            ("one trailing byte", {"t.gz": member + b"\n"}, ["-d"], ["t.gz"]),
            ("one trailing byte to stdout", {"t.gz": member + b"\n"}, ["-d", "-c"], ["t.gz"]),
            ("one trailing byte copied", {"t.gz": member + b"\n"}, ["-d", "-c", "-f"],
             ["t.gz"]),
            ("one trailing byte on stdin", {}, ["-d"], [], member + b"\n"),
            ("two trailing bytes", {"t.gz": member + b"\n\n"}, ["-d"], ["t.gz"]),
            # Files too short for a magic number are plain data when forced to stdout.
            ("an empty file copied", {"e": b""}, ["-d", "-c", "-f"], ["e"]),
            ("a lone first byte copied", {"o": b"\x1f"}, ["-d", "-c", "-f"], ["o"]),
            ("a lone plain byte copied", {"o": b"x"}, ["-d", "-c", "-f"], ["o"]),
            # A header that carries its own check: a wrong one gives none of the member.
            ("a header check", {"h.gz": checked + checked}, ["-d", "-c"], ["h.gz"]),
            ("a wrong header check", {"h.gz": wrong_check}, ["-d"], ["h.gz"]),
            ("a wrong header check to stdout", {"h.gz": wrong_check}, ["-d", "-c"], ["h.gz"]),
            ("a wrong header check after a member", {"h.gz": checked + wrong_check},
             ["-d", "-c"], ["h.gz"]),
            ("a wrong header check on stdin", {}, ["-d"], [], member + wrong_check),
            # Only the first byte of the magic number: not gzip, the input kept.
            ("1F 00", {"x.gz": b"\x1f\x00 not gzip"}, ["-d"], ["x.gz"]),
            ("1F 8C", {"x.gz": b"\x1f\x8c not gzip"}, ["-d"], ["x.gz"]),
            ("1F 8C to stdout", {"x.gz": b"\x1f\x8c not gzip"}, ["-dc"], ["x.gz"]),
            ("1F 8C copied", {"x.gz": b"\x1f\x8c not gzip"}, ["-dcf"], ["x.gz"]),
            ("1F 8C tested", {"x.gz": b"\x1f\x8c not gzip"}, ["-t"], ["x.gz"]),
            ("1F 8C on stdin", {}, ["-d"], [], b"\x1f\x8c not gzip"),
            # Header fields a member scan must step over exactly: bgzip's FEXTRA members, and all
            # the optional fields at once.
            ("bgzip's members", {"b.gz": bgzf(b"bgzf block data\n" * 400, 3)}, ["-d"],
             ["b.gz"]),
            ("bgzip's members to stdout", {"b.gz": bgzf(b"bgzf block data\n" * 400, 3)},
             ["-dc"], ["b.gz"]),
            ("bgzip's members on stdin", {}, ["-d"], [], bgzf(b"bgzf block data\n" * 400, 3)),
            ("bgzip's members, then garbage",
             {"b.gz": bgzf(b"bgzf block data\n" * 400, 3) + b"junk"}, ["-d"], ["b.gz"]),
            ("every header field",
             {"h.gz": gzip_member(b"fields\n" * 50, name=b"n.txt", extra=b"XY\x02\x00ab",
                                  comment=b"a comment", header_check=True) * 2},
             ["-d"], ["h.gz"]),
            ("every header field to stdout",
             {"h.gz": gzip_member(b"fields\n" * 50, name=b"n.txt", extra=b"XY\x02\x00ab",
                                  comment=b"a comment", header_check=True) * 2},
             ["-dc"], ["h.gz"]),
            ("every header field on stdin", {}, ["-d"], [],
             gzip_member(b"fields\n" * 50, name=b"n.txt", extra=b"XY\x02\x00ab",
                         comment=b"a comment", header_check=True) * 2),
        ]
        if not EMULATED:  # the emulator shows a program no link that points nowhere
            cases += [
                # A FIFO is no file to replace: ignored, and kept.
                ("a FIFO", {"p": ("fifo",)}, [], ["p"]),
                ("a FIFO, gunzip", {"p.gz": ("fifo",)}, ["-d"], ["p.gz"]),
                ("dangling link as the input", {"l": ("symlink", "nowhere")}, [], ["l"]),
                # A dangling link at the output's name is there all the same: it stays.
                ("dangling link at the output", {"f": b"data", "f.gz": ("symlink", "nowhere")},
                 [], ["f"]),
                ("dangling link at the output, gunzip",
                 {"x.gz": member, "x": ("symlink", "nowhere")}, ["-d"], ["x.gz"]),
            ]
        self.run_table(cases)

    def test_options_agree_with_gzip(self):
        """gzip(1)'s options, each on files both tools are given alike."""
        text = b"the quick brown fox jumps over the lazy dog\n" * 50
        member = gzip_member(b"content\n")
        named = gzip_member(b"named content\n", name=b"orig.txt", mtime=1_000_000_000)
        two = (gzip_member(b"first\n" * 30, name=b"first", mtime=7)
               + gzip_member(b"second\n", name=b"second", mtime=5))
        damaged = bytearray(member)
        damaged[-8] ^= 1
        damaged = bytes(damaged)
        tree = {"d/a": b"alpha\n", "d/sub/b": b"beta\n" * 20, "d/sub/deeper/c": b""}
        packed = {"d/a.gz": member, "d/sub/b.gz": named, "d/plain": b"plain\n"}
        cases = [
            # Compression: levels and their long names, -n's bytes, -k, -c over several files.
            ("-n", {"f": text}, ["-n"], ["f"]),
            ("-1", {"f": text}, ["-1", "-n"], ["f"]),
            ("-9", {"f": text}, ["-9", "-n"], ["f"]),
            ("--fast", {"f": text}, ["--fast", "-n", "-c"], ["f"]),
            ("--best", {"f": text}, ["--best", "--no-name", "--stdout"], ["f"]),
            ("the last level counts", {"f": text}, ["-9", "-2", "-n"], ["f"]),
            ("-k", {"f": text}, ["-k", "-n"], ["f"]),
            ("-c of several files", {"a": text, "b": b"bee\n"}, ["-cn"], ["a", "b"]),
            ("-N and -n on compression", {"f": text}, ["-N", "-n"], ["f"]),
            ("options after operands", {"f": text}, [], ["f", "-k", "-n"]),
            ("-- ends the options", {"-k": text}, ["-n", "--"], ["-k"]),
            ("an abbreviated long option", {"f": text}, ["--kee", "--no-n"], ["f"]),
            # Decompression as gzip -d, its long names and zcat's use.
            ("--decompress", {"x.gz": member}, ["--decompress"], ["x.gz"]),
            ("--uncompress, kept", {"x.gz": member}, ["--uncompress", "-k"], ["x.gz"]),
            ("-dc without a suffix, as zcat", {"x": member, "y.gz": member}, ["-dc"],
             ["x", "y.gz"]),
            ("-dc as cat, forced", {"p": b"plain\n", "y.gz": member}, ["-dcf"], ["y.gz", "p"]),
            # -t: tested, nothing written.
            ("-t", {"x.gz": member}, ["-t"], ["x.gz"]),
            ("-t a name without its suffix", {"x.gz": member}, ["-t"], ["x"]),
            ("-t damaged", {"x.gz": damaged}, ["-t"], ["x.gz"]),
            ("-t trailing garbage", {"x.gz": member + b"junk"}, ["-t"], ["x.gz"]),
            ("-t not gzip", {"x.gz": b"plain text\n"}, ["-t"], ["x.gz"]),
            ("-t stdin", {}, ["-t"], [], member),
            ("-t stdin damaged", {}, ["-t"], [], damaged),
            ("-tv", {"x.gz": member, "y.gz": member}, ["-tv"], ["x.gz", "y.gz"]),
            ("-tv stdin", {}, ["-tv"], [], member),
            ("-t overrides -d", {"x.gz": member}, ["-dt"], ["x.gz"]),
            # -v: the ratio lines.
            ("-v", {"f": text}, ["-v", "-n"], ["f"]),
            ("-v kept", {"f": text}, ["-vk", "-n"], ["f"]),
            ("-v to stdout", {"f": text}, ["-vc", "-n"], ["f"]),
            ("-v stdin", {}, ["-v", "-n"], [], text),
            ("-v an empty file", {"e": b""}, ["-v", "-n"], ["e"]),
            ("-dv", {"x.gz": member}, ["-dv"], ["x.gz"]),
            ("-dv a named member", {"x.gz": named}, ["-dv"], ["x.gz"]),
            ("-dv two members", {"x.gz": two}, ["-dv"], ["x.gz"]),
            ("-dv trailing garbage", {"x.gz": member + b"junk"}, ["-dv"], ["x.gz"]),
            ("-dv trailing zeros", {"x.gz": member + bytes(512)}, ["-dv"], ["x.gz"]),
            ("-dvk", {"x.gz": member}, ["-dvk"], ["x.gz"]),
            ("-dvc", {"x.gz": member}, ["-dvc"], ["x.gz"]),
            ("-dv damaged", {"x.gz": damaged}, ["-dv"], ["x.gz"]),
            ("-v already has the suffix", {"x.gz": member}, ["-v"], ["x.gz"]),
            # -q: warnings not said, the status kept.
            ("-q trailing garbage", {"x.gz": member + b"junk"}, ["-dq"], ["x.gz"]),
            ("-q already has the suffix", {"x.gz": member}, ["-q"], ["x.gz"]),
            ("-q output exists", {"f": text, "f.gz": b"old"}, ["-q"], ["f"]),
            ("-q then -v", {"f": text}, ["-q", "-v", "-n"], ["f"]),
            ("-q an error stays", {"x.gz": damaged}, ["-dq"], ["x.gz"]),
            # -l: the listing.
            ("-l", {"x.gz": member}, ["-l"], ["x.gz"]),
            ("-l several", {"x.gz": member, "y.gz": named, "z.gz": two}, ["-l"],
             ["x.gz", "y.gz", "z.gz"]),
            ("-lv", {"x.gz": member, "y.gz": named, "z.gz": two}, ["-lv"],
             ["x.gz", "y.gz", "z.gz"]),
            ("-lq", {"x.gz": member, "y.gz": named}, ["-lq"], ["x.gz", "y.gz"]),
            ("-lN", {"x.gz": named, "z.gz": two}, ["-lN"], ["x.gz", "z.gz"]),
            ("-lvN", {"x.gz": named, "z.gz": two}, ["-lvN"], ["x.gz", "z.gz"]),
            ("-l extra fields", {"x.gz": gzip_member(text, name=b"n", extra=b"ex" * 10,
                                                      comment=b"a comment", header_check=True)},
             ["-l"], ["x.gz"]),
            ("-l a name without its suffix", {"x.gz": member}, ["-l"], ["x"]),
            ("-l not gzip", {"x.gz": member, "n.gz": b"plain\n"}, ["-l"], ["x.gz", "n.gz"]),
            ("-l missing", {"x.gz": member}, ["-l"], ["x.gz", "nothing"]),
            ("-l damaged", {"x.gz": damaged}, ["-l"], ["x.gz"]),
            ("-l trailing garbage", {"x.gz": member + b"junk"}, ["-l"], ["x.gz"]),
            ("-l a folder", {"d/": None, "x.gz": member}, ["-l"], ["d", "x.gz"]),
            ("-l stdin", {}, ["-l"], [], named),
            ("-l overrides -d and -t", {"x.gz": member}, ["-dtl"], ["x.gz"]),
            # -N and -n on decompression.
            ("-N", {"x.gz": named}, ["-dN"], ["x.gz"]),
            ("-N kept", {"x.gz": named}, ["-dNk"], ["x.gz"]),
            ("-N without a stored name", {"x.gz": gzip_member(b"x", mtime=1_200_000_000)},
             ["-dN"], ["x.gz"]),
            ("-N a stored name with folders",
             {"x.gz": gzip_member(b"x", name=b"../up/evil.txt", mtime=1_100_000_000)},
             ["-dN"], ["x.gz"]),
            ("-N two members", {"x.gz": two}, ["-dN"], ["x.gz"]),
            ("-N the stored name exists", {"x.gz": named, "orig.txt": b"old"}, ["-dN"],
             ["x.gz"]),
            ("-N to stdout", {"x.gz": named}, ["-dNc"], ["x.gz"]),
            ("-n on decompression", {"x.gz": named}, ["-dn"], ["x.gz"]),
            ("-N then -n", {"x.gz": named}, ["-dNn"], ["x.gz"]),
            # -r: folders followed down, never through a link.
            ("-r", dict(tree), ["-rn"], ["d"]),
            ("-r kept", dict(tree), ["-rkn"], ["d"]),
            ("-r a file operand", {"f": text}, ["-rn"], ["f"]),
            ("-r already compressed files", dict(packed), ["-rn"], ["d"]),
            ("-rv already compressed files", {"d/a.gz": member}, ["-rvn"], ["d"]),
            ("-dr", dict(packed), ["-dr"], ["d"]),
            ("-drv", {"d/plain": b"plain\n"}, ["-drv"], ["d"]),
            ("-dr to stdout", {"d/a.gz": member}, ["-drc"], ["d"]),
            ("-tr", dict(packed), ["-tr"], ["d"]),
            ("-lr", {"d/a.gz": member}, ["-lr"], ["d"]),
            ("-r a link inside", {"e": b"alpha\n", "d/l": ("symlink", "../e")}, ["-rn"], ["d"]),
            ("-r a link to a folder inside", {"d/sub/a": b"alpha\n", "d/l": ("symlink", "sub")},
             ["-rn"], ["d"]),
            ("-r a link as the operand", {"e/a": b"alpha\n", "l": ("symlink", "e")}, ["-rn"],
             ["l"]),
            ("-r an empty folder", {"d/": None}, ["-r"], ["d"]),
            ("-r stdin", {}, ["-rn"], [], text),
            ("a folder without -r", {"d/a": b"x"}, ["-d"], ["d"]),
            # -S: another suffix.
            ("-S", {"f": text}, ["-S", ".x", "-n"], ["f"]),
            ("--suffix=", {"f": text}, ["--suffix=_k", "-n"], ["f"]),
            ("-S already has it", {"f.x": text}, ["-S", ".x"], ["f.x"]),
            ("-S still knows .gz", {"f.gz": member}, ["-S", ".x"], ["f.gz"]),
            ("-S decompressing", {"f.x": member}, ["-d", "-S", ".x"], ["f.x"]),
            ("-S decompressing in any case", {"f.X": member}, ["-d", "-S", ".x"], ["f.X"]),
            ("-S found for a name", {"f.x": member, "f.gz": member}, ["-d", "-S", ".x"], ["f"]),
            ("-S unknown suffix", {"f.y": member}, ["-d", "-S", ".x"], ["f.y"]),
            ("-S empty", {"f": text}, ["-S", ""], ["f"]),
            ("-S of 30 bytes", {"f": text}, ["-S", "." + "s" * 29, "-n"], ["f"]),
            ("-S of 31 bytes", {"f": text}, ["-S", "." + "s" * 30], ["f"]),
            # What is taken and ignored, and what is refused, as gzip 1.12 does.
            ("--ascii", {"f": text}, ["-a", "-n"], ["f"]),
            ("--ascii quiet", {"f": text}, ["-q", "--ascii", "-n"], ["f"]),
            ("-b", {"f": text}, ["-b", "12", "-n"], ["f"]),
            ("-b not a number", {"f": text}, ["-b", "x"], ["f"]),
            ("-Z", {"f": text}, ["-Z"], ["f"]),
            ("--lzw", {"f": text}, ["--lzw"], ["f"]),
            ("--synchronous", {"f": text}, ["--synchronous", "-n"], ["f"]),
            ("-m and -M", {"x.gz": named}, ["-dNm"], ["x.gz"]),
            ("an unknown option", {"f": text}, ["-x"], ["f"]),
            ("an unknown option in a cluster", {"f": text}, ["-kx"], ["f"]),
            ("an unknown long option", {"f": text}, ["--nothing=1"], ["f"]),
            ("an ambiguous long option", {"f": text}, ["--s"], ["f"]),
            ("a value that is not allowed", {"f": text}, ["--fast=3"], ["f"]),
            ("a value missing", {"f": text}, ["-S"], []),
            ("a long value missing", {"f": text}, ["--suffix"], []),
            ("decompressing from a terminal", {}, ["-d", "---presume-input-tty"], [], member),
            ("testing from a terminal", {}, ["-t", "---presume-input-tty"], [], member),
            ("decompressing from a terminal, forced", {}, ["-df", "---presume-input-tty"], [],
             member),
            # GZIP in the environment: what gzip 1.12 still takes there, with its warning.
            ("GZIP levels", {"f": text}, ["-n"], ["f"], {"env": {"GZIP": "-1"}}),
            ("GZIP -v", {"f": text}, ["-n"], ["f"], {"env": {"GZIP": "--fast -v"}}),
            ("GZIP -q", {"f": text}, ["-n"], ["f"], {"env": {"GZIP": "-v -q"}}),
            ("GZIP -q then -v", {"f": text}, ["-n"], ["f"], {"env": {"GZIP": "-q -v"}}),
            ("GZIP overridden", {"f": text}, ["-9", "-n"], ["f"], {"env": {"GZIP": "-1"}}),
            ("GZIP --rsyncable", {"f": text}, ["-n"], ["f"], {"env": {"GZIP": "--rsyncable"}}),
            ("GZIP empty", {"f": text}, ["-n"], ["f"], {"env": {"GZIP": "  "}}),
            ("GZIP -k refused", {"f": text}, [], ["f"], {"env": {"GZIP": "-1 -k"}}),
            ("GZIP --recursive refused", {"f": text}, [], ["f"], {"env": {"GZIP": "--rec"}}),
            ("GZIP --", {"f": text}, [], ["f"], {"env": {"GZIP": "-v --"}}),
            ("GZIP a name", {"f": text}, [], ["f"], {"env": {"GZIP": "-1 f"}}),
            ("GZIP an unknown option", {"f": text}, [], ["f"], {"env": {"GZIP": "-x"}}),
            ("GZIP for gunzip", {"x.gz": member}, ["-d"], ["x.gz"], {"env": {"GZIP": "-v"}}),
        ]
        self.run_table(cases)

    def test_file_attributes_follow_the_input(self):
        self.write("f", text_like(10_000))
        os.chmod(self.path("f"), 0o640)
        os.utime(self.path("f"), (1_000_000_000, 1_000_000_000))
        self.assertEqual(self.kwzhost("gzip", "f").code, 0)
        self.assertEqual(int(os.stat(self.path("f.gz")).st_mtime), 1_000_000_000)
        if not EMULATED:
            self.assertEqual(os.stat(self.path("f.gz")).st_mode & 0o777, 0o640)

    def test_closed_output_pipe_leaves_no_temporary_file(self):
        self.write("r", random_bytes(1 << 20))
        env, left = self.scratch()
        process = subprocess.Popen(KWZHOST + ["gzip", "-c", "r"], cwd=self.dir, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        process.stdout.read(1)
        process.stdout.close()
        self.assertNotEqual(process.wait(timeout=60), 0)
        self.assertEqual(left(), [])
        self.assertEqual(self.files(), ["r"])


def shell_status(code):
    """The exit status as a POSIX shell reports it: 128 + N for a death by signal N."""
    return 128 - code if code < 0 else code


class GzipPromisesTest(ToolTest):
    """The unhappy paths, each checked against gzip(1) where it can run the same case."""

    def start(self, *args, stdin=subprocess.DEVNULL, env=None, ignore=()):
        def ignore_signals():
            for number in ignore:
                signal.signal(number, signal.SIG_IGN)
        process = subprocess.Popen(KWZHOST + list(args), cwd=self.dir, env=env or ENV,
                                   stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=ignore_signals if ignore else None)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.wait()
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream is not None:
                try:
                    stream.close()
                except BrokenPipeError:
                    pass

    def wait_for_partial(self, process):
        """The working file of a running `kwzhost gzip`, as soon as it exists."""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and process.poll() is None:
            partial = [n for n in os.listdir(self.dir) if n.endswith(".kwz-partial")]
            if partial:
                return partial[0]
            time.sleep(0.001)
        self.fail("no working file appeared while kwzhost ran")

    def big_input(self, name="big"):
        # Random data: the compression takes long enough to be caught at work.
        self.write(name, random_bytes(48 << 20, seed=20))

    def signal_at_work(self, number, start, attempts=5):
        """`kwzhost gzip big` from `start()`, sent `number` while its working file exists; the
        ended process. On a loaded machine the run can finish between the look and the signal:
        that attempt proves nothing, so its output is undone and the run made again."""
        for _ in range(attempts):
            process = start()
            self.wait_for_partial(process)
            process.send_signal(number)
            process.communicate(timeout=60)
            if process.returncode != 0:
                return process
            os.remove(self.path("big.gz"))
            self.big_input()
        self.fail("kwzhost finished before the signal in each of %d runs" % attempts)

    def test_working_files_are_private_until_complete(self):
        self.big_input()
        os.chmod(self.path("big"), 0o600)
        process = self.start("gzip", "big")
        partial = self.wait_for_partial(process)
        mode = os.stat(self.path(partial)).st_mode & 0o777
        process.kill()
        process.communicate()
        if not EMULATED:  # Windows keeps no owner-only bits
            self.assertEqual(mode, 0o600)
            self.assertEqual(os.stat(self.path(partial)).st_mode & 0o777, 0o600)
        os.remove(self.path(partial))
        self.write("shared", b"content\n")
        os.chmod(self.path("shared"), 0o644)
        self.assertEqual(self.kwzhost("gzip", "shared").code, 0)
        if not EMULATED:
            self.assertEqual(os.stat(self.path("shared.gz")).st_mode & 0o777, 0o644)

    def test_interruption_leaves_nothing_behind(self):
        env, left = self.scratch()
        self.big_input()
        # Ctrl-C; a closed terminal; a termination. The emulator turns only SIGINT into a
        # console event (Ctrl-C) for the program; the others end it before it can act.
        for number in (signal.SIGINT,) + (() if EMULATED else (signal.SIGHUP, signal.SIGTERM)):
            with self.subTest(signal.Signals(number).name):
                process = self.signal_at_work(number, lambda: self.start("gzip", "big", env=env))
                self.assertEqual(shell_status(process.returncode), 128 + number)
                self.assertEqual(self.files(), ["big"])
        # Standard input that has not ended: the work waits in a read.
        process = self.start("gunzip", "-c", stdin=subprocess.PIPE, env=env)
        process.stdin.write(gzip.compress(text_like(1 << 20))[:100_000])
        process.stdin.flush()
        time.sleep(2)
        process.send_signal(signal.SIGINT)
        process.communicate(timeout=60)
        self.assertEqual(shell_status(process.returncode), 130)
        self.assertEqual(left(), [])
        self.assertEqual(self.files(), ["big"])

    def test_every_ending_signal_removes_the_working_file(self):
        """The signals a run can meet beyond Ctrl-C, a hang-up and a termination: its own file
        size and processor time limits, timers it inherited, Ctrl-\\, signals of other programs."""
        if EMULATED:
            self.skipTest("the emulator turns only SIGINT into a console event")
        self.big_input()
        numbers = [signal.SIGXFSZ, signal.SIGXCPU, signal.SIGQUIT, signal.SIGALRM,
                   signal.SIGVTALRM, signal.SIGPROF, signal.SIGUSR1, signal.SIGUSR2,
                   signal.SIGIO, signal.SIGPWR, signal.SIGRTMIN, signal.SIGRTMAX]
        no_core = lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        for number in numbers:
            with self.subTest(signal.Signals(number).name if number < signal.SIGRTMIN
                              else "real-time %d" % number):
                def start():
                    process = subprocess.Popen(KWZHOST + ["gzip", "big"], cwd=self.dir, env=ENV,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                               preexec_fn=no_core)
                    self.addCleanup(self.stop, process)
                    return process
                process = self.signal_at_work(number, start)
                self.assertEqual(process.returncode, -number)
                self.assertEqual(self.files(), ["big"])

    def test_file_size_limit_leaves_nothing_behind_as_with_gzip(self):
        """Under ulimit -f the system itself ends the run with SIGXFSZ as the output grows."""
        if EMULATED:
            self.skipTest("the emulator's process does not die of SIGXFSZ")
        data = random_bytes(2 << 20, seed=42)
        cases = [("gzip", ["gzip", "f"], {"f": data}),
                 ("gunzip", ["gunzip", "f.gz"], {"f.gz": gzip.compress(data, 1)}),
                 ("zlib decompress", ["zlib", "decompress", "f.zz", "f"],
                  {"f.zz": zlib.compress(data, 1)})]
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        for label, args, inputs in cases:
            with self.subTest(label):
                for name in self.files():
                    os.remove(self.path(name))
                for name, content in inputs.items():
                    self.write(name, content)
                run = subprocess.run(KWZHOST + args, cwd=self.dir, env=ENV, capture_output=True,
                                     timeout=120, preexec_fn=limit)
                self.assertEqual(run.returncode, -signal.SIGXFSZ, run.stderr)
                self.assertEqual(self.files(), sorted(inputs))
                if label != "zlib decompress":
                    peer = subprocess.run(["gzip"] + (["-d"] if label == "gunzip" else []) +
                                          args[1:], cwd=self.dir, capture_output=True,
                                          timeout=120, preexec_fn=limit)
                    self.assertEqual((peer.returncode, self.files()),
                                     (run.returncode, sorted(inputs)))

    def test_signals_ignored_at_start_stay_ignored(self):
        cases = [signal.SIGHUP] + ([] if EMULATED else [signal.SIGINT, signal.SIGTERM])
        self.big_input("original")
        for number in cases:
            with self.subTest(signal.Signals(number).name):
                shutil.copy(self.path("original"), self.path("big"))
                process = self.start("gzip", "big", ignore=[number])
                self.wait_for_partial(process)
                process.send_signal(number)
                _, err = process.communicate(timeout=300)
                self.assertEqual(process.returncode, 0, err)
                self.assertEqual(self.gzip("-dc", "big.gz").stdout, self.read("original"))
                os.remove(self.path("big.gz"))

    def test_standard_streams_are_not_staged(self):
        env, left = self.scratch()
        if not EMULATED:
            # A temporary folder that does not exist: nothing may need it.
            env = dict(env, TMPDIR=self.path("none"))
        data = random_bytes(3 << 20, seed=21)
        packed = gzip.compress(data, 1)
        for args, first, rest, want in ((["gzip", "-c"], data[:1 << 20], data[1 << 20:], None),
                                        (["gunzip", "-c"], packed[:2 << 20], packed[2 << 20:],
                                         data)):
            with self.subTest(args[0]):
                process = self.start(*args, stdin=subprocess.PIPE, env=env)
                # Written by a thread: the output is as large as the input and fills its pipe
                # long before all of the input is taken.
                more = threading.Event()
                self.addCleanup(more.set)

                def feed():
                    try:
                        process.stdin.write(first)
                        process.stdin.flush()
                        more.wait(timeout=120)
                        process.stdin.write(rest)
                        process.stdin.close()
                    except BrokenPipeError:
                        pass
                feeder = threading.Thread(target=feed)
                feeder.start()
                # Output flows while the input is still open.
                early = process.stdout.read1(65536)
                self.assertTrue(early)
                more.set()
                out = early + process.stdout.read()
                feeder.join()
                err = process.stderr.read()
                self.assertEqual(process.wait(timeout=60), 0, err)
                self.assertEqual(gzip.decompress(out) if want is None else out,
                                 data if want is None else want)
        self.assertEqual(left(), [])

    def test_standard_input_ends_as_with_gzip(self):
        """Bytes after the last member read from a pipe, with and without -f."""
        member = gzip.compress(b"xxx\n")
        good = text_like(300_000, seed=22)
        damaged = bytearray(gzip.compress(text_like(200_000, seed=23)))
        damaged[len(damaged) // 2] ^= 0xFF
        tails = [
            ("nothing", b""),
            ("plain text", b"yyy\n"),
            ("zeros", bytes(300)),
            ("zeros then text", bytes(3) + b"x"),
            ("a lone first byte of a member", b"\x1f"),
            ("a cut header", b"\x1f\x8b\x08"),
            ("another member", gzip.compress(good)),
            ("a damaged member", bytes(damaged)),
            ("much plain data", random_bytes(5 << 20, seed=24)),
        ]
        for label, tail in tails:
            for flags in (["-c"], ["-c", "-f"]):
                with self.subTest(label, flags=flags):
                    data = member + tail
                    want = subprocess.run(["gzip", "-d"] + flags, input=data,
                                          capture_output=True, timeout=60)
                    got = self.kwzhost("gunzip", *flags, stdin=data)
                    self.assertEqual((got.code, got.out), (want.returncode, want.stdout), got.err)

    # Runs a command with the streams it was given and writes the largest resident size of the
    # command's process, in KiB, to a file: a child of a small process, whose size it does not
    # inherit. The command is killed after 110 s.
    PEAK_MEMORY = (
        "import resource, subprocess, sys\n"
        "try:\n"
        "    code = subprocess.run(sys.argv[2:], timeout=110).returncode\n"
        "except subprocess.TimeoutExpired:\n"
        "    code = 124\n"
        "with open(sys.argv[1], 'w') as f:\n"
        "    f.write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
        "sys.exit(code)\n")

    def gunzip_standard_input(self, data, through, env=None, measure=False):
        """`kwzhost gunzip -c` with `data` on standard input, `through` a file given with `<` or
        a pipe; a run that has not ended after two minutes hangs and fails the test. The result,
        and with `measure` the run's largest resident size in KiB."""
        self.write("in.gz", data)
        peak = self.path("peak")
        command = KWZHOST + ["gunzip", "-c"]
        if measure:
            command = [sys.executable, "-c", self.PEAK_MEMORY, peak] + command
        with open(self.path("in.gz"), "rb") as given:
            process = subprocess.Popen(command, cwd=self.dir, env=env or ENV,
                                       stdin=given if through == "file" else subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.addCleanup(GzipPromisesTest.stop, process)
            try:
                out, err = process.communicate(None if through == "file" else data, timeout=120)
            except subprocess.TimeoutExpired:
                self.fail("kwzhost gunzip -c did not end within 120 s on %s input" % through)
        os.remove(self.path("in.gz"))
        result = Result(subprocess.CompletedProcess(command, process.returncode, out, err))
        if not measure:
            return result, None
        with open(peak) as f:
            return result, int(f.read())

    def test_standard_input_that_long_gives_no_output_is_read(self):
        """Valid data whose first megabytes make no output: the gzip layer reads all of them
        before it gives anything, and kwzhost's own look at the members must take them
        meanwhile, as gzip(1) reads them."""
        def member(data, flags=0, field=b""):
            header = b"\x1f\x8b\x08" + bytes([flags]) + bytes(4) + b"\x00\x03" + field
            deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
            return (header + deflate.compress(data) + deflate.flush()
                    + zlib.crc32(data).to_bytes(4, "little") + len(data).to_bytes(4, "little"))
        inputs = [
            ("a 5 MB name", member(b"named\n", 0x08, b"n" * 5_000_000 + b"\0")),
            ("a 5 MB comment", member(b"commented\n", 0x10, b"c" * 5_000_000 + b"\0")),
            ("250,000 empty members", member(b"") * 250_000 + member(b"last\n")),
        ]
        for label, data in inputs:
            want = subprocess.run(["gzip", "-dc"], input=data, capture_output=True, timeout=60)
            self.assertEqual(want.returncode, 0)
            for through in ("file", "pipe"):
                with self.subTest(label, through=through):
                    got, _ = self.gunzip_standard_input(data, through)
                    self.assertEqual((got.code, got.out), (0, want.stdout), got.err)

    def test_standard_input_set_aside_leaves_memory_alone(self):
        """What the gzip layer read ahead of kwzhost's look at the members waits in a scratch
        file past a few MiB, not in memory: a 64 MiB name costs no 64 MiB. Nothing of it is left
        in the temporary folder, and without one memory takes it all."""
        if EMULATED:
            self.skipTest("the emulator's own memory hides the tool's")
        data = (b"\x1f\x8b\x08\x08" + bytes(4) + b"\x00\x03" + b"n" * (64 << 20) + b"\0"
                + gzip.compress(b"named\n", mtime=0)[10:])
        env, left = self.scratch()
        # The sanitizer's quarantine would keep every piece freed.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
        for label, folder in (("scratch file", env["TMPDIR"]), ("no temporary folder",
                                                                self.path("none"))):
            with self.subTest(label):
                got, peak = self.gunzip_standard_input(data, "pipe", dict(env, TMPDIR=folder),
                                                       measure=True)
                self.assertEqual((got.code, got.out), (0, b"named\n"), got.err)
                if label == "scratch file":
                    self.assertLess(peak, 48 << 10)
                else:
                    self.assertGreater(peak, 64 << 10)
        self.assertEqual(left(), [])

    def test_damaged_member_after_a_good_one_keeps_what_was_decoded(self):
        good = gzip.compress(text_like(400_000, seed=25))
        damaged = bytearray(gzip.compress(text_like(300_000, seed=26)))
        damaged[len(damaged) // 2] ^= 0xFF
        self.write("d.gz", good + bytes(damaged))
        want = self.gzip("-dc", "d.gz")
        self.assertGreater(len(want.stdout), 400_000)
        for label, args, stdin in (("file", ["-c", "d.gz"], b""), ("stdin", ["-c"], self.read("d.gz"))):
            with self.subTest(label):
                got = self.kwzhost("gunzip", *args, stdin=stdin)
                self.assertOneLineError(got, "d.gz" if label == "file" else "stdin")
                self.assertEqual(got.out, want.stdout)

    def test_output_failures_name_their_cause(self):
        self.write("f", random_bytes(300_000, seed=27))
        self.write("f.gz", gzip.compress(self.read("f")))
        for command, operand in (("gzip", "f"), ("gunzip", "f.gz")):
            with self.subTest(command):
                with open("/dev/full", "wb") as full:
                    run = subprocess.run(KWZHOST + [command, "-c", operand], cwd=self.dir,
                                         env=ENV, stdout=full, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(run.returncode, 1)
                self.assertIn("stdout: No space left on device", Result(run).err)
                # A closed pipe, its signal ignored as a service manager may do.
                process = self.start(command, "-c", operand, ignore=[signal.SIGPIPE])
                process.stdout.close()
                err = process.stderr.read().decode()
                self.assertEqual(process.wait(timeout=60), 1, err)
                self.assertIn("stdout: Broken pipe", err)
                self.assertEqual(self.files(), ["f", "f.gz"])
        if EMULATED:
            # The null device is a character device, not a console.
            windows_path = "Z:" + os.path.abspath(KWZHOST[-1]).replace("/", "\\")
            run = subprocess.run(KWZHOST[:-1] + ["cmd", "/c", windows_path + " gzip -c f > NUL"],
                                 cwd=self.dir, env=ENV, capture_output=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
        else:
            with open(os.devnull, "wb") as null:
                run = subprocess.run(KWZHOST + ["gzip", "-c", "f"], cwd=self.dir, env=ENV,
                                     stdout=null, timeout=60)
            self.assertEqual(run.returncode, 0)

    def test_forced_link_is_compressed_and_only_the_link_goes(self):
        self.write("target", b"content\n")
        os.symlink("target", self.path("link"))
        result = self.kwzhost("gzip", "-f", "link")
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(gzip.decompress(self.read("link.gz")), b"content\n")
        self.assertEqual(self.read("target"), b"content\n")
        # Under wine a link is no reparse point and removing it removes its target: it stays.
        self.assertEqual(self.files(), ["link", "link.gz", "target"] if EMULATED
                         else ["link.gz", "target"])

    def test_demo_takes_absolute_and_relative_build_folders(self):
        source = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
        folder = self.path("build")
        tools = self.path("bin")
        os.mkdir(folder)
        os.mkdir(tools)
        # The build is this one: the demonstration's cmake steps do nothing here.
        with open(os.path.join(tools, "cmake"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        with open(os.path.join(folder, "kwzhost"), "w") as f:
            f.write("#!/bin/sh\nexec %s \"$@\"\n" % " ".join("'%s'" % part for part in KWZHOST))
        for name in ("cmake",):
            os.chmod(os.path.join(tools, name), 0o755)
        os.chmod(os.path.join(folder, "kwzhost"), 0o755)
        env = dict(ENV, PATH=tools + os.pathsep + ENV.get("PATH", ""))
        for label, where in (("absolute", folder), ("relative", os.path.relpath(folder, source))):
            with self.subTest(label):
                run = subprocess.run([os.path.join(source, "demo.sh")], cwd=self.dir,
                                     env=dict(env, KWZ_BUILD_DIR=where), capture_output=True,
                                     timeout=300)
                self.assertEqual(run.returncode, 0, run.stdout[-2000:] + run.stderr[-2000:])
                self.assertIn(b"the demonstration passed", run.stdout)


class AttributesTest(ToolTest):
    """The output's mode and owner, and inputs with special bits, as gzip(1) treats them."""

    def run_both(self, command, flags, name, data, mode, owner):
        """Runs gzip(1) and kwzhost on the same input, each in a folder of its own, and returns
        what each made: status, message, files, and the mode and owner of each file."""
        results = {}
        for tool in ("gzip", "kwzhost"):
            folder = os.path.join(self.dir, tool)
            shutil.rmtree(folder, ignore_errors=True)
            os.mkdir(folder)
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            if owner is not None:
                os.chown(path, owner, owner)
            os.chmod(path, mode)
            if tool == "gzip":
                run = self.gzip(*(["-d"] if command == "gunzip" else []), *flags, name, cwd=folder)
                code, err = run.returncode, run.stderr.decode()
            else:
                run = self.kwzhost(command, *flags, name, cwd=folder)
                code, err = run.code, run.err
            made = {n: (os.stat(os.path.join(folder, n)).st_mode & 0o7777,
                        os.stat(os.path.join(folder, n)).st_uid,
                        os.stat(os.path.join(folder, n)).st_gid)
                    for n in sorted(os.listdir(folder))}
            # The messages without the program's name.
            text = [line.split(": ", 1)[-1] for line in err.splitlines() if line]
            results[tool] = (code, text, made)
            shutil.rmtree(folder)
        return results

    def test_special_bits_and_owner_agree_with_gzip(self):
        if EMULATED:
            self.skipTest("Windows keeps no mode bits or owners")
        root = os.geteuid() == 0
        member = gzip.compress(b"#!/bin/sh\necho hi\n")
        cases = [
            ("set-user-ID", "gzip", [], 0o4755),
            ("set-group-ID", "gzip", [], 0o2755),
            ("both", "gunzip", [], 0o6755),
            ("set-user-ID, forced", "gunzip", ["-f"], 0o4755),
            ("sticky", "gzip", [], 0o1755),
            ("sticky, forced", "gzip", ["-f"], 0o1755),
            ("sticky, forced, gunzip", "gunzip", ["-f"], 0o1644),
            ("plain", "gunzip", [], 0o640),
        ]
        # Made by another user, as in a shared folder; only root can give a file away.
        for owner in ([None, 65534] if root else [None]):
            for label, command, flags, mode in cases:
                with self.subTest(label, owner=owner):
                    name = "tool.gz" if command == "gunzip" else "tool"
                    data = member if command == "gunzip" else b"#!/bin/sh\necho hi\n"
                    results = self.run_both(command, flags, name, data, mode, owner)
                    self.assertEqual(results["kwzhost"], results["gzip"])

    def test_set_user_id_input_to_standard_output_is_read(self):
        # Nothing is made that could keep the bits, so gzip(1) reads such a file with -c.
        self.write("tool.gz", gzip.compress(b"content\n"))
        os.chmod(self.path("tool.gz"), 0o6755)
        result = self.kwzhost("gunzip", "-c", "tool.gz")
        self.assertEqual((result.code, result.out), (0, b"content\n"), result.err)

    def test_umask_without_the_owners_bits(self):
        """A umask that takes the owner's own write bit (0222, 0277) stops neither gzip(1) nor
        kwzhost: each run as a user whom no permission check lets pass, as with root."""
        if EMULATED:
            self.skipTest("Windows has no umask")
        drop = as_nobody() if os.geteuid() == 0 else []
        kwzhost, env = self.kwzhost_for_another_user() if drop else (KWZHOST, ENV)
        cases = [("gzip", ["f"], "f.gz"), ("gunzip", ["f.gz"], "f"),
                 ("zlib", ["compress", "f", "f.zz"], "f.zz")]
        data = text_like(30_000, seed=40)
        for umask in (0o222, 0o277):
            for command, args, made in cases:
                with self.subTest(command, umask=oct(umask)):
                    results = {}
                    for tool in ("gzip", "kwzhost"):
                        if tool == "gzip" and command == "zlib":
                            continue
                        folder = os.path.join(self.dir, tool)
                        shutil.rmtree(folder, ignore_errors=True)
                        os.mkdir(folder)
                        name = args[-1] if command == "gunzip" else "f"
                        with open(os.path.join(folder, name), "wb") as f:
                            f.write(gzip.compress(data) if command == "gunzip" else data)
                        if drop:
                            os.chown(folder, 65534, 65534)
                            os.chown(os.path.join(folder, name), 65534, 65534)
                        input_mode = os.stat(os.path.join(folder, name)).st_mode & 0o777
                        program = (["gzip"] + (["-d"] if command == "gunzip" else [])
                                   if tool == "gzip" else kwzhost + [command])
                        run = subprocess.run(drop + program + (args if tool == "kwzhost"
                                                               else [name]),
                                             cwd=folder, env=env, capture_output=True,
                                             timeout=120, preexec_fn=lambda: os.umask(umask))
                        self.assertEqual(run.returncode, 0, run.stderr)
                        out = os.path.join(folder, made)
                        with open(out, "rb") as f:
                            content = f.read()
                        self.assertEqual(zlib.decompress(content) if command == "zlib"
                                         else gzip.decompress(content) if command == "gzip"
                                         else content, data)
                        results[tool] = (sorted(os.listdir(folder)),
                                         os.stat(out).st_mode & 0o777)
                        shutil.rmtree(folder)
                    if command == "zlib":
                        # Its output gets the input's mode, as gzip(1) gives it.
                        self.assertEqual(results["kwzhost"], (["f", "f.zz"], input_mode))
                    else:
                        self.assertEqual(results["kwzhost"], results["gzip"])


    def test_refusals_name_what_gzip_names(self):
        """As a user whom permissions stop: a folder it may not write is told of by the file that
        could not be made (d/f.gz), as gzip(1) tells it, and a plug-in in a folder it may not
        search by the system's own reason."""
        if EMULATED or os.geteuid() != 0:
            self.skipTest("NOTE: needs root to run as uid 65534 on Linux; not run")
        kwzhost, env = self.kwzhost_for_another_user()
        cases = [(["f"], "f"), (["-d"], "g.gz"), (["-c"], "f")]
        for flags, name in cases:
            with self.subTest(" ".join(flags + [name])):
                lines = {}
                for tool in ("gzip", "kwzhost"):
                    folder = os.path.join(self.dir, "ro-" + tool)
                    os.mkdir(folder)
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(gzip.compress(b"data") if name.endswith(".gz") else b"data")
                    os.chmod(folder, 0o555)
                    program = ["gzip"] if tool == "gzip" else kwzhost + ["gzip"]
                    run = subprocess.run(as_nobody() + program + [f for f in flags if f != "f"]
                                         + [os.path.join(os.path.basename(folder), name)],
                                         cwd=self.dir, env=env, capture_output=True,
                                         timeout=60)
                    lines[tool] = (run.returncode,
                                   first_line(run.stderr.decode("utf-8", "replace"), tool)
                                   .replace("ro-" + tool, "ro"))
                    os.chmod(folder, 0o755)
                    shutil.rmtree(folder)
                self.assertEqual(lines["kwzhost"], lines["gzip"])
        locked = self.path("locked")
        os.mkdir(locked, 0o700)
        plugin = os.path.join(locked, os.path.basename(GOLDEN_PLUGIN))
        shutil.copy2(GOLDEN_PLUGIN, plugin)
        run = subprocess.run(as_nobody() + kwzhost + ["--plugin", plugin, "crc32", "-"],
                             env=env, capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr.decode(), "kwzhost: %s: Permission denied\n" % plugin)


def as_nobody():
    """The command prefix that runs a program as the unprivileged user 65534."""
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


# Run as the attacker: renames in a folder it may write while root's kwzhost works there. Each
# swap is a RENAME_EXCHANGE, which fails unless both names exist, so that a swap reported is a
# swap that met the tool's file. It reports the times of its swaps, to the millisecond, when told
# to stop.
ATTACKER = r"""
import ctypes, os, sys, time
mode, folder, victim, stop = sys.argv[1:5]
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
def exchange(a, b):
    return libc.renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) == 0
print("ready", flush=True)
swapped, count, times = set(), 0, set()
while True:
    count += 1
    if count % 200 == 0 and os.path.exists(stop):
        break
    if mode == "working":
        # The working file, as soon as it appears, for a link to the victim.
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if name.endswith(".kwz-partial") and name not in swapped:
                link = os.path.join(folder, ".link-%d" % count)
                os.symlink(victim, link)
                if exchange(link, os.path.join(folder, name)):
                    swapped.add(name)
                    times.add(round(time.monotonic(), 3))
                else:
                    os.unlink(link)
    else:
        # The input for a link to the victim, and back at once, over and over.
        name, link = os.path.join(folder, mode), os.path.join(folder, ".link")
        if exchange(link, name):
            times.add(round(time.monotonic(), 3))
            exchange(link, name)
print("\n".join("swap %.3f" % t for t in sorted(times)))
"""


class SharedFolderAttackTest(ToolTest):
    """Another user (uid 65534) renames entries in a folder it can write while root runs kwzhost
    there. Each race runs until the attacker's swap is seen to land during a run."""

    TRIES = 40
    SECONDS = 120

    def setUp(self):
        super().setUp()
        self.shared = self.shared_folder()
        self.victim = self.path("victim")
        self.write("victim", b"root's own\n")
        os.chmod(self.victim, 0o600)
        self.victim_before = self.victim_state()
        self.stop_file = self.path("stop")

    def victim_state(self):
        info = os.lstat(self.victim)
        return (info.st_ino, info.st_mode, info.st_uid, info.st_mtime_ns, self.read("victim"))

    def start_attacker(self, mode):
        attacker = subprocess.Popen(
            as_nobody() + [sys.executable, "-c", ATTACKER, mode, self.shared, self.victim,
                           self.stop_file], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(GzipPromisesTest.stop, attacker)
        if attacker.stdout.readline() != b"ready\n":
            self.fail("the attacker did not start: %s" % attacker.communicate()[1])
        return attacker

    def stop_attacker(self, attacker):
        """The times of the attacker's swaps."""
        with open(self.stop_file, "w"):
            pass
        out, err = attacker.communicate(timeout=60)
        self.assertEqual(attacker.returncode, 0, err)
        return [float(line.split()[1]) for line in out.decode().splitlines()
                if line.startswith("swap")]

    def clear_shared(self):
        for name in os.listdir(self.shared):
            os.remove(os.path.join(self.shared, name))

    def test_working_file_swapped_for_a_link_reaches_no_victim(self):
        data = random_bytes(8 << 20, seed=41)
        cases = [
            ("gzip", {"x": data}, ["gzip", "x"], "x.gz"),
            ("gunzip", {"x.gz": gzip.compress(data, 1)}, ["gunzip", "x.gz"], "x"),
            ("zlib decompress", {"in.zz": zlib.compress(data, 1)},
             ["zlib", "decompress", "in.zz", "out"], "out"),
        ]
        for label, inputs, args, target in cases:
            with self.subTest(label):
                attacker = self.start_attacker("working")
                landed, deadline = [], time.monotonic() + self.SECONDS
                for _ in range(self.TRIES):
                    self.clear_shared()
                    for name, content in inputs.items():
                        with open(os.path.join(self.shared, name), "wb") as f:
                            f.write(content)
                        os.chmod(os.path.join(self.shared, name), 0o644)
                    result = self.kwzhost(*args, cwd=self.shared)
                    # Whenever the swap landed, before the last check or between it and the
                    # move, these hold: the victim is untouched, a success put the finished
                    # file in place, and a failure says why and keeps the input.
                    self.assertEqual(self.victim_state(), self.victim_before, result.err)
                    made = os.path.join(self.shared, target)
                    if result.code == 0:
                        self.assertTrue(os.path.isfile(made) and not os.path.islink(made))
                        with open(made, "rb") as f:
                            got = f.read()
                        self.assertEqual(gzip.decompress(got) if target.endswith(".gz")
                                         else got, data)
                    else:
                        self.assertEqual(result.code, 1, result.err)
                        self.assertIn("replaced by another process", result.err)
                        self.assertFalse(os.path.isfile(made) and not os.path.islink(made))
                        for name, content in inputs.items():
                            with open(os.path.join(self.shared, name), "rb") as f:
                                self.assertEqual(f.read(), content)
                        landed.append(result)
                        break
                    if time.monotonic() > deadline:
                        break
                swaps = self.stop_attacker(attacker)
                os.remove(self.stop_file)
                self.assertTrue(landed and swaps, "the attacker's swap never landed")
                self.clear_shared()

    def test_input_swapped_for_a_link_to_a_secret_is_not_read(self):
        if EMULATED:
            # On Windows the input's handle, not shared for deletion, keeps its name from being
            # replaced, and the gzip layer reads it through a pipe fed by that handle. The
            # emulator holds names against its own processes only, and follows a link and tells
            # a handle's path by name, so another program of this system can still swap them.
            self.skipTest("NOTE: the emulator reaches files by name; not run")
        secret = b"the secret\n" * 100
        public = b"public data\n" * 100
        self.write("victim", gzip.compress(secret))
        os.chmod(self.victim, 0o600)
        self.victim_before = self.victim_state()
        cases = [("gzip", "x", public, "x.gz"), ("gunzip", "x.gz", gzip.compress(public), "x")]
        for command, name, content, made in cases:
            with self.subTest(command):
                self.clear_shared()
                path = os.path.join(self.shared, name)
                with open(path, "wb") as f:
                    f.write(content)
                os.symlink(self.victim, os.path.join(self.shared, ".link"))
                for entry in (path, os.path.join(self.shared, ".link")):
                    os.lchown(entry, 65534, 65534)
                attacker = self.start_attacker(name)
                runs = []
                deadline = time.monotonic() + self.SECONDS
                for _ in range(200):
                    start = time.monotonic()
                    result = self.kwzhost(command, "-k", name, cwd=self.shared)
                    runs.append((start, time.monotonic()))
                    output = os.path.join(self.shared, made)
                    if os.path.lexists(output):
                        with open(output, "rb") as f:
                            got = f.read()
                        self.assertEqual(gzip.decompress(got) if command == "gzip" else got,
                                         public)
                        os.remove(output)
                    else:
                        self.assertIn("Too many levels of symbolic links", result.err)
                    if time.monotonic() > deadline:
                        break
                swaps = self.stop_attacker(attacker)
                os.remove(self.stop_file)
                self.assertTrue(any(a <= t <= b for t in swaps for a, b in runs),
                                "the attacker's swap never landed during a run")
                self.assertEqual(self.victim_state(), self.victim_before)


# Run as the attacker, the owner of the folder SHARED/FOLDER, in SHARED, which it may write: each
# time it is told "arm", it watches FOLDER and, at the moment kwzhost opens the input INPUT there
# ("input") or creates its working file there ("working"), exchanges FOLDER with its link
# SHARED/LINK to a folder only root may enter (RENAME_EXCHANGE: both names at once). Told
# "done", it says whether its exchange came before the step of the run that it had to beat: the
# working file's creation ("input"), or the finished file's move to TARGET ("working"). One
# inotify instance sees both folders, so its events come in the order they happened: "early T"
# (the time of the exchange), "late T", or "none".
FOLDER_SWAPPER = r"""
import ctypes, os, select, struct, sys, time
moment, shared, folder, link, wanted, target = sys.argv[1:7]
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
IN_OPEN, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE = 0x20, 0x40, 0x80, 0x100
folder_path, link_path = os.path.join(shared, folder).encode(), os.path.join(shared, link).encode()
def parse(events):
    while events:
        wd, mask, _, length = struct.unpack_from("iIII", events)
        yield wd, mask, events[16:16 + length].rstrip(b"\0").decode()
        events = events[16 + length:]
def read(watch):
    try:
        return list(parse(os.read(watch, 65536)))
    except BlockingIOError:
        return []
while os.read(0, 64) == b"arm\n":
    watch = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
    above = libc.inotify_add_watch(watch, shared.encode(), IN_MOVED_FROM | IN_MOVED_TO)
    inside = libc.inotify_add_watch(watch, folder_path, IN_OPEN | IN_CREATE | IN_MOVED_TO)
    if min(watch, above, inside) < 0:
        sys.exit("inotify: %s" % os.strerror(ctypes.get_errno()))
    print("armed", flush=True)
    seen, swapped, spins = [], None, 0
    # A busy wait, not a sleep: the exchange must follow the event within microseconds to meet
    # the steps of the run that come right after it.
    while swapped is None:
        spins += 1
        for wd, mask, name in read(watch):
            seen.append((wd, mask, name))
            trigger = (mask & IN_OPEN and name == wanted) if moment == "input" else (
                mask & IN_CREATE and name.endswith(".kwz-partial"))
            if wd == inside and trigger and swapped is None:
                if libc.renameat2(AT_FDCWD, folder_path, AT_FDCWD, link_path,
                                  RENAME_EXCHANGE) != 0:
                    sys.exit("exchange: %s" % os.strerror(ctypes.get_errno()))
                swapped = time.monotonic()
        if spins % 1000 == 0 and select.select([0], [], [], 0)[0]:
            break
    select.select([0], [], [])
    if os.read(0, 64) != b"done\n":
        sys.exit("expected done")
    seen += read(watch)
    os.close(watch)
    def first(test):
        return next((i for i, event in enumerate(seen) if test(*event)), len(seen))
    swap = first(lambda wd, mask, name: wd == above and name in (folder, link))
    beat = first(lambda wd, mask, name: wd == inside and (
        mask & IN_CREATE and name.endswith(".kwz-partial") if moment == "input"
        else mask & IN_MOVED_TO and name == target))
    print("none" if swapped is None else "%s %.6f" % ("early" if swap < beat else "late",
                                                       swapped), flush=True)
"""


class FolderSwapAttackTest(ToolTest):
    """Root runs kwzhost on shared/d/NAME; the owner of d (uid 65534), who may write shared,
    puts a link to a folder only root may enter, which holds root's own NAME, in d's place at a
    moment of the run. A swap lands when it comes before the step of the run it must beat: the
    working file's creation, or the finished file's move into place. Each race ends once its
    swap has landed, with a cap; KWZ_FOLDER_SWAP_RUNS runs that many instead and prints how
    many landed."""

    TRIES = 30
    SECONDS = 120

    def setUp(self):
        super().setUp()
        if EMULATED:
            # Wine holds names against its own processes only, and reaches every file by name:
            # a program of the host system still renames the folder under it.
            self.skipTest("NOTE: the emulator reaches files by name; not run")
        self.shared = self.shared_folder()
        self.secret = self.path("secret")
        os.mkdir(self.secret, 0o700)

    def secret_state(self):
        """Every entry of the root-only folder, with what tells it and its content apart."""
        state = {}
        for name in sorted(os.listdir(self.secret)):
            info = os.lstat(os.path.join(self.secret, name))
            with open(os.path.join(self.secret, name), "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            state[name] = (info.st_ino, info.st_mode, info.st_uid, info.st_mtime_ns, digest)
        return state

    def lay_out(self, name, content):
        """shared/d/NAME, both the attacker's, and the attacker's link shared/.link."""
        for entry in os.listdir(self.shared):
            path = os.path.join(self.shared, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        folder = os.path.join(self.shared, "d")
        os.mkdir(folder, 0o755)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
        os.symlink(self.secret, os.path.join(self.shared, ".link"))
        for entry in (folder, os.path.join(folder, name), os.path.join(self.shared, ".link")):
            os.lchown(entry, 65534, 65534)

    def real_folder(self):
        """Where d is now, swapped or not: the one of d and .link that is no link."""
        found = [os.path.join(self.shared, n) for n in ("d", ".link")
                 if not os.path.islink(os.path.join(self.shared, n))]
        self.assertEqual(len(found), 1, found)
        return found[0]

    def test_folder_swapped_for_a_link_to_a_root_only_folder_reaches_nothing_there(self):
        data = random_bytes(4 << 20, seed=60)
        commands = [("gzip", "g", data, "g.gz", gzip.decompress),
                    ("gunzip", "g.gz", gzip.compress(data, 1), "g", lambda b: b)]
        runs = int(os.environ.get("KWZ_FOLDER_SWAP_RUNS", "0"))
        for moment in ("working", "input"):
            for command, name, content, made, decode in commands:
                with self.subTest(command=command, moment=moment):
                    with open(os.path.join(self.secret, name), "wb") as f:
                        f.write(b"root's own " + name.encode() + b"\n")
                    before = self.secret_state()
                    # The attacker spins at the highest priority, set while still root: on a
                    # loaded machine it would otherwise often be off the processor for the few
                    # microseconds it has, and a race that cannot land proves nothing.
                    attacker = subprocess.Popen(
                        ["nice", "-n", "-20"] + as_nobody() +
                        [sys.executable, "-c", FOLDER_SWAPPER, moment, self.shared, "d",
                         ".link", name, made],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.addCleanup(GzipPromisesTest.stop, attacker)

                    def tell(word):
                        attacker.stdin.write(word + b"\n")
                        attacker.stdin.flush()
                        answer = attacker.stdout.readline()
                        if not answer:
                            self.fail("the attacker stopped: %s" % attacker.communicate()[1])
                        return answer.decode().split()

                    landed = tried = 0
                    deadline = time.monotonic() + self.SECONDS
                    while (tried < runs if runs else
                           not landed and tried < self.TRIES and time.monotonic() < deadline):
                        tried += 1
                        self.lay_out(name, content)
                        self.assertEqual(tell(b"arm"), ["armed"])
                        start = time.monotonic()
                        result = self.kwzhost(command, "shared/d/" + name)
                        end = time.monotonic()
                        answer = tell(b"done")
                        if answer[0] == "early" and start <= float(answer[1]) <= end:
                            landed += 1
                        # Whenever the folder was swapped, the run stayed in the folder it
                        # opened: the root-only folder keeps what it had, nothing more or less,
                        # and the real folder holds the finished output alone.
                        label = "%s, run %d, %s" % (moment, tried, result.err)
                        self.assertEqual(self.secret_state(), before, label)
                        self.assertEqual(result.code, 0, label)
                        folder = self.real_folder()
                        self.assertEqual(os.listdir(folder), [made], label)
                        with open(os.path.join(folder, made), "rb") as f:
                            self.assertEqual(decode(f.read()), data, label)
                    attacker.stdin.close()
                    attacker.wait(timeout=60)
                    if runs:
                        print("\nkwzhost %s, folder swapped when the %s: %d runs, landed "
                              "before %s in %d, harm in none" % (
                                  command, "working file appears" if moment == "working"
                                  else "input is opened", tried,
                                  "the move into place" if moment == "working"
                                  else "the working file", landed), file=sys.stderr)
                    self.assertTrue(landed, "the attacker's swap never landed during a run")
                    os.remove(os.path.join(self.secret, name))


class RenameMomentTest(ToolTest):
    """Another process acts at the very moment kwzhost moves its finished file into place: a
    shim preloaded into kwzhost (tests/tools/rename_shim.cpp) does it just before the rename."""

    THEIRS = b"made by another process\n"

    def setUp(self):
        super().setUp()
        if RENAME_SHIM is None:
            self.skipTest("NOTE: the rename shim is built on Linux only; not run")
        self.victim = self.path("victim")
        self.write("victim", b"not to be touched\n")
        self.log = self.path("shim-log")

    def run_shimmed(self, action, args, name):
        asan = ":".join(o for o in (ENV.get("ASAN_OPTIONS"), "verify_asan_link_order=0") if o)
        env = dict(ENV, LD_PRELOAD=RENAME_SHIM, KWZ_RENAME_SHIM=action,
                   KWZ_RENAME_SHIM_LOG=self.log, KWZ_RENAME_SHIM_VICTIM=self.victim,
                   KWZ_RENAME_SHIM_INPUT=name, ASAN_OPTIONS=asan)
        if os.path.exists(self.log):
            os.remove(self.log)
        result = self.kwzhost(*args, env=env)
        with open(self.log, "rb") as f:
            self.assertEqual(f.read(), action.encode() + b"\n", "the shim's moment never came")
        return result

    def test_what_another_process_does_at_the_rename_is_never_lost(self):
        data = text_like(300_000, seed=70)
        commands = [
            (["gzip"], "x", data, "x.gz", gzip.decompress, False),
            (["gunzip"], "x.gz", gzip.compress(data), "x", lambda b: b, False),
            (["zlib", "decompress"], "in.zz", zlib.compress(data), "out", lambda b: b, True),
        ]
        for command, name, content, made, decode, keeps in commands:
            args = command + [name] + ([made] if command[0] == "zlib" else [])
            forced = command + ["-f"] + args[len(command):]
            # action, arguments, exit status, message, what is at the target afterwards
            cases = [
                # The target made meanwhile stays, as gzip(1) would leave it.
                ("create", args, 1, made + " already exists;\tnot overwritten", "theirs"),
                ("create", forced, 0, None, "output"),
                # The name moved into place was not the finished file: said, and the input kept.
                ("swap", args, 1, "what went into place is not the finished file", "link"),
            ]
            if not keeps:
                # The input's name is another file by the time the input goes: that one stays.
                cases.append(("input", args, 1, "replaced by another process during the run; "
                              "not removed", "output"))
            for action, arguments, code, message, after in cases:
                with self.subTest(" ".join(arguments), action=action):
                    for entry in self.files():
                        os.remove(self.path(entry))
                    self.write(name, content)
                    self.write("victim", b"not to be touched\n")
                    result = self.run_shimmed(action, arguments, name)
                    self.assertEqual(result.code, code, result.err)
                    if message:
                        self.assertOneLineError(result, name if action == "input" else made)
                        self.assertIn(message, result.err)
                    self.assertEqual(self.read("victim"), b"not to be touched\n")
                    target = self.path(made)
                    if after == "link":
                        self.assertEqual(os.readlink(target), self.victim)
                    else:
                        self.assertFalse(os.path.islink(target))
                        got = self.read(made)
                        self.assertEqual(got if after == "theirs" else decode(got),
                                         self.THEIRS if after == "theirs" else data)
                    # The input stays unless the run succeeded in replacing it.
                    input_kept = keeps or code != 0
                    expected = {"victim", "shim-log", made} | ({name} if input_kept else set())
                    self.assertEqual(set(self.files()), expected)
                    if input_kept:
                        self.assertEqual(self.read(name),
                                         self.THEIRS if action == "input" else content)


class SignalSoakTest(ToolTest):
    """Signals at random moments of every kind of run: whatever the moment, the input is whole,
    nothing but complete output is ever under the real name, and only SIGKILL, which no program
    can handle, may leave a working file."""

    def test_randomly_timed_signals(self):
        count = int(os.environ.get("KWZ_SIGNAL_SOAK", "0"))
        if not count:
            self.skipTest("set KWZ_SIGNAL_SOAK to the number of signals (the slow label's test)")
        if EMULATED:
            self.skipTest("the emulator turns only SIGINT into a console event")
        data = text_like(6 << 20, seed=50)
        commands = [
            (["gzip", "f"], {"f": data}, "f.gz", lambda b: gzip.decompress(b) == data),
            (["gunzip", "f.gz"], {"f.gz": gzip.compress(data, 1)}, "f", lambda b: b == data),
            (["zlib", "compress", "f", "f.zz"], {"f": data}, "f.zz",
             lambda b: zlib.decompress(b) == data),
            (["zlib", "decompress", "f.zz", "f"], {"f.zz": zlib.compress(data, 1)}, "f",
             lambda b: b == data),
        ]
        numbers = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGXFSZ,
                   signal.SIGXCPU, signal.SIGUSR1, signal.SIGALRM, signal.SIGPIPE,
                   signal.SIGRTMIN, signal.SIGKILL]
        no_core = lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        def prepare(inputs):
            for name in self.files():
                os.remove(self.path(name))
            for name, content in inputs.items():
                self.write(name, content)

        # How long each run takes undisturbed: the signals fall anywhere in it and just after.
        durations = []
        for args, inputs, _, _ in commands:
            prepare(inputs)
            start = time.monotonic()
            self.assertEqual(self.kwzhost(*args).code, 0)
            durations.append(time.monotonic() - start)
        rng = random.Random(51)
        interrupted = 0
        for _ in range(count):
            which = rng.randrange(len(commands))
            args, inputs, made, complete = commands[which]
            number = rng.choice(numbers)
            prepare(inputs)
            process = subprocess.Popen(KWZHOST + args, cwd=self.dir, env=ENV,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       preexec_fn=no_core)
            self.addCleanup(GzipPromisesTest.stop, process)
            delay = rng.uniform(0, durations[which] * 1.1)
            start = time.monotonic()
            try:
                process.wait(timeout=delay)
                # Over before its signal was due: the machine got faster than when the runs
                # were timed (other tests ended), so aim the next signals at the shorter run.
                durations[which] = (durations[which] + time.monotonic() - start) / 2
            except subprocess.TimeoutExpired:
                process.send_signal(number)
            _, err = process.communicate(timeout=120)
            label = "%s after %s" % (signal.Signals(number).name, " ".join(args))
            if process.returncode == 0:
                # gzip and gunzip replace their input; the zlib command keeps it.
                kept = list(inputs) if args[0] == "zlib" else []
                self.assertEqual(self.files(), sorted(kept + [made]), label)
                self.assertTrue(complete(self.read(made)), label)
                continue
            interrupted += 1
            self.assertEqual(process.returncode, -number, (label, err))
            left = self.files()
            if number == signal.SIGKILL:
                left = [n for n in left if not n.endswith(".kwz-partial")]
            # Before the output went into place, after it, or after the input went as well:
            # whatever is there is whole, and something always holds the data.
            self.assertLessEqual(set(left), set(inputs) | {made}, label)
            for name in set(inputs) & set(left):
                self.assertEqual(self.read(name), inputs[name], label)
            if made in left:
                self.assertTrue(complete(self.read(made)), label)
            else:
                self.assertEqual(sorted(inputs), left, label)
        # Most signals met a run at work, not one already over.
        self.assertGreater(interrupted, count // 2)


class WithoutProcTest(ToolTest):
    """Without /proc (a container, a chroot): the plug-in is still found beside kwzhost, and the
    gzip layer still reaches files, standard input and output, through FIFOs of kwzhost's own in
    place of the names /proc gives."""

    def test_every_command_works_without_proc(self):
        if EMULATED:
            self.skipTest("/proc is this system's, and the emulator needs it")
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("NOTE: needs root and unshare(1) to hide /proc; not run")
        with open(KWZHOST[-1], "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("NOTE: a sanitized build reads its options, and checks for leaks, "
                              "through /proc, and stops without it; not run")
        probe = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc"],
                               capture_output=True, timeout=60)
        if probe.returncode != 0:
            self.skipTest("NOTE: cannot hide /proc here (%s); not run"
                          % probe.stderr.decode("utf-8", "replace").strip())
        data = text_like(300_000, seed=42)
        self.write("f", data)
        self.write("m.gz", gzip.compress(data[:1000]) + gzip.compress(data))
        env, left = self.scratch()
        steps = [
            (["gzip", "-k", "f"], None),
            (["gzip", "-c", "f"], None),
            (["gunzip", "-c", "f.gz"], data),
            (["gunzip", "-k", "m.gz"], None),
            (["gzip", "-l", "m.gz"], None),
            (["gunzip", "-c"], data),
            (["zlib", "compress", "f", "f.zz"], None),
            (["zlib", "decompress", "f.zz"], data),
            (["--version"], None),
        ]
        for args, out in steps:
            with self.subTest(" ".join(args)):
                stdin = self.read("f.gz") if args == ["gunzip", "-c"] else b""
                # Started by a relative path from its own folder, as nothing then says where it is.
                run = subprocess.run(
                    ["unshare", "-m", "sh", "-c",
                     'mount -t tmpfs none /proc && cd "$1" && shift && exec "$@"', "sh",
                     os.path.dirname(KWZHOST[-1]), "./" + os.path.basename(KWZHOST[-1])]
                    + [a if a.startswith("-") or a in ("gzip", "gunzip", "zlib", "compress",
                                                        "decompress") else self.path(a)
                       for a in args],
                    input=stdin, capture_output=True, env=env, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                if out is not None:
                    self.assertEqual(run.stdout, out)
        # Started by its name alone, as found in PATH.
        run = subprocess.run(
            ["unshare", "-m", "sh", "-c", 'mount -t tmpfs none /proc && exec "$@"', "sh",
             os.path.basename(KWZHOST[-1]), "crc32", self.path("f")],
            capture_output=True, cwd=self.dir, timeout=120,
            env=dict(env, PATH=os.path.dirname(KWZHOST[-1]) + os.pathsep + env["PATH"]))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.decode().strip(), "%08x" % zlib.crc32(data))
        self.assertEqual(self.read("m"), data[:1000] + data)
        self.assertEqual(gzip.decompress(self.read("f.gz")), data)
        self.assertEqual(zlib.decompress(self.read("f.zz")), data)
        self.assertEqual(left(), [])


class TerminalTest(ToolTest):
    """What goes to and comes from a terminal, compared with gzip 1.12 on a pseudo-terminal."""

    def setUp(self):
        super().setUp()
        if EMULATED:
            self.skipTest("a terminal of this system is no console to a Windows program")

    def run_on_terminal(self, command, where, stdin=None):
        """Runs `command` with standard output (`where` "out") or standard input ("in") on a
        new pseudo-terminal; the status and the first line of standard error."""
        import pty
        ours, theirs = pty.openpty()
        self.addCleanup(os.close, ours)
        try:
            if where == "out":
                run = subprocess.run(command, cwd=self.dir, env=ENV, stdout=theirs,
                                     stderr=subprocess.PIPE, input=stdin, timeout=60)
            else:
                run = subprocess.run(command, cwd=self.dir, env=ENV, stdin=theirs,
                                     capture_output=True, timeout=60)
        finally:
            os.close(theirs)
        program = "gzip" if command[0] == "gzip" else "kwzhost"
        return run.returncode, first_line(run.stderr.decode("utf-8", "replace"), program)

    def test_terminals_as_gzip_treats_them(self):
        self.write("f", b"data\n")
        cases = [
            # gzip -c FILE writes to a terminal; standard input compressed is not written to one.
            (["-c", "f"], ["gzip", "-c", "f"], ["zlib", "compress", "f"], "out", b""),
            ([], ["gzip"], ["zlib", "compress"], "out", b"data\n"),
            (["-f"], ["gzip", "-f"], ["zlib", "compress", "-f"], "out", b"data\n"),
            # Nothing compressed is read from a terminal.
            (["-d"], ["gunzip"], ["zlib", "decompress"], "in", None),
            (["-t"], ["gzip", "-t"], None, "in", None),
        ]
        for flags, ours, stream, where, stdin in cases:
            with self.subTest(" ".join(flags) or "no options", where=where):
                peer = self.run_on_terminal(["gzip"] + flags, where, stdin)
                self.assertEqual(self.run_on_terminal(KWZHOST + ours, where, stdin), peer)
                if stream is not None:
                    code, line = self.run_on_terminal(KWZHOST + stream, where, stdin)
                    self.assertEqual(code, peer[0])
                    self.assertEqual(line.replace("kwzhost zlib", "gzip"),
                                     peer[1].replace("kwzhost gzip", "gzip"))


class ZlibTest(ToolTest):
    def test_compressed_streams_are_read_by_python(self):
        for label, data in SAMPLES:
            for level in (["-l", "0"], ["-l", "1"], []) if label != "empty" else ([],):
                with self.subTest(label, level=level):
                    self.write("in", data)
                    result = self.kwzhost("zlib", "compress", *level, "in", "out.zz")
                    self.assertEqual(result.code, 0, result.err)
                    self.assertEqual(zlib.decompress(self.read("out.zz")), data)
                    os.remove(self.path("out.zz"))

    def test_python_streams_are_decompressed(self):
        for label, data in SAMPLES:
            with self.subTest(label):
                self.write("in.zz", zlib.compress(data, 9))
                result = self.kwzhost("zlib", "decompress", "in.zz", "out")
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual(self.read("out"), data)
                os.remove(self.path("out"))

    def test_standard_input_and_output(self):
        data = text_like(200_000, seed=8)
        packed = self.kwzhost("zlib", "compress", "-l", "9", stdin=data)
        self.assertEqual(packed.code, 0, packed.err)
        self.assertEqual(zlib.decompress(packed.out), data)
        unpacked = self.kwzhost("zlib", "decompress", "-", "-", stdin=zlib.compress(data))
        self.assertEqual(unpacked.code, 0, unpacked.err)
        self.assertEqual(unpacked.out, data)

    def test_bad_streams_fail_without_output(self):
        good = zlib.compress(text_like(300_000, seed=9))
        with_dictionary = zlib.compressobj(zdict=b"the quick brown fox")
        needs_dictionary = with_dictionary.compress(b"the quick brown fox") + with_dictionary.flush()
        cases = [
            ("truncated", good[: len(good) // 2], "unexpected end"),
            ("empty", b"", "unexpected end"),
            ("gzip data", gzip.compress(b"abc"), "incorrect header check"),
            ("damaged check value", good[:-1] + bytes([good[-1] ^ 1]), "incorrect data check"),
            ("preset dictionary", needs_dictionary, "dictionary"),
        ]
        for label, data, cause in cases:
            with self.subTest(label):
                self.write("bad.zz", data)
                result = self.kwzhost("zlib", "decompress", "bad.zz", "out")
                self.assertOneLineError(result, "bad.zz")
                self.assertIn(cause, result.err)
                self.assertEqual(self.files(), ["bad.zz"])

    def test_trailing_data_is_a_warning(self):
        data = text_like(100_000, seed=10)
        for label, tail in (("in the last piece", b"junk"), ("in later pieces", bytes(200_000))):
            with self.subTest(label):
                self.write("t.zz", zlib.compress(data) + tail)
                result = self.kwzhost("zlib", "decompress", "t.zz", "out", "-f")
                self.assertOneLineError(result, "t.zz", code=2)
                self.assertEqual(self.read("out"), data)

    def test_existing_output_is_not_overwritten_without_force(self):
        self.write("in", b"data")
        self.write("out", b"precious")
        refused = self.kwzhost("zlib", "compress", "in", "out")
        self.assertOneLineError(refused, "out", code=2)
        self.assertIn("out already exists;\tnot overwritten", refused.err)
        self.assertEqual(self.read("out"), b"precious")
        self.assertEqual(self.files(), ["in", "out"])
        forced = self.kwzhost("zlib", "compress", "-f", "in", "out")
        self.assertEqual(forced.code, 0, forced.err)
        self.assertEqual(zlib.decompress(self.read("out")), b"data")

    def test_forced_output_that_is_no_regular_file_is_written_into_never_replaced(self):
        """-f replaces a regular OUT only: a FIFO or a device node is written into, as a shell's
        redirection writes into it, and a symbolic link is refused, its target untouched."""
        if EMULATED:
            self.skipTest("FIFOs, device nodes and links are this system's")
        data = text_like(50_000, seed=41)
        self.write("in", data)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        got = []
        reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
        reader.start()
        result = self.kwzhost("zlib", "compress", "-f", "in", "fifo")
        reader.join(timeout=60)
        self.assertEqual(result.code, 0, result.err)
        self.assertEqual(zlib.decompress(got[0]), data)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        if os.geteuid() == 0:
            null = self.path("null")
            os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))
            result = self.kwzhost("zlib", "compress", "-f", "in", "null")
            self.assertEqual(result.code, 0, result.err)
            self.assertTrue(stat.S_ISCHR(os.lstat(null).st_mode))
        self.write("target", b"precious")
        os.symlink("target", self.path("link"))
        for command in ("compress", "decompress"):
            with self.subTest(command):
                source = "in" if command == "compress" else "in.zz"
                self.write("in.zz", zlib.compress(data))
                result = self.kwzhost("zlib", command, "-f", source, "link")
                self.assertOneLineError(result, "link: Too many levels of symbolic links")
                self.assertEqual(os.readlink(self.path("link")), "target")
                self.assertEqual(self.read("target"), b"precious")
        os.mkdir(self.path("folder"))
        result = self.kwzhost("zlib", "compress", "-f", "in", "folder")
        self.assertOneLineError(result, "folder: Is a directory")
        self.assertEqual(sorted(os.listdir(self.path("folder"))), [])

    def test_output_gets_the_mode_of_its_input_or_of_a_new_file(self):
        """OUT is made private while it is written, then given IN's mode (as gzip(1) gives its
        output), or from standard input the mode any new file gets: 0666 less the umask."""
        if EMULATED:
            self.skipTest("Windows keeps no mode")
        self.write("in", b"data")
        for umask in (0o022, 0o077, 0o002):
            for mode in (0o640, 0o604, 0o755):
                with self.subTest(umask=oct(umask), mode=oct(mode)):
                    os.chmod(self.path("in"), mode)
                    for command in ("compress", "decompress"):
                        source = "in" if command == "compress" else "in.zz"
                        if command == "decompress":
                            self.write("in.zz", zlib.compress(b"data"))
                            os.chmod(self.path("in.zz"), mode)
                        run = subprocess.run(KWZHOST + ["zlib", command, source, "out"],
                                             cwd=self.dir, env=ENV, umask=umask,
                                             capture_output=True, timeout=60)
                        self.assertEqual(run.returncode, 0, run.stderr)
                        self.assertEqual(stat.S_IMODE(os.stat(self.path("out")).st_mode), mode)
                        os.remove(self.path("out"))
                with self.subTest(umask=oct(umask), input="stdin"):
                    run = subprocess.run(KWZHOST + ["zlib", "compress", "-", "out"], input=b"x",
                                         cwd=self.dir, env=ENV, umask=umask,
                                         capture_output=True, timeout=60)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(stat.S_IMODE(os.stat(self.path("out")).st_mode),
                                     0o666 & ~umask)
                    os.remove(self.path("out"))

    def test_usage_errors(self):
        for args in (["zlib"], ["zlib", "squeeze"], ["zlib", "compress", "-l", "10"],
                     ["zlib", "decompress", "-l", "1"], ["zlib", "compress", "a", "b", "c"]):
            with self.subTest(" ".join(args)):
                self.assertUsageError(self.kwzhost(*args), "zlib")


def peer_output(command, data):
    """What gzip(1) or pigz make of `data` on standard input, or None when it is not installed."""
    if shutil.which(command[0]) is None:
        return None
    return subprocess.run(command, input=data, capture_output=True, check=True,
                          timeout=60).stdout


class ZlibFormatTest(ToolTest):
    """kwzhost zlib with --format and --flush: the formats and flushes of the streaming classes."""

    WBITS = {"zlib": 15, "gzip": 31, "raw": -15}

    def test_every_format_is_read_by_its_peers(self):
        for label, data in SAMPLES:
            for fmt, wbits in self.WBITS.items():
                with self.subTest(label, format=fmt):
                    self.write("in", data)
                    result = self.kwzhost("zlib", "compress", "--format", fmt, "-l", "9", "in", "out")
                    self.assertEqual(result.code, 0, result.err)
                    packed = self.read("out")
                    self.assertEqual(zlib.decompress(packed, wbits), data)
                    if fmt == "gzip":
                        self.assertEqual(gzip.decompress(packed), data)
                        self.assertEqual(packed[:10], b"\x1f\x8b\x08\0\0\0\0\0\x02\xff")
                        self.assertEqual(peer_output(["gzip", "-dc"], packed) or data, data)
                        self.assertEqual(peer_output(["pigz", "-dc"], packed) or data, data)
                    os.remove(self.path("out"))

    def test_peers_streams_are_read_in_their_format_and_by_the_header(self):
        data = text_like(300_000, seed=11)
        made = [("zlib", "zlib", zlib.compress(data, 9)),
                ("zlib", "Python, window 9", zlib.compress(data, 6, 9)),
                ("gzip", "Python", gzip.compress(data, mtime=0)),
                ("gzip", "Python, window 10", zlib.compress(data, 6, 26)),
                ("gzip", "gzip(1)", peer_output(["gzip", "-9", "-c"], data)),
                ("gzip", "pigz", peer_output(["pigz", "-c", "-b", "64"], data)),
                ("zlib", "pigz", peer_output(["pigz", "-z", "-c"], data)),
                ("raw", "Python", raw_deflate(data)),
                ("raw", "Python, window 9", raw_deflate(data, 1, 9))]
        for fmt, producer, stream in made:
            if stream is None:
                continue
            for reader in (fmt, "auto") if fmt != "raw" else (fmt,):
                with self.subTest(producer, format=fmt, reader=reader):
                    result = self.kwzhost("zlib", "decompress", "--format", reader, stdin=stream)
                    self.assertEqual(result.code, 0, result.err)
                    self.assertEqual(result.out, data)

    def test_gzip_members_follow_each_other_as_gzip_reads_them(self):
        """The end of gzip data is judged as gunzip judges it, compared with gzip -dc on the same
        stream: padding read silently, a single byte taken for a cut magic number, anything else
        a warning."""
        a, b = text_like(100_000, seed=12), random_bytes(70_000, seed=12)
        members = gzip.compress(a) + gzip.compress(b"") + (peer_output(["pigz", "-c"], b) or
                                                            gzip.compress(b))
        damaged = gzip.compress(b)
        damaged = damaged[:-8] + bytes([damaged[-8] ^ 1]) + damaged[-7:]
        cases = [
            ("members", members, a + b, None),
            ("zeros after the last member", members + bytes(100), a + b, None),
            ("512 zeros of padding", members + bytes(512), a + b, None),
            ("padding past a piece", members + bytes(200_000), a + b, None),
            ("text after the last member", members + b"not a member", a + b, "trailing"),
            ("one byte after the last member", members + b"\x1f", None, "unexpected end"),
            ("one other byte after the last member", members + b"\n", None, "unexpected end"),
            ("two bytes after the last member", members + b"\n\n", a + b, "trailing"),
            ("zeros and then text", members + bytes(100) + b"x", a + b, "trailing"),
            ("a second member cut short", gzip.compress(a) + gzip.compress(b)[:-3], None,
             "unexpected end"),
            ("a damaged second member", gzip.compress(a) + damaged, None,
             "incorrect data check"),
        ]
        for label, stream, content, message in cases:
            peer = subprocess.run(["gzip", "-dc"], input=stream, capture_output=True, timeout=60)
            for reader in ("gzip", "auto"):
                with self.subTest(label, reader=reader):
                    self.write("in.gz", stream)
                    result = self.kwzhost("zlib", "decompress", "--format", reader, "-f",
                                          "in.gz", "out")
                    self.assertEqual(result.code, peer.returncode, result.err)
                    if content is not None:
                        self.assertEqual(self.read("out"), content)
                        self.assertEqual(peer.stdout, content)
                    else:
                        self.assertEqual(self.files(), ["in.gz"])
                    if message:
                        self.assertOneLineError(result, "in.gz", code=peer.returncode)
                        self.assertIn(message, result.err)
                    else:
                        self.assertEqual(result.err, "")
                    if os.path.exists(self.path("out")):
                        os.remove(self.path("out"))
                    piped = self.kwzhost("zlib", "decompress", "--format", reader, stdin=stream)
                    self.assertEqual(piped.code, peer.returncode, piped.err)

    def test_foreign_and_damaged_data_fail_in_every_format(self):
        data = text_like(50_000, seed=13)
        z, g, r = zlib.compress(data), gzip.compress(data, mtime=0), raw_deflate(data)
        cases = [
            ("zlib", "gzip data", g, "incorrect header check"),
            ("zlib", "raw data", r, "incorrect header check"),
            ("gzip", "zlib data", z, "incorrect header check"),
            ("gzip", "a damaged CRC", g[:-8] + bytes([g[-8] ^ 1]) + g[-7:], "incorrect data check"),
            ("gzip", "a damaged length", g[:-1] + bytes([g[-1] ^ 1]), "incorrect length check"),
            ("gzip", "cut short", g[:-3], "unexpected end"),
            ("raw", "gzip data", g, "invalid block type"),
            ("raw", "cut short", r[: len(r) // 2], "unexpected end"),
            ("auto", "raw data", r, "incorrect header check"),
            ("auto", "a damaged Adler-32", z[:-1] + bytes([z[-1] ^ 1]), "incorrect data check"),
        ]
        for fmt, label, stream, message in cases:
            with self.subTest(label, format=fmt):
                self.write("bad", stream)
                result = self.kwzhost("zlib", "decompress", "--format", fmt, "bad", "out")
                self.assertOneLineError(result, "bad")
                self.assertIn(message, result.err)
                self.assertEqual(self.files(), ["bad"])

    def test_usage_errors(self):
        for args in (["compress", "--format", "auto"], ["compress", "--format", "bzip2"],
                     ["decompress", "--format", "GZIP"], ["decompress", "--format"]):
            with self.subTest(" ".join(args)):
                self.assertUsageError(self.kwzhost("zlib", *args), "zlib")

    def start(self, *args, stdin):
        process = subprocess.Popen(KWZHOST + ["zlib"] + list(args), stdin=stdin,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir,
                                   env=ENV)
        self.addCleanup(process.wait, 300)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        return process

    def read_until(self, stream, decode, expected):
        """Reads from the live pipe until `decode` has made `expected` of it. A reader thread
        keeps a stalled pipe from hanging the test: after a generous wait it fails instead."""
        got = bytearray()
        done = threading.Event()

        def reader():
            while len(got) < len(expected):
                piece = os.read(stream.fileno(), 65536)
                if not piece:
                    break
                got.extend(decode(piece))
            done.set()

        thread = threading.Thread(target=reader, daemon=True)
        thread.start()
        self.assertTrue(done.wait(120), "nothing more came through the pipe")
        return bytes(got)

    def test_flush_passes_each_line_on_while_the_pipe_stays_open(self):
        lines = [b"first line\n", text_like(5000, seed=14), b"x", random_bytes(100_000, seed=14),
                 b"last line\n"]
        for fmt, wbits in self.WBITS.items():
            with self.subTest(format=fmt):
                compressor = self.start("compress", "--format", fmt, "--flush",
                                        stdin=subprocess.PIPE)
                peer = zlib.decompressobj(wbits)
                for line in lines:
                    compressor.stdin.write(line)
                    compressor.stdin.flush()
                    # The whole line decodes before any more input is given.
                    self.assertEqual(self.read_until(compressor.stdout, peer.decompress, line),
                                     line)
                compressor.stdin.close()
                self.assertEqual(peer.decompress(compressor.stdout.read()), b"")
                self.assertTrue(peer.eof)
                self.assertEqual(compressor.wait(300), 0, compressor.stderr.read())

    def test_flushed_stream_pipes_live_through_the_decompressor(self):
        compressor = self.start("compress", "--format", "gzip", "--flush", stdin=subprocess.PIPE)
        decompressor = self.start("decompress", "--format", "gzip", "--flush",
                                  stdin=compressor.stdout)
        for line in (b"hello\n", text_like(70_000, seed=15), b"bye\n"):
            compressor.stdin.write(line)
            compressor.stdin.flush()
            self.assertEqual(self.read_until(decompressor.stdout, bytes, line), line)
        compressor.stdin.close()
        self.assertEqual(decompressor.stdout.read(), b"")
        self.assertEqual(compressor.wait(300), 0)
        self.assertEqual(decompressor.wait(300), 0, decompressor.stderr.read())


class ChecksumTest(ToolTest):
    def test_checksums_match_python(self):
        # 2.5 MiB spans three memoryblock pieces, so each continues from the last result.
        contents = {"empty": b"", "one": b"a", "large": text_like(2_600_000, seed=11)}
        for name, data in contents.items():
            self.write(name, data)
        for command, function in (("crc32", zlib.crc32), ("adler32", zlib.adler32)):
            with self.subTest(command):
                single = self.kwzhost(command, "large")
                self.assertEqual(single.code, 0, single.err)
                self.assertEqual(single.out, b"%08x\n" % function(contents["large"]))
                several = self.kwzhost(command, *contents)
                expected = b"".join(b"%08x\t%s\n" % (function(d), n.encode())
                                    for n, d in contents.items())
                self.assertEqual(several.out.replace(b"\r\n", b"\n"), expected)
                piped = self.kwzhost(command, stdin=contents["large"])
                self.assertEqual(piped.out.replace(b"\r\n", b"\n"),
                                 b"%08x\n" % function(contents["large"]))

    def test_missing_file_is_an_error_for_that_file_only(self):
        self.write("present", b"abc")
        result = self.kwzhost("crc32", "absent", "present")
        self.assertOneLineError(result, "absent")
        self.assertEqual(result.out.replace(b"\r\n", b"\n"),
                         b"%08x\tpresent\n" % zlib.crc32(b"abc"))


class InfoTest(ToolTest):
    def info(self, *args):
        result = self.kwzhost("info", "--json", *args)
        self.assertEqual(result.code, 0, result.err)
        return json.loads(result.out)

    def test_json_matches_the_golden_record_structurally(self):
        got, want = self.info(), GOLDEN
        self.assertEqual(got["interfaceVersion"], want["interfaceVersion"])
        self.assertEqual(got["methodRecordWords"], want["methodRecordWords"])
        self.assertLessEqual(set(want), set(got))
        # The version that the plug-in file carries is this build's, on every target.
        self.assertEqual(got["pluginVersion"], BUILD_VERSION)
        self.assertEqual(got["problems"], [])
        # The zlib built into the plug-in, whatever the machine has.
        self.assertEqual(got["zlibVersion"], "1.3.1")
        self.assertEqual([c["name"] for c in got["classes"]], [c["name"] for c in want["classes"]])
        self.assertEqual(got["globalMethods"], want["globalMethods"])
        exact = got["wordBits"] == want["wordBits"]
        for c, w in zip(got["classes"], want["classes"]):
            with self.subTest(c["name"]):
                for key in ("recordVersion", "flags", "dataOffset", "constructor", "destructor",
                            "destructorIsClose", "methods"):
                    self.assertEqual(c[key], w[key], key)
                if exact:
                    self.assertEqual(c["dataSize"], w["dataSize"])
                    self.assertEqual(c["properties"], w["properties"])
                    continue
                # Wider words move the fields of zlib's stream record; they stay distinct and
                # inside the instance data.
                self.assertGreaterEqual(c["dataSize"], w["dataSize"])
                strip = lambda p: {k: v for k, v in p.items() if k != "offset"}
                self.assertEqual([strip(p) for p in c["properties"]],
                                 [strip(p) for p in w["properties"]])
                offsets = [p["offset"] for p in c["properties"] if p["getter"] == "direct"]
                self.assertEqual(len(set(offsets)), len(offsets))
                self.assertTrue(all(o + 4 <= c["dataSize"] for o in offsets), offsets)

    def test_old_host_receives_compact_method_records(self):
        for version in ("5.8", "none"):
            with self.subTest(version):
                got = self.info("--host-version", version)
                self.assertEqual(got["methodRecordWords"], 3)
                self.assertEqual(got["problems"], [])
                declarations = [m["declaration"] for m in got["classes"][0]["methods"]]
                self.assertEqual(declarations,
                                 [m["declaration"] for m in GOLDEN["classes"][0]["methods"]])
                self.assertTrue(all("flags" not in m for m in got["classes"][0]["methods"]))

    def test_records_a_host_rejects_are_flagged(self):
        result = self.kwzhost("info", "--json", "--plugin", FAULTY_PLUGIN)
        self.assertEqual(result.code, 1, result.err)
        got = json.loads(result.out)
        self.assertEqual(got["interfaceVersion"], 8)
        broken, countless = got["classes"]
        self.assertEqual([(m["declaration"], m["registered"]) for m in broken["methods"]],
                         [("Fine", True), ("Broken(x as widget)", False)])
        self.assertEqual([(p["name"], p["registered"]) for p in broken["properties"]],
                         [("Inside", True), ("Outside", False)])
        self.assertEqual(got["globalMethods"][0]["registered"], False)
        problems = "\n".join(got["problems"])
        for fault in ("interface version 8", "Broken(x as widget)", "\"Outside\"",
                      "CountlessKWZ: no methods", "CountlessKWZ: propertyCount 3",
                      "UnclosedKWZ("):
            self.assertIn(fault, problems)
        text = self.kwzhost("info", "--plugin", FAULTY_PLUGIN)
        self.assertEqual(text.code, 1)
        self.assertRegex(text.out.decode(), r"Broken\(x as widget\) +<< not registered")
        self.assertIn("problems (%d)" % len(got["problems"]), text.out.decode())

    def test_text_names_every_member(self):
        result = self.kwzhost("info")
        self.assertEqual(result.code, 0, result.err)
        text = result.out.decode()
        self.assertIn("problems: none", text)
        self.assertIn("interface    version 9", text)
        for c in GOLDEN["classes"]:
            self.assertIn("class " + c["name"], text)
            for p in c["properties"]:
                self.assertRegex(text, r"\n    %s +%s " % (p["name"], p["type"]))
            for m in c["methods"]:
                self.assertIn("\n    " + m["declaration"] + "\n", text.replace("\r", ""))
        for m in GOLDEN["globalMethods"]:
            self.assertIn(m["declaration"], text)

    def test_plugin_is_chosen_by_option_then_environment(self):
        missing = os.path.join(self.dir, "no-such-plugin.so")
        by_option = self.kwzhost("--plugin", missing, "info")
        self.assertOneLineError(by_option, "no-such-plugin.so")
        by_environment = self.kwzhost("info", env=dict(ENV, KWZ_PLUGIN=missing))
        self.assertOneLineError(by_environment, "no-such-plugin.so")
        not_a_plugin = self.path("not-a-plugin")
        self.write("not-a-plugin", b"this is not a library")
        self.assertOneLineError(self.kwzhost("info", "--plugin", not_a_plugin), "not-a-plugin")
        # --plugin wins over the environment; the default is the plug-in beside kwzhost.
        beside = self.info("--plugin", GOLDEN_PLUGIN)
        self.assertEqual(beside["problems"], [])
        result = self.kwzhost("info", "--plugin", GOLDEN_PLUGIN, env=dict(ENV, KWZ_PLUGIN=missing))
        self.assertEqual(result.code, 0, result.err)

    def test_plugin_version_is_read_from_the_file_it_loads(self):
        # A copy of the plug-in whose version record says another version, byte for byte the
        # same length: info must show that one, beside kwzhost's own, which stays.
        with open(GOLDEN_PLUGIN, "rb") as f:
            original = f.read()
        other = "".join(str((int(c) + 1) % 10) if c.isdigit() else c for c in BUILD_VERSION)
        patched = original
        for encoding, end in (("ascii", b"\0"), ("utf-16-le", b"\0\0")):
            patched = patched.replace(BUILD_VERSION.encode(encoding) + end,
                                      other.encode(encoding) + end)
        self.assertNotEqual(patched, original, "no version record found in the plug-in")
        self.write(os.path.basename(GOLDEN_PLUGIN), patched)
        # name | plug-in | version in the file | zlib that its Version property gives
        cases = (("as built", GOLDEN_PLUGIN, BUILD_VERSION, "1.3.1"),
                 ("another version", self.path(os.path.basename(GOLDEN_PLUGIN)), other, "1.3.1"),
                 ("no version record", FAULTY_PLUGIN, None, None))
        for name, plugin, want, zlib_version in cases:
            with self.subTest(name):
                result = self.kwzhost("info", "--json", "--plugin", plugin)
                got = json.loads(result.out)
                self.assertEqual((got["pluginVersion"], got["kwzhostVersion"]),
                                 (want, BUILD_VERSION))
                text = self.kwzhost("info", "--plugin", plugin).out.decode().splitlines()
                version = self.kwzhost("--plugin", plugin, "--version")
                self.assertEqual(version.code, 0, version.err)
                lines = version.out.decode().replace("\r\n", "\n").splitlines()
                self.assertEqual(lines[0], "kwzhost (KWZZipPlugin) " + BUILD_VERSION)
                zlib_part = ", zlib " + zlib_version if zlib_version else ""
                if want is None:
                    self.assertEqual(text[1], "plug-in      no version (the file carries no "
                                              "version note or resource)")
                    self.assertEqual(lines[1], "plug-in %s, no version found in the file%s"
                                     % (plugin, zlib_part))
                    continue
                source = "version resource" if plugin.endswith(".dll") else "ELF note"
                self.assertEqual(text[1], "plug-in      version %s (the file's %s)" % (want, source))
                self.assertEqual(lines[1], "plug-in %s, version %s%s" % (plugin, want, zlib_part))

    def test_version_fails_where_no_plugin_loads(self):
        # Only a file that loads as a plug-in gets the plug-in's line, with the zlib it answers
        # with; anything else fails after kwzhost's own line, with the system's reason.
        self.write("not-a-plugin", b"this is not a library")
        os.mkdir(self.path("folder"))
        # name | --plugin | the reason on a POSIX system
        cases = [("missing", self.path("missing.so"), "No such file or directory"),
                 ("a folder", self.path("folder"), "Is a directory"),
                 ("not a library", self.path("not-a-plugin"), None)]
        if not EMULATED:
            cases.append(("a program", shutil.which("ls"), None))
        for name, plugin, reason in cases:
            with self.subTest(name):
                result = self.kwzhost("--plugin", plugin, "--version")
                self.assertOneLineError(result, plugin)
                # The path once, even where the system's reason names it again.
                self.assertEqual(result.err.count(plugin), 1, result.err)
                if reason and not EMULATED:
                    self.assertIn(reason, result.err)
                self.assertEqual(result.out.decode().replace("\r\n", "\n"),
                                 "kwzhost (KWZZipPlugin) %s\n" % BUILD_VERSION)
        # The plug-in beside kwzhost when none is named; the environment's when it names one.
        beside = self.kwzhost("--version", env={k: v for k, v in ENV.items() if k != "KWZ_PLUGIN"})
        self.assertEqual(beside.code, 0, beside.err)
        self.assertRegex(beside.out.decode(), r"\nplug-in .*%s, version %s, zlib 1\.3\.1\r?\n$"
                         % (re.escape(os.path.basename(GOLDEN_PLUGIN)), re.escape(BUILD_VERSION)))
        missing = self.kwzhost("--version", env=dict(ENV, KWZ_PLUGIN=self.path("missing.so")))
        self.assertOneLineError(missing, "missing.so")

    def test_a_damaged_plugin_file_gives_no_version(self):
        # The version is read from the file's bytes: a file cut anywhere before its version
        # record, or with the record's sizes overwritten, gives no version and no crash. What
        # does not load fails as info fails; what loads says it has no version.
        with open(GOLDEN_PLUGIN, "rb") as f:
            original = f.read()
        at = original.find(BUILD_VERSION.encode("utf-16-le" if GOLDEN_PLUGIN.endswith(".dll")
                                                else "ascii"))
        self.assertGreater(at, 0)
        damaged = {"empty": b"", "header only": original[:64], "cut in half": original[:at // 2],
                   "cut before the version": original[:at - 1],
                   "sizes overwritten": original[:at - 40] + b"\xff" * 40 + original[at:]}
        for name, data in damaged.items():
            with self.subTest(name):
                self.write("damaged", data)
                result = self.kwzhost("--plugin", self.path("damaged"), "--version")
                info = self.kwzhost("info", "--json", "--plugin", self.path("damaged"))
                if info.out:
                    self.assertIsNone(json.loads(info.out)["pluginVersion"])
                    self.assertEqual(result.code, 0, result.err)
                    self.assertIn(", no version found in the file",
                                  result.out.decode().splitlines()[1])
                else:
                    self.assertOneLineError(result, "damaged")
                    self.assertEqual(len(result.out.decode().splitlines()), 1, result.out)


class HelpTest(ToolTest):
    def test_help_for_the_tool_and_each_command(self):
        for args in (["--help"], ["help"], ["info", "--help"], ["gzip", "--help"],
                     ["gunzip", "-h"], ["zlib", "--help"], ["crc32", "--help"],
                     ["adler32", "--help"]):
            with self.subTest(" ".join(args)):
                result = self.kwzhost(*args, env=dict(ENV, KWZ_PLUGIN="/nonexistent"))
                self.assertEqual(result.code, 0, result.err)
                self.assertTrue(result.out.startswith(b"usage: kwzhost"), result.out[:80])
                text = result.out.decode().replace("\r\n", "\n")
                # Wrapped for a terminal of 100 columns, and each command says what it exits with.
                self.assertLessEqual(max(len(line) for line in text.split("\n")), 96, text)
                if args[0] not in ("--help", "help"):
                    self.assertIn("\nExit status: 0", text)

    def test_unknown_command_and_option(self):
        for args, command in (([], None), (["squeeze"], None), (["--plugin"], None),
                              (["gzip", "-x"], "gzip"), (["gunzip", "--level=3"], "gunzip"),
                              (["crc32", "--nothing"], "crc32"), (["info", "-x"], "info")):
            with self.subTest(" ".join(args)):
                self.assertUsageError(self.kwzhost(*args), command)

    def test_gzip_version_and_license(self):
        for args in (["gzip", "-V"], ["gunzip", "--version"], ["gzip", "-L"],
                     ["gzip", "--license"]):
            with self.subTest(" ".join(args)):
                result = self.kwzhost(*args, env=dict(ENV, KWZ_PLUGIN="/nonexistent"))
                self.assertEqual(result.code, 0, result.err)
                self.assertEqual(result.out.decode().splitlines()[0],
                                 "kwzhost (KWZZipPlugin) " + BUILD_VERSION)


def windows_temporary_folder():
    """The emulator's %TEMP% as a path of this system."""
    echo = subprocess.run(KWZHOST[:-1] + ["cmd", "/c", "echo %TEMP%"], capture_output=True,
                          env=ENV, timeout=120)
    unix = subprocess.run(KWZHOST[:-1] + ["winepath", "-u", echo.stdout.decode().strip()],
                          capture_output=True, env=ENV, timeout=120)
    folder = unix.stdout.decode().strip()
    if not os.path.isdir(folder):
        sys.exit("cannot find the emulator's temporary folder: %r" % folder)
    return folder


def main():
    global KWZHOST, GOLDEN, EMULATED, GOLDEN_PLUGIN, FAULTY_PLUGIN, WINDOWS_TEMP, BUILD_VERSION
    global RENAME_SHIM
    parser = argparse.ArgumentParser()
    parser.add_argument("--kwzhost", required=True)
    parser.add_argument("--faulty-plugin", required=True)
    parser.add_argument("--rename-shim", default="")
    parser.add_argument("--emulator", default="")
    # The build's whole version, as the build wrote it (project()'s, and the commit between
    # releases).
    parser.add_argument("--version-file", required=True)
    parser.add_argument("--golden", default=os.path.join(os.path.dirname(__file__),
                                                         "info_golden.json"))
    args, rest = parser.parse_known_args()
    emulator = [part for part in args.emulator.split(";") if part]
    # Tests start the tool from folders of their own: a program named by a relative path must
    # still be found there.
    if emulator and os.sep in emulator[0]:
        emulator[0] = os.path.abspath(emulator[0])
    EMULATED = bool(emulator)
    with open(args.version_file) as f:
        BUILD_VERSION = f.read().strip()
    FAULTY_PLUGIN = os.path.abspath(args.faulty_plugin)
    RENAME_SHIM = os.path.abspath(args.rename_shim) if args.rename_shim else None
    KWZHOST = emulator + [os.path.abspath(args.kwzhost)]
    folder = os.path.dirname(os.path.abspath(args.kwzhost))
    GOLDEN_PLUGIN = next(os.path.join(folder, name) for name in os.listdir(folder)
                         if re.fullmatch(r"KWZZipPlugin\.(so|dll)", name))
    with open(args.golden) as f:
        GOLDEN = json.load(f)
    if EMULATED:
        WINDOWS_TEMP = windows_temporary_folder()
    if shutil.which("gzip") is None:
        sys.exit("gzip(1) is needed for these tests")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


GOLDEN_PLUGIN = None
FAULTY_PLUGIN = None
RENAME_SHIM = None  # the preloaded shim of RenameMomentTest, built on Linux only
BUILD_VERSION = None
WINDOWS_TEMP = None

def default_signal_dispositions():
    """A shell that starts the tests as a background job leaves SIGINT and SIGQUIT ignored, and
    an ignored signal stays ignored in every program started from here, kwzhost included, which
    keeps it so as gzip(1) does. The tests of signals need what a program started from a terminal
    gets; those that want a signal ignored ignore it themselves. SIGPIPE and SIGXFSZ are Python's
    own, and subprocess gives each program the default for them."""
    for number in signal.valid_signals():
        if number in (signal.SIGKILL, signal.SIGSTOP, signal.SIGPIPE, signal.SIGXFSZ):
            continue
        try:
            if signal.getsignal(number) == signal.SIG_IGN:
                signal.signal(number, signal.SIG_DFL)
        except (OSError, ValueError):
            pass


if __name__ == "__main__":
    default_signal_dispositions()
    main()
