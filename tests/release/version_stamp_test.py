#!/usr/bin/env python3
"""How a build names itself, on small git repositories made here: the release's version for the
commit that set it in project(), the commit (and .dirty) for every other tree, the same name for
every clone and every time, and the release build refused while CHANGELOG.md does not describe
it.

usage: version_stamp_test.py --cmake PATH --git PATH --stamp cmake/version-stamp.cmake
                             --template cmake/version.h.in
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

CHANGELOG = """# Changelog

## [Unreleased]
%s
## [%s] - 2027-01-05

- What this release brought.

## [1.0.0] - 2026-12-23

- The first release.
"""


def cmake_lists(version):
    return "cmake_minimum_required(VERSION 3.25)\nproject(KWZZipPlugin VERSION %s\n  " \
           "LANGUAGES C)\n" % version


class Repository:
    """A repository with a release commit, in a folder of its own."""

    def __init__(self, top):
        self.top = top
        os.makedirs(top)
        self.git("init", "--quiet")
        self.write("CMakeLists.txt", cmake_lists("1.0.0"))
        self.write("CHANGELOG.md", CHANGELOG % ("", "1.0.0"))
        self.commit("1.0.0")
        self.write("code.c", "int f(void) { return 1; }\n")
        self.write("CHANGELOG.md", CHANGELOG % ("\n- A change.\n", "1.0.0"))
        self.commit("A change after 1.0.0")
        self.write("CMakeLists.txt", cmake_lists("1.1.0"))
        self.write("CHANGELOG.md", CHANGELOG % ("", "1.1.0"))
        self.release = self.commit("Release 1.1.0")

    def git(self, *args):
        # Fixed names and dates: the same history gives the same commits on every run.
        env = dict(os.environ, GIT_AUTHOR_NAME="a", GIT_AUTHOR_EMAIL="a@example.org",
                   GIT_COMMITTER_NAME="a", GIT_COMMITTER_EMAIL="a@example.org",
                   GIT_AUTHOR_DATE="2027-01-05T12:00:00Z",
                   GIT_COMMITTER_DATE="2027-01-05T12:00:00Z", GIT_CONFIG_NOSYSTEM="1",
                   HOME=self.top)
        return subprocess.run([ARGS.git, "-C", self.top, *args], check=True, env=env,
                              capture_output=True, stdin=subprocess.DEVNULL).stdout.decode()

    def write(self, name, text):
        with open(os.path.join(self.top, name), "w") as f:
            f.write(text)

    def commit(self, message):
        self.git("add", "--all")
        self.git("commit", "--quiet", "--message", message)
        return self.head()

    def head(self):
        return self.git("rev-parse", "HEAD").strip()


def stamp(source, out, *options):
    """Runs the stamp on SOURCE into OUT; returns (exit status, kwz_version.txt's text or None,
    the messages)."""
    definitions = {
        "KWZ_SOURCE_DIR": source, "KWZ_GENERATED_DIR": out, "KWZ_VERSION_TEMPLATE": ARGS.template,
        "GIT_EXECUTABLE": ARGS.git, "PROJECT_NAME": "KWZZipPlugin", "PROJECT_DESCRIPTION": "d",
        "KWZ_COPYRIGHT": "c", "KWZ_PLUGIN_FILE_NAME": "KWZZipPlugin.so",
        "KWZ_BUILD_METADATA_GIVEN": "FALSE"}
    with open(os.path.join(source, "CMakeLists.txt")) as f:
        version = f.read().split("VERSION ")[2].split()[0]
    definitions["PROJECT_VERSION"] = version
    for part, number in zip(("MAJOR", "MINOR", "PATCH"), version.split(".")):
        definitions["PROJECT_VERSION_" + part] = number
    command = [ARGS.cmake] + ["-D%s=%s" % item for item in definitions.items()]
    command += list(options) + ["-P", ARGS.stamp]
    result = subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL)
    name = os.path.join(out, "kwz_version.txt")
    text = None
    if result.returncode == 0:
        with open(name) as f:
            text = f.read().strip()
    return result.returncode, text, (result.stdout + result.stderr).decode(errors="replace")


class VersionStampTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kwz-stamp-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.repo = Repository(os.path.join(self.work, "repo"))

    def named(self, source=None, *options):
        code, text, messages = stamp(source or self.repo.top, tempfile.mkdtemp(dir=self.work),
                                     *options)
        self.assertEqual(code, 0, messages)
        return text

    def refused(self, source, *options):
        code, _, messages = stamp(source, tempfile.mkdtemp(dir=self.work), *options)
        self.assertNotEqual(code, 0, "the stamp let this build call itself the release")
        return " ".join(messages.split())

    def test_each_kind_of_tree_names_itself(self):
        repo = self.repo
        release = repo.release[:12]
        # name | what to do to the repository | the name wanted, from HEAD's commit
        cases = (
            ("the release commit", lambda: None, lambda head: "1.1.0"),
            ("an untracked file beside it", lambda: repo.write("notes.txt", "x"),
             lambda head: "1.1.0"),
            ("a tracked file changed", lambda: repo.write("code.c", "int f(void);\n"),
             lambda head: "1.1.0+dev.g%s.dirty" % release),
            ("a commit after the release", lambda: repo.commit("A fix"),
             lambda head: "1.1.0+dev.g" + head[:12]),
            ("and a change to it",
             lambda: repo.write("code.c", "int f(void) { return 2; }\n"),
             lambda head: "1.1.0+dev.g%s.dirty" % head[:12]),
            ("the change staged", lambda: repo.git("add", "code.c"),
             lambda head: "1.1.0+dev.g%s.dirty" % head[:12]),
            ("back at the release", lambda: repo.git("checkout", "--quiet", "--force",
                                                     repo.release),
             lambda head: "1.1.0"),
        )
        for name, change, want in cases:
            with self.subTest(name):
                change()
                self.assertEqual(self.named(), want(repo.head()))

    def test_the_commit_is_the_input_not_the_folder_or_the_time(self):
        self.repo.write("code.c", "int f(void) { return 3; }\n")
        after = self.repo.commit("After the release")
        want = "1.1.0+dev.g" + after[:12]
        outputs = []
        # Clones in folders of other names and lengths, one of them shallow at a later time.
        clones = (("a", []), (os.path.join("other", "folder", "of", "a", "longer", "name"), []))
        for folder, options in clones:
            clone = os.path.join(self.work, folder)
            subprocess.run([ARGS.git, "clone", "--quiet", *options, self.repo.top, clone],
                           check=True, capture_output=True)
            out = tempfile.mkdtemp(dir=self.work)
            code, text, messages = stamp(clone, out)
            self.assertEqual((code, text), (0, want), messages)
            with open(os.path.join(out, "kwz_version.h"), "rb") as f:
                outputs.append(f.read())
        self.assertEqual(len(set(outputs)), 1)
        self.assertIn(b'#define KWZ_VERSION "%s"' % want.encode(), outputs[0])
        # The release's numbers stay the release's.
        self.assertIn(b"#define KWZ_VERSION_MINOR 1\n", outputs[0])
        # Run again, later: nothing is written, so nothing is rebuilt.
        out = tempfile.mkdtemp(dir=self.work)
        stamp(self.repo.top, out)
        header = os.path.join(out, "kwz_version.h")
        os.utime(header, (1, 1))
        self.assertEqual(stamp(self.repo.top, out)[:2], (0, want))
        self.assertEqual(os.stat(header).st_mtime, 1)

    def test_a_shallow_clone_of_the_release_does_not_pass_for_it(self):
        clone = os.path.join(self.work, "shallow")
        subprocess.run([ARGS.git, "clone", "--quiet", "--depth", "1",
                        "file://" + self.repo.top, clone], check=True, capture_output=True)
        self.assertEqual(self.named(clone), "1.1.0+dev.g" + self.repo.release[:12])

    def test_a_release_build_must_match_the_changelog(self):
        # name | CHANGELOG's [Unreleased] | its newest dated version | the refusal names
        cases = (
            ("changes waiting", "\n- Not released yet.\n", "1.1.1", "lists changes under "
                                                                     "[Unreleased]"),
            ("no entry for the version", "", "1.1.0", 'is "1.1.0"'),
        )
        for name, waiting, dated, reason in cases:
            with self.subTest(name):
                self.repo.git("checkout", "--quiet", "--force", self.repo.release)
                self.repo.write("CMakeLists.txt", cmake_lists("1.1.1"))
                self.repo.write("CHANGELOG.md", CHANGELOG % (waiting, dated))
                self.repo.commit("Release 1.1.1, badly cut")
                self.assertIn(reason, self.refused(self.repo.top))
                # A commit later it is no release, and the same text is the normal state
                # between releases.
                self.repo.write("code.c", "int g(void);\n")
                after = self.repo.commit("Work after it")
                self.assertEqual(self.named(), "1.1.1+dev.g" + after[:12])

    def test_a_tree_without_history_is_the_release_unless_told(self):
        copy = os.path.join(self.work, "copy")
        shutil.copytree(self.repo.top, copy, ignore=shutil.ignore_patterns(".git"))
        self.assertEqual(self.named(copy), "1.1.0")
        given = ("-DKWZ_BUILD_METADATA_GIVEN=TRUE", "-DKWZ_BUILD_METADATA=dev.g0123456789ab")
        with open(os.path.join(copy, "CHANGELOG.md"), "w") as f:
            f.write(CHANGELOG % ("\n- Since the release.\n", "1.1.0"))
        self.assertIn("lists changes under [Unreleased]", self.refused(copy))
        self.assertEqual(self.named(copy, *given), "1.1.0+dev.g0123456789ab")
        self.assertIn("is not build metadata", self.refused(
            copy, "-DKWZ_BUILD_METADATA_GIVEN=TRUE", "-DKWZ_BUILD_METADATA=a+b"))
        # A copy inside another project's repository is still a tree without history.
        outer = Repository(os.path.join(self.work, "outer"))
        inner = os.path.join(outer.top, "vendor", "kwz")
        shutil.copytree(self.repo.top, inner, ignore=shutil.ignore_patterns(".git"))
        self.assertEqual(self.named(inner), "1.1.0")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--cmake", "--git", "--stamp", "--template"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
