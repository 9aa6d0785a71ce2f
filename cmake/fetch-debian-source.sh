#!/usr/bin/env bash
# Fetches a Debian source package and unpacks it, with Debian's own patches and then ours, into
# the project's source cache, once:
#
#   cmake/fetch-debian-source.sh PACKAGE UPSTREAM_VERSION [OUR_PATCH...]
#
# prints the folder of the unpacked tree. The tree is made again only when the version or one of
# our patches changes. A library we build ourselves must be the source Debian ships, so the
# package comes through apt: apt checks the suite's signed index and every file's checksum
# against it, and this script refuses any upstream version but the one asked for.
#
# apt runs with a private state (its own sources file, lists and download folder inside the
# cache), so it needs neither root nor the system's package lock, and the machine's own
# configuration is left as it is. The deb-src entry is written from the Debian archive URIs the
# machine is already configured with; no host name is written anywhere else.
#
#   KWZ_SOURCE_CACHE   the cache folder (default: .cache/sources at the top of the project)
#   KWZ_SOURCE_SUITE   the Debian suite to take sources from (default: trixie; a pinned package's
#                      own suite below wins)
set -euo pipefail

if [ "$#" -lt 2 ]; then
  echo "usage: $0 PACKAGE UPSTREAM_VERSION [PATCH...]" >&2
  exit 2
fi
package=$1
version=$2
shift 2
patches=()
for p in "$@"; do patches+=("$(cd "$(dirname "$p")" && pwd)/$(basename "$p")"); done

# Pins: a package whose source does not fetch from the default suite comes from the suite named
# here, as exactly this Debian version (revision included) and this .dsc.
pinned_suite=""
pinned_debian_version=""
pinned_dsc_sha256=""
case $package in
  libdeflate)
    # trixie's 1.23 is listed but its .dsc is not served (404); bookworm's 1.14 fetches.
    pinned_suite=bookworm
    pinned_debian_version=1.14-1
    pinned_dsc_sha256=1f82791c5ac5623ed110e09cc991471deebfe4c419414392d1242e122c6f4c19
    ;;
esac

top=$(cd "$(dirname "$0")/.." && pwd)
cache=${KWZ_SOURCE_CACHE:-$top/.cache/sources}
suite=${pinned_suite:-${KWZ_SOURCE_SUITE:-trixie}}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
tree=$cache/$package-$version

fail() { echo "fetch-debian-source: $*" >&2; exit 1; }

# What the tree was made from; a different stamp means it must be made again.
stamp=$(
  echo "$package $version $suite"
  for p in "${patches[@]}"; do sha256sum "$p"; done
)

# Configure steps of several build trees may ask at once.
exec 9>"$cache/.lock"
flock 9

if [ -f "$tree/.kwz-source-stamp" ] && [ "$(cat "$tree/.kwz-source-stamp")" = "$stamp" ]; then
  echo "$tree"
  exit 0
fi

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
(cd "$download" && apt-get "${apt_opts[@]}" source --download-only "$package" >"$apt_dir/source.log" 2>&1) ||
  { cat "$apt_dir/source.log" >&2; fail "apt-get source $package failed"; }
dsc=$(ls "$download"/*.dsc)
[ "$(echo "$dsc" | wc -l)" -eq 1 ] || fail "expected one .dsc for $package, found: $dsc"

# Version: [EPOCH:]UPSTREAM[-REVISION]. Debian marks a repacked upstream as "...+reallyX".
debian_version=$(sed -n 's/^Version: //p' "$dsc")
if [ -n "$pinned_debian_version" ] && [ "$debian_version" != "$pinned_debian_version" ]; then
  fail "$package $debian_version of $suite is not the pinned $pinned_debian_version"
fi
if [ -n "$pinned_dsc_sha256" ] && ! echo "$pinned_dsc_sha256  $dsc" | sha256sum -c --quiet - >/dev/null 2>&1; then
  fail "$(basename "$dsc") is not the pinned one (SHA-256 $pinned_dsc_sha256)"
fi
upstream=${debian_version#*:}
upstream=${upstream%-*}
case $upstream in
  "$version" | *really"$version") ;;
  *) fail "$package $debian_version of $suite is not upstream version $version" ;;
esac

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
