#!/usr/bin/env python3
"""Every relative link in the project's Markdown files leads somewhere: the file or folder it
names exists, and an anchor (#...) names a heading of that file, as a Markdown renderer makes
anchors of headings (GitHub's rules: lower case, spaces to hyphens, punctuation dropped, a number
after a repeated one).

usage: check_links.py TOP [FILE...]

Without FILEs it checks README.md, CHANGELOG.md and every docs/*.md under TOP.
"""
import glob
import os
import re
import sys
import unittest

TOP = None
FILES = []

# [text](target) and [text](target "title"), but not images' sizes or code spans.
LINK = re.compile(r"(?<!\\)\[(?:[^\]\n]|\n(?!\n))*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^(```|~~~).*?^\1[^\n]*$", re.MULTILINE | re.DOTALL)
CODE = re.compile(r"(`+)(?:(?!\1).)+?\1", re.DOTALL)


def prose(text):
    """TEXT without fenced blocks and code spans, where brackets are not links."""
    return CODE.sub("", FENCE.sub("", text))


def anchors(text):
    """The anchors of TEXT's headings."""
    seen = {}
    found = set()
    for line in FENCE.sub("", text).splitlines():
        heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        title = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1))  # a link's text
        slug = re.sub(r"[^\w\- ]", "", title.replace("`", "").lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else "%s-%d" % (slug, count))
    return found


def links(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [m.group(1) for m in LINK.finditer(prose(text))]


def broken(path):
    """The links of PATH that lead nowhere, each with the reason."""
    problems = []
    for target in links(path):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
            continue  # a URL or mailto:, not ours to check
        name, _, anchor = target.partition("#")
        goal = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
        if not os.path.exists(goal):
            problems.append("%s: no such file" % target)
            continue
        if anchor:
            if os.path.isdir(goal) or not goal.endswith(".md"):
                problems.append("%s: an anchor into something not Markdown" % target)
                continue
            with open(goal, encoding="utf-8") as f:
                if anchor not in anchors(f.read()):
                    problems.append("%s: no heading of that anchor in %s"
                                    % (target, name or os.path.basename(path)))
    return problems


class LinkTest(unittest.TestCase):
    def test_every_relative_link_and_anchor_resolves(self):
        self.assertTrue(FILES)
        for path in FILES:
            with self.subTest(os.path.relpath(path, TOP)):
                self.assertEqual(broken(path), [])

    def test_the_checker_finds_what_is_broken(self):
        # A page of its own, with one link of each kind that must fail and each that must pass.
        import tempfile
        with tempfile.TemporaryDirectory() as work:
            os.mkdir(os.path.join(work, "docs"))
            with open(os.path.join(work, "docs", "other.md"), "w") as f:
                f.write("# Other page\n\n## Set-up, in `detail`\n\n## Twice\n\n## Twice\n")
            page = os.path.join(work, "README.md")
            with open(page, "w") as f:
                f.write("# Top\n\n## Here it is\n\n"
                        "[a](docs/other.md) [b](docs/other.md#set-up-in-detail) "
                        "[c](#here-it-is) [d](docs/other.md#twice-1) [e](https://example.org) "
                        "[f](docs/) `[g](missing.md)`\n\n```\n[h](missing.md)\n```\n\n"
                        "[x](missing.md) [y](docs/other.md#nowhere) [z](#twice)\n")
            self.assertEqual(broken(page), [
                "missing.md: no such file",
                "docs/other.md#nowhere: no heading of that anchor in docs/other.md",
                "#twice: no heading of that anchor in README.md"])


def main():
    global TOP, FILES
    TOP = os.path.abspath(sys.argv[1])
    FILES = [os.path.abspath(f) for f in sys.argv[2:]] or [
        os.path.join(TOP, name) for name in ("README.md", "CHANGELOG.md")] + sorted(
        glob.glob(os.path.join(TOP, "docs", "*.md")))
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
