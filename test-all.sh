#!/usr/bin/env bash
# Installs every Debian package the builds and tests need that is missing (waiting while another
# package operation holds the package manager's lock), then, after the format and clang-tidy
# checks, configures, builds and tests every preset (warnings are errors; the fuzz preset's tests
# run every fuzz target for a bounded time), runs the kwzhost end-to-end tests again from a copy
# of kwzhost in a private folder, checks the shipped form of each release preset (its plug-in and
# kwzhost only: version, split debug information, packages, reproducibility), and runs the test
# programs under valgrind on both Linux targets. Exits non-zero on the first failure.
# Runs unattended (no prompts, no standard input), as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")"

presets=(linux-x86_64 linux-asan linux-tsan linux-i386 win32 fuzz)

./install-packages.sh

# A new wine prefix takes a while to make; make it once, before tests run in parallel.
cmake/wine-run.sh --init

# The style checks first: they take seconds and need only a configured tree.
echo "=== format and clang-tidy"
cmake --preset linux-x86_64 >/dev/null
tests/lint.sh build/linux-x86_64

for preset in "${presets[@]}"; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done

# The kwzhost end-to-end tests once more with kwzhost and the plug-in copied into a folder that no
# other user may enter, as a checkout in root's home is: the tests that run kwzhost as another
# user must give that user a copy of its own, whatever the folders above the build allow.
echo "=== kwzhost end-to-end tests from a private folder"
private=$(mktemp -d)
chmod 700 "$private"
build=build/linux-x86_64
cp "$build/kwzhost" "$build/KWZZipPlugin.so" "$build/tools-test/kwz_faulty_plugin.so" "$private/"
python3 tests/tools/kwzhost_test.py --kwzhost "$private/kwzhost" \
  --faulty-plugin "$private/kwz_faulty_plugin.so" \
  --version-file "$build/generated/kwz_version.txt"
rm -rf "$private"

# The full suites of the release presets run when the packages are made (package.sh).
for preset in win32-release linux-i386-release linux-x86_64-release; do
  echo "=== $preset: the shipped form"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target kwz_release_test_inputs
  ctest --preset "$preset" -R '^release_'
done

# valgrind's memcheck over every test program of both Linux builds; tests/valgrind.supp and the
# options that make any error or lost block fail a test are in CMakeLists.txt.
for preset in linux-x86_64 linux-i386; do
  echo "=== valgrind memcheck: $preset"
  ctest --test-dir "build/$preset" -T memcheck -j 8 --output-on-failure \
    -LE '^(script|bench|large|slow)$'
done

echo "All presets, checks, valgrind and fuzzing passed: ${presets[*]}"
