#!/usr/bin/env bash
# What test-all.sh must add, after its loop over the presets (which then includes `fuzz`):
#
#   presets=(linux-x86_64 linux-asan linux-i386 win32 fuzz)
#   packages+=(clang-14 libclang-rt-14-dev valgrind libc6-dbg libc6-dbg:i386 gzip pigz python3)
#
# libc6-dbg:i386 is required: valgrind refuses to start a 32-bit program without the 32-bit
# loader's symbols ("a function redirection which is mandatory ... cannot be set up"). The i386
# architecture is already added by test-all.sh for wine32.
#
# Then these three steps; each exits non-zero on any finding. On a 2-core machine they take about
# 4 to 6 minutes together (valgrind about 2 minutes per preset, fuzzing 6 targets x 60 s in
# parallel on the two cores, about 70 s of wall time).
set -euo pipefail
cd "$(dirname "$0")/.."

echo "=== valgrind memcheck: linux-x86_64"
tests/valgrind.sh build/linux-x86_64
echo "=== valgrind memcheck: linux-i386"
tests/valgrind.sh build/linux-i386
echo "=== fuzzing: every target for 60 s, under AddressSanitizer and UndefinedBehaviorSanitizer"
fuzz/run_fuzzers.sh build/fuzz 60
