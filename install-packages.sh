#!/usr/bin/env bash
# Installs every Debian package that the builds, tests and checks need and that is missing, and
# nothing else. Runs unattended (no prompts, no standard input), as root or through sudo; the test
# command runs it first, and a developer can run it alone. While another package operation holds
# the package manager's lock, as a fresh machine's unattended upgrades do at boot, it waits for it
# instead of failing (apt says which process holds it).
#
#   ./install-packages.sh                 everything
#   ./install-packages.sh --for demo      only what ./demo.sh needs: the default target's build
#   ./install-packages.sh --for package   only what ./package.sh needs: the three release presets'
#                                         builds and their tests, without the fuzz targets,
#                                         valgrind and the style checks
#
# A package counts as missing when dpkg does not have it installed or, for the ones that bring a
# program, when that program is not on PATH.
#
#   KWZ_LOCK_WAIT         seconds to wait for the package manager's locks (default 1800)
#   KWZ_INSTALL_COMMAND   a command that installs the packages named as its arguments, in place
#                         of apt-get (for the tests of the set-up, which install nothing)
set -euo pipefail

usage() { echo "usage: $0 [--for demo|package]" >&2; exit 2; }
purpose=all
case "${1:-}" in
  "") ;;
  --for)
    case "${2:-}" in
      demo | package) purpose=$2 ;;
      *) usage ;;
    esac
    ;;
  *) usage ;;
esac

# What the default target's configure and build need: the compiler, cmake and its generator,
# GoogleTest's sources, the tools that fetch and unpack Debian's sources of zlib (and Google
# Benchmark), and gzip, which the demonstration checks against. PACKAGE:PROGRAM, or
# PACKAGE:/a/file it installs.
demo_packages=(
  cmake:cmake ninja-build:ninja g++:g++ binutils:ld
  googletest:/usr/src/googletest/CMakeLists.txt
  dpkg-dev:dpkg-source patch:patch xz-utils:xz gzip:gzip
)
# What the release presets' builds and tests need, which is what packaging runs.
package_packages=(
  cmake ninja-build g++ python3 binutils git       # the native build, its tests, its version
  googletest
  dpkg-dev patch xz-utils                          # zlib's source, fetched and patched
  gcc-multilib g++-multilib                        # linux-i386
  g++-mingw-w64-i686                               # win32, and its tests under wine
  wine wine32:i386
  gzip pigz zopfli                                 # peers that make and check test data
  gdb                                              # finds the debug packages' information
)
packages=(
  "${package_packages[@]}"
  clang-14 libclang-rt-14-dev                      # the fuzz targets
  valgrind libc6-dbg libc6-dbg:i386                # memcheck on both Linux targets
  clang-format-14 clang-tidy-14                    # the format and tidy checks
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

# The program or file that shows a package to be there; none for most.
declare -A shows=()
for entry in "${demo_packages[@]}"; do shows[${entry%%:*}]=${entry#*:}; done
present() {
  local sign=${shows[$1]:-}
  case $sign in
    "") return 0 ;;
    /*) [ -e "$sign" ] ;;
    *) command -v "$sign" >/dev/null 2>&1 ;;
  esac
}

case $purpose in
  all) wanted=("${packages[@]}") ;;
  package) wanted=("${package_packages[@]}") ;;
  demo)
    wanted=()
    for entry in "${demo_packages[@]}"; do wanted+=("${entry%%:*}"); done
    ;;
esac
missing=()
reasons=()
for p in "${wanted[@]}"; do
  if ! present "$p"; then
    missing+=("$p")
    reasons+=("${shows[$p]##*/} (package $p)")
  elif ! installed "$p"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ ${#reasons[@]} -gt 0 ]; then
  echo "Not found: ${reasons[*]}"
fi
echo "Installing the Debian packages: ${missing[*]}"
if [ -n "${KWZ_INSTALL_COMMAND:-}" ]; then
  $KWZ_INSTALL_COMMAND "${missing[@]}"
  exit 0
fi
# The :i386 packages need the architecture before the package lists are read; adding it takes no
# lock.
case " ${missing[*]}" in
  *:i386*)
    dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
    ;;
esac
# apt waits for dpkg's lock itself, but not, in apt-get update, for the lock of the package lists:
# a fresh machine's daily job (apt.systemd.daily: update, then unattended upgrades) holds its own
# lock for its whole run, so the update waits for that first.
lock_wait=${KWZ_LOCK_WAIT:-1800}
daily_lock=/var/lib/apt/daily_lock
if ! as_root flock --nonblock "$daily_lock" true 2>/dev/null; then
  echo "Waiting for the system's daily package job (unattended upgrades) to end," \
    "at most ${lock_wait} s"
fi
as_root flock --wait "$lock_wait" "$daily_lock" apt-get -q -o DPkg::Lock::Timeout="$lock_wait" update
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout="$lock_wait" "${missing[@]}" </dev/null
