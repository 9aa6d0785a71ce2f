#!/usr/bin/env bash
# Fetches a Debian source package and unpacks it, with Debian's own patches and then ours, into
# the project's source cache, once:
#
#   cmake/fetch-debian-source.sh PACKAGE UPSTREAM_VERSION [OUR_PATCH...]
#
# prints the folder of the unpacked tree. The tree is made again only when the pin or one of our
# patches changes. A library we build ourselves must be the source Debian ships, in exactly the
# revision that debian-sources.pin (beside this script) names: apt checks the suite's signed index
# and every file's checksum against it, this script takes only the pinned Debian version and
# refuses a .dsc of any other SHA-256, and dpkg-source checks the other files against the .dsc.
#
#   cmake/fetch-debian-source.sh --newest PACKAGE
#
# prints the pin line of the newest revision that the suite has, to put into debian-sources.pin.
#
# apt runs with a private state (its own sources file, lists and download folder inside the
# cache), so it needs neither root nor the system's package lock, and the machine's own
# configuration is left as it is. The deb-src entry is written from the Debian archive URIs the
# machine is already configured with; no host name is written anywhere else.
#
#   KWZ_SOURCE_CACHE   the cache folder (default: .cache/sources at the top of the project)
#   KWZ_SOURCE_SUITE   the Debian suite to take sources from (default: trixie; the suite that a
#                      package's pin line names wins)
#   KWZ_SOURCE_PINS    the pin file (default: debian-sources.pin beside this script)
set -euo pipefail

usage() {
  echo "usage: $0 PACKAGE UPSTREAM_VERSION [PATCH...]" >&2
  echo "       $0 --newest PACKAGE" >&2
  exit 2
}
newest=false
if [ "${1:-}" = --newest ]; then
  [ "$#" -eq 2 ] || usage
  newest=true
  package=$2
  version=
  shift 2
else
  [ "$#" -ge 2 ] || usage
  package=$1
  version=$2
  shift 2
fi
patches=()
for p in "$@"; do patches+=("$(cd "$(dirname "$p")" && pwd)/$(basename "$p")"); done

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
pin_file=${KWZ_SOURCE_PINS:-$here/debian-sources.pin}
cache=${KWZ_SOURCE_CACHE:-$top/.cache/sources}
default_suite=${KWZ_SOURCE_SUITE:-trixie}

fail() { echo "fetch-debian-source: $*" >&2; exit 1; }

# needs PROGRAM PACKAGE ...: a fresh machine may lack any of them; names each missing one with
# the Debian package that brings it.
needs() {
  local programs=() packages=()
  while [ "$#" -gt 0 ]; do
    command -v "$1" >/dev/null 2>&1 || { programs+=("$1"); packages+=("$2"); }
    shift 2
  done
  [ ${#programs[@]} -eq 0 ] ||
    fail "cannot fetch $package: ${programs[*]} not found; the Debian packages" \
      "${packages[*]} bring them (./install-packages.sh --for demo installs them, as root)"
}
needs flock util-linux sha256sum coreutils

# PACKAGE  UPSTREAM_VERSION  DEBIAN_VERSION  DSC_SHA256  [SUITE]
pin_line=$(awk -v p="$package" '$1 == p { print; exit }' "$pin_file")
read -r _ pinned_upstream debian_version dsc_sha256 pinned_suite <<<"$pin_line" || true
# A package whose source the default suite does not serve names its own suite on its line, and
# --newest looks there too.
suite=${pinned_suite:-$default_suite}
if ! $newest; then
  [ -n "$pin_line" ] || fail "$package has no line in $pin_file"
  [ "$pinned_upstream" = "$version" ] ||
    fail "$package $version was asked for, but $pin_file pins $pinned_upstream ($debian_version)"
fi

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
tree=$cache/$package-$version

# What the tree was made from; a different stamp means it must be made again.
stamp=$(
  echo "$package $version ${debian_version:-} ${dsc_sha256:-} $suite"
  for p in "${patches[@]}"; do sha256sum "$p"; done
)

# Configure steps of several build trees may ask at once.
exec 9>"$cache/.lock"
flock 9

if ! $newest && [ -f "$tree/.kwz-source-stamp" ] &&
   [ "$(cat "$tree/.kwz-source-stamp")" = "$stamp" ]; then
  echo "$tree"
  exit 0
fi

needs apt-get apt dpkg-source dpkg-dev patch patch xz xz-utils gpgv gpgv

# The first Debian archive URI the machine's apt is configured with, and its keyring.
find_archive() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: print "URI KEYRING" for each URI of a stanza that lists a Debian suite.
    awk '
      function flush() {
        if (uris != "" && suites ~ /(^| )(bookworm|trixie|forky|sid|stable|testing|unstable)( |$)/)
          { n = split(uris, u, " "); for (i = 1; i <= n; i++) print u[i], keyring }
        uris = ""; suites = ""; keyring = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
      /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); keyring = $0 }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # one-line entries: deb [options] URI SUITE COMPONENT...
    sed -n -E 's/^deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+(bookworm|trixie|forky|sid|stable|testing|unstable)([[:space:]].*)?$/\3 -/p' "$f"
  done
}
archive=""
keyring=""
while read -r uri key; do
  # The main archive, not the security or backports ones, which have other suites.
  case $uri in
    */debian | */debian/) archive=${uri%/}; keyring=$key; break ;;
  esac
