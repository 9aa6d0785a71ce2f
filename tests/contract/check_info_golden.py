#!/usr/bin/env python3
"""The golden record of `kwzhost info --json` states the documented contract.

usage: check_info_golden.py CONTRACT_JSON_PROGRAM GOLDEN_JSON

The program prints the contract (contract/contract.h) as a 32-bit host sees it; every field it
names must be in the golden record with the same value, in the same order.
"""
import json
import subprocess
import sys


def main():
    program, golden_path = sys.argv[1:3]
    contract = json.loads(subprocess.run([program], check=True, capture_output=True).stdout)
    with open(golden_path) as f:
        golden = json.load(f)
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append("%s: the golden record has %r, the contract %r" % (what, got, want))

    expect("interfaceVersion", golden["interfaceVersion"], contract["interfaceVersion"])
    expect("wordBits", golden["wordBits"], 32)
    expect("classes", [c["name"] for c in golden["classes"]],
           [c["name"] for c in contract["classes"]])
    for g, c in zip(golden["classes"], contract["classes"]):
        expect(c["name"] + " dataSize", g["dataSize"], c["dataSize"])
        expect(c["name"] + " methods", [m["declaration"] for m in g["methods"]], c["methods"])
        expect(c["name"] + " properties",
               [{k: p[k] for k in want if k in p} for p, want in zip(g["properties"], c["properties"])],
               c["properties"])
        expect(c["name"] + " property count", len(g["properties"]), len(c["properties"]))
    expect("globalMethods", [m["declaration"] for m in golden["globalMethods"]],
           contract["globalMethods"])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
