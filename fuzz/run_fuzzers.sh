#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build (the `fuzz` preset) for a bounded time, all at once,
# and fails on any crash, leak, timeout or sanitizer report.
#
#   fuzz/run_fuzzers.sh [BUILD-FOLDER] [SECONDS]      defaults: build/fuzz, 60
#
# Each target starts from its committed seed corpus (fuzz/corpus/<what>, never written to) and
# keeps what it finds in BUILD-FOLDER/fuzz-work/<what>/corpus; a failing input lands in
# BUILD-FOLDER/fuzz-work/<what>/ as crash-*, leak-*, timeout-* or oom-*, and its log beside it.
# Replay one with `BUILD-FOLDER/fuzz_<what> FILE`. KWZ_FUZZ_JOBS limits how many run at once
# (default: all of them). KWZ_FUZZ_SEED picks libFuzzer's random seed (default 1), so that a run of
# the same code repeats the same inputs: CI fails on a fault in the code, not on a lucky draw.
# Longer explorations pass another seed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/fuzz}" && pwd)
seconds=${2:-60}
work="$build/fuzz-work"

targets=()
for exe in "$build"/fuzz_*; do
  [ -x "$exe" ] && [ -f "$exe" ] && targets+=("$(basename "$exe" | sed 's/^fuzz_//')")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz_* executables in $build: build the fuzz preset first" >&2
  exit 2
fi
jobs=${KWZ_FUZZ_JOBS:-${#targets[@]}}

# Any sanitizer report ends the run as a failure; leaks are checked after every input.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run_one() {
  local what=$1 dir="$work/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  if "$build/fuzz_$what" -seed="${KWZ_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
       -max_len=8192 -print_final_stats=1 -artifact_prefix="$dir/" \
       "$dir/corpus" "$here/corpus/$what" >"$dir/log" 2>&1; then
    echo "ok      fuzz_$what: $(grep -m1 '^stat::number_of_executed_units' "$dir/log" | awk '{print $2}') inputs in ${seconds} s"
  else
    echo "FAILED  fuzz_$what: see $dir/log"
    grep -E -m5 "ERROR|broken promise|SUMMARY" "$dir/log"
    return 1
  fi
}
export -f run_one
export build here work seconds

echo "fuzzing ${#targets[@]} targets for $seconds s each, $jobs at a time"
if printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}; then
  echo "fuzzing: ${#targets[@]} targets, no crash, leak or sanitizer report"
else
  echo "fuzzing found failures"
  exit 1
fi
