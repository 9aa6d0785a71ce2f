#!/usr/bin/env bash
# Installs every Debian package the builds and tests need that is missing, then configures, builds
# and tests every preset, runs the test programs under valgrind on both Linux targets, and runs
# every fuzz target for a bounded time. Exits non-zero on the first failure. Runs unattended (no
# prompts, no standard input), as root or through sudo.
#
#   KWZ_FUZZ_SECONDS   seconds per fuzz target (default 60)
set -euo pipefail
cd "$(dirname "$0")"

presets=(linux-x86_64 linux-asan linux-i386 win32 fuzz)
packages=(cmake ninja-build g++ python3 googletest binutils dpkg-dev patch
          gcc-multilib g++-multilib
          g++-mingw-w64-i686 wine wine32:i386
          clang-14 libclang-rt-14-dev valgrind libc6-dbg libc6-dbg:i386
          libbenchmark-dev
          gzip pigz zopfli)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" </dev/null
fi

# zlib's source, once, into the source cache that every preset builds it from.
cmake/fetch-debian-source.sh zlib 1.3.1 cmake/zlib/*.patch >/dev/null

# A new wine prefix takes a while to make; make it once, before tests run in parallel.
cmake/wine-run.sh --init

for preset in "${presets[@]}"; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "=== valgrind memcheck: linux-x86_64"
tests/valgrind.sh build/linux-x86_64
echo "=== valgrind memcheck: linux-i386"
tests/valgrind.sh build/linux-i386
echo "=== fuzzing: every target for ${KWZ_FUZZ_SECONDS:-60} s"
fuzz/run_fuzzers.sh build/fuzz "${KWZ_FUZZ_SECONDS:-60}"

echo "All presets, valgrind and fuzzing passed: ${presets[*]}"
