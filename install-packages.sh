#!/usr/bin/env bash
# Installs every Debian package that the builds, tests and checks need and that is missing, and
# nothing else. Runs unattended (no prompts, no standard input), as root or through sudo; the test
# command runs it first, and a developer can run it alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ python3 binutils           # the native build and its tests
  googletest libbenchmark-dev
  dpkg-dev patch                                   # zlib's source, fetched and patched
  gcc-multilib g++-multilib                        # linux-i386
  g++-mingw-w64-i686                               # win32, and its tests under wine
  wine wine32:i386
  clang-14 libclang-rt-14-dev                      # the fuzz targets
  valgrind libc6-dbg libc6-dbg:i386                # memcheck on both Linux targets
  clang-format-14 clang-tidy-14                    # the format and tidy checks
  gzip pigz zopfli                                 # peers that make and check test data
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# A name without an architecture means the machine's own (or an architecture-independent
# package): libc6-dbg:i386 being installed does not make libc6-dbg so.
native=$(dpkg --print-architecture)
installed() {
  case "$1" in
    *:*) dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed ;;
    *) dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$1" 2>/dev/null |
         grep -Eqx "installed ($native|all)" ;;
  esac
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
# The :i386 packages need the architecture before the package lists are read.
dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "${missing[@]}" </dev/null
