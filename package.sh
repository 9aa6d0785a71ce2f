#!/usr/bin/env bash
# Makes the three release packages in dist/: KWZZipPlugin-<version>-win32.zip and
# KWZZipPlugin-<version>-linux-i386.tar.gz / -linux-x86_64.tar.gz, each beside its -debug package
# of split debug information, and dist/SHA256SUMS of the six. Each platform's release preset is
# configured afresh, built, and passes every test suite, the package tests included, before its
# package is written; the first failure stops the run. On a machine that lacks what those builds
# and tests need, it first installs just that, through ./install-packages.sh --for package (as
# root or through sudo).
#
# <version> is the release's, or between releases the release's with the commit
# (1.1.0+dev.g1a2b3c4d5e6f, and .dirty while tracked files differ from it). The archives are
# byte-identical for the same commit, wherever it is checked out: their members carry the time
# SOURCE_DATE_EPOCH, which is the last commit's time unless the environment sets it.
set -euo pipefail
cd "$(dirname "$0")"

./install-packages.sh --for package

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

# dist/ holds this run's packages and nothing older.
rm -rf dist
# The wine prefix is made once, before the win32 tests run in parallel.
cmake/wine-run.sh --init
for preset in win32-release linux-i386-release linux-x86_64-release; do
  echo "=== $preset"
  cmake --workflow --preset "$preset" --fresh
done
# CPack stages each package's files beside the packages; only the packages are wanted there.
rm -rf dist/_CPack_Packages
(cd dist && sha256sum -- *.zip *.tar.gz >SHA256SUMS && sha256sum --check --strict --quiet SHA256SUMS)
echo "Packages in dist/ (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH):"
ls -1 dist/
