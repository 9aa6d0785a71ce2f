#!/usr/bin/env bash
# Makes the three release packages in dist/: KWZZipPlugin-<version>-win32.zip and
# KWZZipPlugin-<version>-linux-i386.tar.gz / -linux-x86_64.tar.gz, each beside its -debug package
# of split debug information. Each platform's release preset is configured afresh, built, and passes
# every test suite, the package tests included, before its package is written; the first failure
# stops the run. Needs the packages that ./test-all.sh installs.
set -euo pipefail
cd "$(dirname "$0")"

# The wine prefix is made once, before the win32 tests run in parallel.
cmake/wine-run.sh --init
for preset in win32-release linux-i386-release linux-x86_64-release; do
  echo "=== $preset"
  cmake --workflow --preset "$preset" --fresh
done
# CPack stages each package's files beside the packages; only the packages are wanted there.
rm -rf dist/_CPack_Packages
echo "Packages in dist/:"
ls -1 dist/
