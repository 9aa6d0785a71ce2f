#!/usr/bin/env bash
# Runs every test program of a configured and built build folder under valgrind's memcheck, in
# parallel, and fails on any memory error or on any definite or indirect leak.
#
#   tests/valgrind.sh BUILD-FOLDER [REGEX]
#
# The programs are those ctest runs (REGEX, if given, selects tests by name as `ctest -R` does);
# commands that are not programs of the build (the export check runs cmake) are skipped. Every
# class is covered: the slow tests stay in. Each program's valgrind log lands in
# BUILD-FOLDER/valgrind/<test>.log. KWZ_VALGRIND_JOBS sets the number run at once (default: the
# number of processors); KWZ_VALGRIND_EXCLUDE, a regex of tests to leave out (default: the
# benchmarks' smoke runs and the 4 GiB gzip contents).
set -euo pipefail

build=${1:?usage: tests/valgrind.sh BUILD-FOLDER [REGEX]}
regex=${2:-}
# The benchmarks' smoke runs repeat the test suites' paths through the plug-in on megabytes of
# data, which under memcheck takes many minutes for nothing new; so would the 4 GiB contents,
# whose paths through the plug-in are those of every other gzip test. Their peer check goes too:
# ctest would bring back the program it needs first.
exclude=${KWZ_VALGRIND_EXCLUDE:-^bench_|gzip_4gib}
build=$(cd "$build" && pwd)
logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
jobs=${KWZ_VALGRIND_JOBS:-$(nproc)}
suppressions="$(cd "$(dirname "$0")" && pwd)/valgrind.supp"

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

# One line per test: name, working folder, then the command and its arguments, tab-separated.
ctest --test-dir "$build" --show-only=json-v1 ${regex:+-R "$regex"} -E "$exclude" | python3 -c '
import json, os, sys
build = sys.argv[1]
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if not command or not os.path.realpath(command[0]).startswith(build + os.sep):
        continue
    folder = build
    for p in test.get("properties", []):
        if p["name"] == "WORKING_DIRECTORY":
            folder = p["value"]
    print("\t".join([test["name"], folder] + command))
' "$build" > "$logs/tests.tsv"

count=$(wc -l < "$logs/tests.tsv")
if [ "$count" -eq 0 ]; then
  echo "no test programs found in $build" >&2
  exit 2
fi

run_one() {
  local name folder
  IFS=$'\t' read -r -a fields <<<"$1"
  name=${fields[0]}
  folder=${fields[1]}
  # A parameterised case's name holds slashes, which no file name may.
  local log="$logs/${name//\//_}.log"
  # Leaks that a program still points to at exit (zlib's and the C++ run time's statics, the
  # plug-in's compact tables, which live as long as the library) are not leaks of ours.
  if (cd "$folder" && valgrind --quiet --tool=memcheck --error-exitcode=99 \
        --leak-check=full --show-leak-kinds=definite,indirect \
        --errors-for-leak-kinds=definite,indirect --num-callers=40 \
        --suppressions="$suppressions" \
        --log-file="$log" "${fields[@]:2}" >"$log.out" 2>&1); then
    echo "ok      $name"
  else
    echo "FAILED  $name (exit $?): see $log and $log.out"
    return 1
  fi
}
export -f run_one
export logs suppressions

echo "valgrind memcheck: $count test programs from $build, $jobs at a time"
failed=0
tr '\n' '\0' < "$logs/tests.tsv" | xargs -0 -P "$jobs" -I{} bash -c 'run_one "$1"' _ {} || failed=1
passed=$(grep -c . "$logs/tests.tsv")
if [ "$failed" -ne 0 ]; then
  grep -h -A20 "ERROR SUMMARY: [1-9]\|definitely lost\|indirectly lost\|Invalid\|uninitialised" \
    "$logs"/*.log | head -100 || true
  echo "valgrind found errors or leaks"
  exit 1
fi
echo "valgrind: $passed test programs, no memory errors, no definite or indirect leaks"
