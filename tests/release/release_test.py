#!/usr/bin/env python3
"""Checks the shipped form of a build.

usage: release_test.py --build DIR --version V --version-file FILE --license FILE --plugin PATH
                       --kwzhost PATH --objdump TOOL --objcopy TOOL [--emulator CMD]
                       [--version-probe PATH] [--readelf TOOL] [--git PATH]
                       [--release] [--cpack PATH] [--source-date-epoch SECONDS]
                       [--source DIR --cmake PATH --preset NAME] TEST...

ArtifactTest: the build's name (the release's version, and the commit between releases) in the
DLL's version resource as Windows reads it and in the ELF note as readelf(1) reads it;
CHANGELOG.md's newest entry; in release builds, the debug information split off into files that the artifacts' debug links name,
and no build path left.
PackageTest: the packages CPack makes, unpacked into an empty folder, checked by their own
SHA256SUMS and their own `kwzhost info`; every member with the time SOURCE_DATE_EPOCH, owner 0
and a gzip header without a time.
NoticesTest: what THIRD-PARTY-NOTICES says each shipped file contains and loads, and the package
README's oldest library versions, against what the files' symbols and dynamic sections show.
ReproducibleTest: the plug-in and kwzhost built again from a clone of the same commit (with the same
changes, if any) in a folder of another name and length, and the packages made from them, are
byte for byte the files and packages of this build, named alike.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile
import zlib

ARGS = None
WINDOWS = False


def run(command, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, **kwargs)


def emulated(program, *args):
    return ARGS.emulator + [program, *args]


def sections(path):
    dump = run([ARGS.objdump, "-h", path], check=True).stdout.decode()
    return re.findall(r"^\s*\d+\s+(\S+)\s", dump, re.MULTILINE)


def debug_link(path):
    """The (file name, CRC) that the artifact's .gnu_debuglink names."""
    with tempfile.TemporaryDirectory() as work:
        section = os.path.join(work, "link")
        run([ARGS.objcopy, "--dump-section", ".gnu_debuglink=" + section, path,
             os.path.join(work, "copy")], check=True)
        with open(section, "rb") as f:
            data = f.read()
    name = data[:data.index(b"\0")].decode()
    # The name, zero-padded to four bytes, then the CRC-32 of the debug file.
    (crc,) = struct.unpack_from("<I", data, (len(name) + 4) // 4 * 4)
    return name, crc


def file_crc(path):
    with open(path, "rb") as f:
        return zlib.crc32(f.read())


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ArtifactTest(unittest.TestCase):
    def test_version_resource_agrees_with_the_project(self):
        if not WINDOWS:
            self.skipTest("only the Windows DLL carries a version resource")
        result = run(emulated(ARGS.version_probe, ARGS.plugin))
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        got = dict(line.split("\t", 1) for line in result.stdout.decode().splitlines())
        with open(ARGS.license) as f:
            copyright_line = f.readline().strip()
        # The numbers are the release's; the texts name the build.
        numbers = ARGS.version + ".0"
        self.assertEqual(got, {
            "FILEVERSION": numbers,
            "PRODUCTVERSION": numbers,
            "FILETYPE": "2",  # a DLL
            "FileDescription": got.get("FileDescription"),
            "FileVersion": ARGS.full_version,
            "InternalName": "KWZZipPlugin",
            "LegalCopyright": copyright_line,
            "OriginalFilename": os.path.basename(ARGS.plugin),
            "ProductName": "KWZZipPlugin",
            "ProductVersion": ARGS.full_version,
        })
        self.assertIn("zlib", got["FileDescription"])

    def test_elf_note_names_the_build(self):
        if WINDOWS:
            self.skipTest("the DLL carries a version resource instead")
        notes = run([ARGS.readelf, "--notes", "--wide", ARGS.plugin], check=True).stdout.decode()
        found = re.search(r"^\s*KWZZipPlugin\s+0x[0-9a-f]+\s+NT_VERSION[^\n]*?\s+"
                          r"description data: ([0-9a-f ]+?)\s*$", notes, re.MULTILINE)
        self.assertIsNotNone(found, notes)
        text = bytes.fromhex(found.group(1)).rstrip(b"\0").decode()
        self.assertEqual(text, ARGS.full_version)

    def test_version_names_the_commit_between_releases(self):
        # The release itself is the commit that last set the version in project(), unchanged:
        # every other tree names its commit, and a changed one says so.
        source = os.path.dirname(os.path.realpath(ARGS.license))
        git = lambda *a: run([ARGS.git, "-C", source, *a], check=True).stdout.decode().strip()
        if not ARGS.git or run([ARGS.git, "-C", source, "rev-parse"]).returncode != 0 or \
                os.path.realpath(git("rev-parse", "--show-toplevel")) != source:
            self.skipTest("the sources are no git checkout")
        head = git("rev-parse", "HEAD")
        release = git("log", "-1", "--format=%H", r"-Gproject\(KWZZipPlugin VERSION", "--",
                      "CMakeLists.txt")
        changed = git("status", "--porcelain", "--untracked-files=no") != ""
        if head == release and not changed:
            self.assertEqual(ARGS.full_version, ARGS.version)
        else:
            # Whether files changed between the build and this test is not for it to judge.
            self.assertRegex(ARGS.full_version, r"^%s\+dev\.g%s(\.dirty)?$" % (
                re.escape(ARGS.version), head[:12]))

    def test_changelog_describes_this_version(self):
        # The newest release entry, below [Unreleased], is the version being built.
        with open(os.path.join(os.path.dirname(ARGS.license), "CHANGELOG.md")) as f:
            releases = re.findall(r"^## \[(\d[^\]]*)\] - \d{4}-\d\d-\d\d$", f.read(), re.MULTILINE)
        self.assertTrue(releases, "CHANGELOG.md has no release entry")
        self.assertEqual(releases[0], ARGS.version)

    def test_debug_information_is_split_off_and_linked(self):
        if not ARGS.release:
            self.skipTest("not a release build")
        for artifact in (ARGS.plugin, ARGS.kwzhost):
            with self.subTest(os.path.basename(artifact)):
                shipped = sections(artifact)
                self.assertEqual([s for s in shipped if re.match(r"\.z?debug", s)], [])
                self.assertIn(".gnu_debuglink", shipped)
                name, crc = debug_link(artifact)
                self.assertEqual(name, os.path.basename(artifact) + ".debug")
                debug_file = os.path.join(os.path.dirname(artifact), name)
                self.assertEqual(crc, file_crc(debug_file))
                self.assertIn(".debug_info", sections(debug_file))

    def test_no_build_path_is_left_inside(self):
        if not ARGS.release:
            self.skipTest("not a release build")
        paths = {os.path.realpath(ARGS.build).encode(), os.path.dirname(
            os.path.realpath(ARGS.license)).encode()}
        for artifact in (ARGS.plugin, ARGS.kwzhost):
            for path in (artifact, artifact + ".debug"):
                with self.subTest(os.path.basename(path)):
                    data = read(path)
                    for folder in paths:
                        self.assertNotIn(folder, data)


def unpack(archive, into):
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            z.extractall(into)
            # zipfile drops the mode bits that the archive keeps.
            for info in z.infolist():
                mode = info.external_attr >> 16
                if mode:
                    os.chmod(os.path.join(into, info.filename), mode & 0o777)
    else:
        safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
        with tarfile.open(archive) as t:
            t.extractall(into, **safe)


def make_packages(build, into):
    """Runs CPack over BUILD into INTO; returns {archive name: path}."""
    result = run([ARGS.cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", into])
    if result.returncode != 0:
        raise AssertionError("cpack failed:\n" + result.stdout.decode(errors="replace") +
                             result.stderr.decode(errors="replace"))
    return {entry: os.path.join(into, entry) for entry in sorted(os.listdir(into))
            if os.path.isfile(os.path.join(into, entry))}


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kwz-package-")
        cls.archives = make_packages(ARGS.build, os.path.join(cls.work, "dist"))
        platform = "win32" if WINDOWS else "linux-" + ARGS.arch
        cls.name = "KWZZipPlugin-%s-%s" % (ARGS.full_version, platform)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def unpacked(self, suffix):
        """Unpacks the package of SUFFIX into an empty folder; returns its one top folder, which
        is named as the package."""
        ext = ".zip" if WINDOWS else ".tar.gz"
        into = tempfile.mkdtemp(dir=self.work)
        self.assertIn(self.name + suffix + ext, self.archives, sorted(self.archives))
        unpack(self.archives[self.name + suffix + ext], into)
        self.assertEqual(os.listdir(into), [self.name + suffix])
        return os.path.join(into, self.name + suffix)

    def assertSumsHold(self, top):
        """SHA256SUMS names every other file of TOP, and sha256sum(1) agrees with it."""
        with open(os.path.join(top, "SHA256SUMS")) as f:
            listed = [line.split("  ", 1)[1].rstrip("\n") for line in f]
        self.assertEqual(listed, sorted(set(os.listdir(top)) - {"SHA256SUMS"}))
        check = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=top)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_package_checks_itself(self):
        self.assertEqual(sorted(self.archives), sorted(
            self.name + s + (".zip" if WINDOWS else ".tar.gz") for s in ("", "-debug")))
        top = self.unpacked("")
        plugin, kwzhost = os.path.basename(ARGS.plugin), os.path.basename(ARGS.kwzhost)
        self.assertEqual(sorted(os.listdir(top)), sorted([
            plugin, kwzhost, "README.md", "reference.md", "LICENSE", "THIRD-PARTY-NOTICES",
            "CHANGELOG.md", "SHA256SUMS"]))
        self.assertEqual(read(os.path.join(top, plugin)), read(ARGS.plugin))

        self.assertSumsHold(top)

        # The package's own kwzhost finds the package's own plug-in, from any folder.
        elsewhere = tempfile.mkdtemp(dir=self.work)
        env = {k: v for k, v in os.environ.items() if k != "KWZ_PLUGIN"}
        info = run(emulated(os.path.join(top, kwzhost), "info"), cwd=elsewhere, env=env)
        text = info.stdout.decode(errors="replace").replace("\r\n", "\n")
        self.assertEqual(info.returncode, 0, text + info.stderr.decode(errors="replace"))
        self.assertEqual(text.rstrip("\n").splitlines()[-1], "problems: none")
        self.assertIn(self.name, text.splitlines()[0])
        self.assertIn("kwzhost      version %s\n" % ARGS.full_version, text)
        self.assertIn("plug-in      version %s (the file's " % ARGS.full_version, text)
        # The README tells the user the interface version that the plug-in announces.
        interface = re.search(r"^interface    version (\d+)$", text, re.MULTILINE).group(1)
        with open(os.path.join(top, "README.md")) as f:
            self.assertIn("plug-in interface version " + interface, " ".join(f.read().split()))
        version = run(emulated(os.path.join(top, kwzhost), "--version"), env=env)
        lines = version.stdout.decode(errors="replace").replace("\r\n", "\n").splitlines()
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertEqual(lines[0], "kwzhost (KWZZipPlugin) " + ARGS.full_version)
        self.assertRegex(lines[1], r"^plug-in .*%s, version %s, zlib 1\.3\.1$" % (
            re.escape(plugin), re.escape(ARGS.full_version)))

    def test_debug_package_matches_the_shipped_files(self):
        shipped = self.unpacked("")
        top = self.unpacked("-debug")
        names = [os.path.basename(p) for p in (ARGS.plugin, ARGS.kwzhost)]
        self.assertEqual(sorted(os.listdir(top)),
                         sorted([n + ".debug" for n in names] + ["README.md", "SHA256SUMS"]))
        self.assertSumsHold(top)
        # Each .debug file goes beside the file it describes, as its README says.
        for name in names:
            with self.subTest(name):
                shutil.copy(os.path.join(top, name + ".debug"), shipped)
                link, crc = debug_link(os.path.join(shipped, name))
                self.assertEqual(link, name + ".debug")
                self.assertEqual(crc, file_crc(os.path.join(shipped, link)))
        if not WINDOWS and shutil.which("gdb"):
            # gdb finds the lines of the entry point through the link, and only through it.
            plugin = os.path.join(shipped, names[0])
            ask = ["gdb", "-batch", "-nx", "-ex", "info line REALPluginMain", plugin]
            found = run(ask, cwd=shipped).stdout.decode(errors="replace")
            self.assertRegex(found, r'Line \d+ of "\./plugin/entry\.cpp"')
            os.remove(plugin + ".debug")
            missing = run(ask, cwd=shipped).stdout.decode(errors="replace")
            self.assertNotIn("entry.cpp", missing)

    def test_archives_carry_no_time_owner_or_order_of_the_build(self):
        epoch = ARGS.source_date_epoch
        for archive, path in self.archives.items():
            with self.subTest(archive):
                if archive.endswith(".zip"):
                    with zipfile.ZipFile(path) as z:
                        infos = z.infolist()
                    names = [i.filename for i in infos]
                    # A zip file holds times from 1980 on, to two seconds.
                    when = time.gmtime(max(epoch, 315532800) // 2 * 2)[:6]
                    self.assertEqual({i.date_time for i in infos}, {when})
                    self.assertEqual({i.external_attr >> 16 & 0o777 for i in infos},
                                     {0o644, 0o755})
                else:
                    data = read(path)
                    # gzip's header: magic, method, flags (no FNAME), then a zero MTIME.
                    self.assertEqual(data[:3], b"\x1f\x8b\x08")
                    self.assertEqual(data[3] & 0x08, 0, "a file name in the gzip header")
                    self.assertEqual(data[4:8], b"\0\0\0\0")
                    # GNU tar as the peer: owners, modes and times as a user sees them.
                    listing = run(["tar", "--list", "--verbose", "--numeric-owner",
                                   "--full-time", "--gzip", "--file", path],
                                  env=dict(os.environ, TZ="UTC0"), check=True).stdout.decode()
                    rows = [line.split(None, 5) for line in listing.splitlines()]
                    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
                    self.assertEqual({(r[1], r[3] + " " + r[4]) for r in rows}, {("0/0", stamp)})
                    self.assertLessEqual({r[0] for r in rows},
                                         {"drwxr-xr-x", "-rwxr-xr-x", "-rw-r--r--"})
                    names = [r[5] for r in rows]
                self.assertEqual(names, sorted(names))
                top = archive[:-len(".zip" if WINDOWS else ".tar.gz")]
                self.assertTrue(all(n.rstrip("/") == top or n.startswith(top + "/")
                                    for n in names), names)


class ReproducibleTest(unittest.TestCase):
    def second_tree(self, source):
        """Makes SOURCE the same tree again: a clone of the same commit with the same changes to
        tracked files and the same untracked ones, or, for sources without git history, a copy
        told what this build's version names. Returns the cmake options it needs."""
        top = os.path.realpath(ARGS.source)
        git = [ARGS.git, "-C", top] if ARGS.git else None
        if git and run(git + ["rev-parse"]).returncode == 0 and os.path.realpath(
                run(git + ["rev-parse", "--show-toplevel"]).stdout.decode().strip()) == top:
            head = run(git + ["rev-parse", "HEAD"], check=True).stdout.decode().strip()
            run([ARGS.git, "clone", "--quiet", "--shared", "--no-checkout", top, source],
                check=True)
            run([ARGS.git, "-C", source, "checkout", "--quiet", "--detach", head], check=True)
            changes = run(git + ["diff", "--binary", "HEAD"], check=True).stdout
            if changes:
                subprocess.run([ARGS.git, "-C", source, "apply", "--binary", "-"],
                               input=changes, check=True)
            untracked = run(git + ["ls-files", "-z", "--others", "--exclude-standard"],
                            check=True).stdout.decode().split("\0")
            # The fetched sources too, so that the clone builds without a network.
            for name in [n for n in untracked if n] + [".cache"]:
                here, there = os.path.join(top, name), os.path.join(source, name)
                if os.path.isdir(here):
                    shutil.copytree(here, there, symlinks=True, ignore=shutil.ignore_patterns(
                        "apt") if name == ".cache" else None)
                elif os.path.lexists(here):
                    os.makedirs(os.path.dirname(there), exist_ok=True)
                    shutil.copy2(here, there, follow_symlinks=False)
            return []

        def ignore(directory, names):
            here = os.path.relpath(directory, top)
            skip = {".git"}
            if here == ".":
                skip |= {"build", "dist"}
            if here == ".cache" + os.sep + "sources":
                skip |= {"apt"}
            return [n for n in names if n in skip]

        shutil.copytree(top, source, symlinks=True, ignore=ignore)
        metadata = ARGS.full_version.partition("+")[2]
        return ["-DKWZ_BUILD_METADATA=" + metadata]

    def build_copy(self, folder):
        """Makes the tree again in FOLDER, builds what ships there and returns its build
        folder."""
        source = os.path.join(folder, "src")
        options = self.second_tree(source)
        build = os.path.join(folder, "out")
        # The packages' time is this build's, which came from the commit.
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(ARGS.source_date_epoch))
        for command in (
                [ARGS.cmake, "--preset", ARGS.preset, "-S", source, "-B", build,
                 "-DKWZ_BUILD_TESTS=OFF", "-DKWZ_BUILD_FUZZ=OFF", "-DKWZ_BUILD_BENCH=OFF",
                 *options],
                [ARGS.cmake, "--build", build, "--target", "KWZZipPlugin", "kwzhost"]):
            result = run(command, env=env)
            self.assertEqual(result.returncode, 0, (result.stdout + result.stderr).decode(
                errors="replace")[-4000:])
        # The second tree names itself as this one does.
        with open(os.path.join(build, "generated", "kwz_version.txt")) as f:
            self.assertEqual(f.read().strip(), ARGS.full_version)
        return build

    def assertSameBytes(self, name, got, want, where):
        if got != want:
            at = next((i for i, (x, y) in enumerate(zip(got, want)) if x != y),
                      min(len(got), len(want)))
            self.fail("%s from %s differs from this build's at byte %d (%d and %d bytes)"
                      % (name, where, at, len(got), len(want)))

    def test_a_build_in_another_folder_gives_the_same_bytes(self):
        work = tempfile.mkdtemp(prefix="kwz-repro-")
        self.addCleanup(shutil.rmtree, work, True)
        # One more build is enough: this tree's own is the first, and the copy's folders differ
        # from it in name and in length, so any path or time inside would show.
        build = self.build_copy(os.path.join(work, "second", "folder", "of", "other", "length"))
        for artifact in (ARGS.plugin, ARGS.kwzhost):
            for name in (os.path.basename(artifact), os.path.basename(artifact) + ".debug"):
                with self.subTest(name):
                    self.assertSameBytes(name, read(os.path.join(build, name)),
                                         read(os.path.join(os.path.dirname(artifact), name)),
                                         build)
        # The packages too, packed a while apart, from files of other times and folders.
        ours = make_packages(ARGS.build, os.path.join(work, "ours"))
        theirs = make_packages(build, os.path.join(work, "theirs"))
        self.assertEqual(sorted(theirs), sorted(ours))
        for name in ours:
            with self.subTest(name):
                self.assertSameBytes(name, read(theirs[name]), read(ours[name]), build)


# Where the code of others in a shipped file comes from: the toolchain's own libraries and start
# files, each named as THIRD-PARTY-NOTICES names what it holds. Import libraries of system DLLs
# (kernel32) hold only the jumps to the DLL, which the file then loads.
WINDOWS_PARTS = {
    "libstdc++": ["libstdc++.a", "libsupc++.a"],
    "libgcc": ["libgcc.a", "libgcc_eh.a", "crtbegin.o", "crtend.o"],
    "winpthreads": ["libwinpthread.a"],
    "MinGW-w64 run-time": ["crt2.o", "dllcrt2.o", "libmingw32.a", "libmingwex.a", "libmsvcrt.a",
                           "libmoldname.a"],
    None: ["libkernel32.a"],
}
LINUX_PARTS = {
    "libstdc++": ["libstdc++.a", "libsupc++.a"],
    "libgcc": ["libgcc.a", "libgcc_eh.a", "crtbeginS.o", "crtendS.o", "crtbegin.o", "crtend.o"],
    "glibc start files": ["Scrt1.o", "crt1.o", "crti.o", "crtn.o", "libc_nonshared.a"],
}
# Names the linker makes itself.
LINKER_NAMES = re.compile(r"^(_DYNAMIC|_GLOBAL_OFFSET_TABLE_|__GNU_EH_FRAME_HDR|__bss_start|_edata|"
                          r"_end|_{1,3}[A-Za-z0-9_]*__|___ImageBase|__rt_psrelocs_(start|end|size))$")


def defined_symbols(path):
    """The names that PATH defines, without section names, local labels and the copies of
    symbols of shared libraries (name@VERSION)."""
    dump = run([ARGS.nm, "--defined-only", path], check=True).stdout.decode()
    names = set()
    for line in dump.splitlines():
        fields = line.split()
        if len(fields) >= 2 and len(fields[-2]) == 1:
            name = fields[-1]
            if not name.startswith(".") and "@" not in name and not LINKER_NAMES.match(name):
                names.add(name)
    return names


def toolchain_file(name):
    found = run([ARGS.compiler, *ARGS.compiler_flags, "-print-file-name=" + name],
                check=True).stdout.decode().strip()
    return found if os.path.isabs(found) and os.path.exists(found) else None


def toolchain_versions():
    """GCC's version, from the Debian package of the compiler (the MinGW-w64 compiler's own
    macros say only 12.0.0), and mingw-w64's or glibc's, from the compiler's headers."""
    probe = ("#include <stdio.h>\n"
             "#ifdef __MINGW64_VERSION_MAJOR\n"
             "kwz_mingw __MINGW64_VERSION_MAJOR . __MINGW64_VERSION_MINOR . "
             "__MINGW64_VERSION_BUGFIX\n"
             "#endif\n"
             "#ifdef __GLIBC__\n"
             "kwz_glibc __GLIBC__ . __GLIBC_MINOR__\n"
             "#endif\n")
    out = subprocess.run([ARGS.compiler, *ARGS.compiler_flags, "-E", "-P", "-x", "c", "-"],
                         input=probe.encode(), capture_output=True, check=True).stdout.decode()
    versions = {m.group(1): m.group(2).replace(" ", "")
                for m in re.finditer(r"^kwz_(\w+) ([\d. ]+)$", out, re.MULTILINE)}
    compiler = os.path.realpath(shutil.which(ARGS.compiler) or ARGS.compiler)
    package = run(["dpkg-query", "--search", compiler], check=True).stdout.decode().split(":")[0]
    debian = run(["dpkg-query", "--show", "--showformat=${Version}", package],
                 check=True).stdout.decode()
    versions["gcc"] = re.match(r"(?:\d+:)?([\d.]+)", debian).group(1)
    return versions


def loaded_libraries(path):
    """The DLLs a PE file imports, or the NEEDED entries of an ELF file, in the file's order."""
    if WINDOWS:
        dump = run([ARGS.objdump, "-p", path], check=True).stdout.decode()
        return re.findall(r"DLL Name: (\S+)", dump)
    dump = run([ARGS.readelf, "--dynamic", "--wide", path], check=True).stdout.decode()
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dump)


def needed_versions(path):
    """{library: [version names]} that an ELF file needs, from its version references."""
    dump = run([ARGS.readelf, "--version-info", "--wide", path], check=True).stdout.decode()
    needs, library = {}, None
    for line in dump.splitlines():
        m = re.search(r"File: (\S+)", line)
        if m:
            library = m.group(1)
            needs.setdefault(library, [])
        m = re.search(r"Name: (\S+)", line)
        if m and library and "Version needs" not in line:
            needs[library].append(m.group(1))
    return needs


def version_key(name):
    return [int(n) for n in re.findall(r"\d+", name)]


def oldest_libraries(path):
    """What a Linux file needs at least, as the package README writes it."""
    needs = needed_versions(path)
    parts = []
    glibc = [v for v in needs.get("libc.so.6", []) if v.startswith("GLIBC_")]
    if glibc:
        parts.append("glibc " + max(glibc, key=version_key)[len("GLIBC_"):])
    cxx = needs.get("libstdc++.so.6", [])
    if cxx:
        parts.append("libstdc++ " + ", ".join(
            max((v for v in cxx if v.startswith(family)), key=version_key)
            for family in ("GLIBCXX_", "CXXABI_") if any(v.startswith(family) for v in cxx)))
    if "libgcc_s.so.1" in needs:
        gcc = [v for v in needs["libgcc_s.so.1"] if v.startswith("GCC_")]
        parts.append("libgcc_s " + max(gcc, key=version_key) if gcc else "libgcc_s")
    return "; ".join(parts)


def notice_rows(text):
    """{(file, platform): (contains, loads)} from THIRD-PARTY-NOTICES' list of the files."""
    rows = {}
    for m in re.finditer(r"^  (\S+) \((\S+)\)\n      contains: (.*)\n      loads: +(.*)$", text,
                         re.MULTILINE):
        rows[(m.group(1), m.group(2))] = (m.group(3).split(", "), m.group(4).split(", "))
    return rows


class NoticesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        top = os.path.dirname(ARGS.license)
        with open(os.path.join(top, "THIRD-PARTY-NOTICES")) as f:
            cls.notices = f.read()
        with open(os.path.join(top, "docs", "package-readme.md")) as f:
            cls.readme = f.read()
        cls.platform = "win32" if WINDOWS else "linux-" + ARGS.arch

    def contents(self, artifact, ours):
        """The parts of others that ARTIFACT holds, from the symbols its debug file keeps."""
        found = defined_symbols(artifact + ".debug" if ARGS.release else artifact)
        found -= set().union(*(defined_symbols(o) for o in ours))
        parts = set()
        # The libraries we compile from others' sources, each from its own objects.
        for part, objects in ARGS.library_objects.items():
            theirs = set().union(*(defined_symbols(o) for o in objects))
            if found & theirs:
                parts.add(part)
            found -= theirs
        for part, files in (WINDOWS_PARTS if WINDOWS else LINUX_PARTS).items():
            provided = set()
            for name in files:
                path = toolchain_file(name)
                if path:
                    provided |= defined_symbols(path)
            if found & provided and part:
                parts.add(part)
            found -= provided
        self.assertEqual(sorted(found)[:40], [], "symbols of unknown origin in " + artifact)
        return parts

    def test_notices_say_what_each_file_contains_and_loads(self):
        rows = notice_rows(self.notices)
        files = ((ARGS.plugin, ARGS.plugin_objects), (ARGS.kwzhost, ARGS.kwzhost_objects))
        for artifact, ours in files:
            name = os.path.basename(artifact)
            with self.subTest(name):
                self.assertIn((name, self.platform), rows,
                              "THIRD-PARTY-NOTICES lists no %s (%s)" % (name, self.platform))
                contains, loads = rows[(name, self.platform)]
                self.assertEqual(sorted(contains), sorted(self.contents(artifact, ours)))
                self.assertEqual(loads, loaded_libraries(artifact))

    def test_notices_name_the_toolchain_that_built_the_files(self):
        versions = toolchain_versions()
        self.assertIn("GCC " + versions["gcc"], self.notices)
        if WINDOWS:
            self.assertIn("mingw-w64 " + versions["mingw"], self.notices)
        else:
            self.assertIn("glibc " + versions["glibc"], self.notices)

    def test_package_readme_names_the_oldest_libraries_each_file_needs(self):
        if WINDOWS:
            self.skipTest("the DLL and kwzhost.exe need only Windows' own DLLs")
        for artifact in (ARGS.plugin, ARGS.kwzhost):
            name = os.path.basename(artifact)
            with self.subTest(name):
                row = "| `%s` | `%s` | %s |" % (self.platform, name, oldest_libraries(artifact))
                self.assertIn(row, [line.strip() for line in self.readme.splitlines()
                                    if line.strip().startswith("| `linux-")])


def main():
    global ARGS, WINDOWS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--version-file", required=True)
    parser.add_argument("--git")
    parser.add_argument("--license", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--kwzhost", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--version-probe")
    parser.add_argument("--release", action="store_true")
    parser.add_argument("--cpack")
    parser.add_argument("--source-date-epoch", type=int, default=0)
    parser.add_argument("--nm")
    parser.add_argument("--readelf")
    parser.add_argument("--compiler")
    parser.add_argument("--compiler-flags", default="")
    # Object lists, each joined by "|"; --library-objects=NAME=LIST once for each library that we
    # compile from others' sources, named as THIRD-PARTY-NOTICES names it.
    parser.add_argument("--library-objects", action="append", default=[])
    parser.add_argument("--plugin-objects", default="")
    parser.add_argument("--kwzhost-objects", default="")
    parser.add_argument("--arch", default="")
    parser.add_argument("--source")
    parser.add_argument("--cmake")
    parser.add_argument("--preset")
    ARGS, rest = parser.parse_known_args()
    with open(ARGS.version_file) as f:
        ARGS.full_version = f.read().strip()
    ARGS.emulator = [part for part in ARGS.emulator.split(";") if part]
    ARGS.compiler_flags = ARGS.compiler_flags.split()
    for objects in ("plugin_objects", "kwzhost_objects"):
        setattr(ARGS, objects, [o for o in getattr(ARGS, objects).split("|") if o])
    ARGS.library_objects = {
        name: [o for o in objects.split("|") if o]
        for name, objects in (item.split("=", 1) for item in ARGS.library_objects)}
    WINDOWS = ARGS.plugin.endswith(".dll")
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