done < <(find_archive)
[ -n "$archive" ] || fail "no Debian archive is configured for apt on this machine"
case $keyring in
  ""|-) keyring=/usr/share/keyrings/debian-archive-keyring.gpg ;;
esac
[ -f "$keyring" ] || fail "the archive keyring $keyring is missing (package debian-archive-keyring)"

apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/download"
printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$archive" "$suite" >"$apt_dir/sources.list"
apt_opts=(
  -q
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o Dir::Etc::SourceParts=-
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o APT::Sandbox::User=root
)
apt-get "${apt_opts[@]}" update >"$apt_dir/update.log" 2>&1 ||
  { cat "$apt_dir/update.log" >&2; fail "apt-get update of the $suite sources failed"; }

download=$apt_dir/download
rm -rf "${download:?}"/*
if $newest; then
  wanted=$package
else
  wanted=$package=$debian_version
fi
if ! (cd "$download" && apt-get "${apt_opts[@]}" source --download-only "$wanted" \
        >"$apt_dir/source.log" 2>&1); then
  cat "$apt_dir/source.log" >&2
  $newest && fail "apt-get source $package failed"
  fail "$package $debian_version, which $pin_file pins, cannot be had from $suite (a newer" \
    "revision may have replaced it): 'cmake/fetch-debian-source.sh --newest $package' prints" \
    "the line of the newest one for the pin file"
fi
dsc=$(ls "$download"/*.dsc)
[ "$(echo "$dsc" | wc -l)" -eq 1 ] || fail "expected one .dsc for $package, found: $dsc"
got_version=$(sed -n 's/^Version: //p' "$dsc")
got_sha256=$(sha256sum "$dsc" | cut -d' ' -f1)

if $newest; then
  # Version: [EPOCH:]UPSTREAM[-REVISION]. Debian marks a repacked upstream as "...+reallyX".
  upstream=${got_version#*:}
  upstream=${upstream%-*}
  upstream=${upstream##*really}
  printf '%s  %s  %s  %s%s\n' "$package" "$upstream" "$got_version" "$got_sha256" \
    "${pinned_suite:+  $pinned_suite}"
  exit 0
fi
[ "$got_version" = "$debian_version" ] ||
  fail "apt gave $package $got_version where $pin_file pins $debian_version"
[ "$got_sha256" = "$dsc_sha256" ] ||
  fail "$(basename "$dsc") has the SHA-256 $got_sha256, not the $dsc_sha256 that $pin_file pins"

work=$(mktemp -d "$cache/.unpack.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-source checks the files against the .dsc (whose own checksum apt checked against the
# signed index) and applies Debian's own patches.
dpkg-source -x "$dsc" "$work/tree" >"$work/unpack.log" 2>&1 ||
  { cat "$work/unpack.log" >&2; fail "dpkg-source could not unpack $dsc"; }
for p in "${patches[@]}"; do
  patch -d "$work/tree" -p1 --forward --fuzz=0 --no-backup-if-mismatch -s <"$p" ||
    fail "our patch $(basename "$p") does not apply to $package $debian_version"
done
printf '%s\n' "$stamp" >"$work/tree/.kwz-source-stamp"

rm -rf "$tree"
mv "$work/tree" "$tree"
echo "$tree"
