#!/usr/bin/env python3
"""The documents that list what the plug-in registers list exactly that: every class and every
global method of the contract, and nothing else.

usage: check_doc_members.py CONTRACT_JSON_PROGRAM FILE#SECTION...

Each FILE#SECTION names a Markdown file and the heading of the section that holds its list; every
`...KWZ` name in code quotes there counts as listed.
"""
import json
import re
import subprocess
import sys


def section(text, heading):
    """The text under HEADING up to the next heading of its level or above; None without it."""
    found = re.search(r"^(#+) %s\n" % re.escape(heading), text, re.MULTILINE)
    if not found:
        return None
    level = len(found.group(1))
    end = re.compile(r"^#{1,%d} " % level, re.MULTILINE).search(text, found.end())
    return text[found.end():end.start() if end else len(text)]


def main():
    program, places = sys.argv[1], sys.argv[2:]
    contract = json.loads(subprocess.run([program], check=True, capture_output=True).stdout)
    registered = [c["name"] for c in contract["classes"]] + [
        d.split("(", 1)[0].split(" ", 1)[0] for d in contract["globalMethods"]]
    problems = []
    for place in places:
        path, heading = place.split("#", 1)
        with open(path) as f:
            body = section(f.read(), heading)
        if body is None:
            problems.append("%s: no section \"%s\"" % (path, heading))
            continue
        listed = re.findall(r"`(\w+KWZ)\b", body)
        missing = [n for n in registered if n not in listed]
        unknown = sorted(set(listed) - set(registered))
        if missing:
            problems.append("%s (%s) does not name %s" % (path, heading, ", ".join(missing)))
        if unknown:
            problems.append("%s (%s) names what the plug-in does not register: %s"
                            % (path, heading, ", ".join(unknown)))
    for problem in problems:
        print(problem)
    if problems:
        sys.exit(1)
    print("%d documents list the %d registered names" % (len(places), len(registered)))


if __name__ == "__main__":
    main()
