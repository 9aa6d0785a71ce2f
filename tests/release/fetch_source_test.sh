#!/usr/bin/env bash
# cmake/fetch-debian-source.sh refuses every source but the pinned one, and on a machine that
# lacks a program it needs it names the program and its Debian package before it fetches anything.
#
#   fetch_source_test.sh PATH/TO/fetch-debian-source.sh
set -uo pipefail
script=$1
pins=$(dirname "$script")/debian-sources.pin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A PATH with every program of this one but dpkg-source and patch.
. "$(dirname "$0")/path_without.sh"
path_without "$work/bin" dpkg-source patch

pinned=$(awk '$1 == "zlib"' "$pins")
read -r _ upstream debian sha <<<"$pinned"
printf 'zlib %s %s %s\n' "$upstream" "$debian" "${sha//[0-9a-f]/0}" >"$work/wrong-sum.pin"
printf 'zlib %s %s %s\n' "$upstream" "${debian%-*}-0" "$sha" >"$work/gone-revision.pin"

. "$(dirname "$0")/report_case.sh"
# name | PATH | pin file | upstream asked | want in output
cases=(
  "programs missing|$work/bin|$pins|$upstream|dpkg-source patch not found; the Debian packages dpkg-dev patch"
  "other upstream|$PATH|$pins|0.9|zlib 0.9 was asked for, but $pins pins $upstream"
  "other .dsc checksum|$PATH|$work/wrong-sum.pin|$upstream|not the ${sha//[0-9a-f]/0} that"
  "revision not in the suite|$PATH|$work/gone-revision.pin|$upstream|--newest zlib"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name path pin asked want <<<"$entry"
  rm -rf "$work/cache"
  output=$(PATH=$path KWZ_SOURCE_CACHE=$work/cache KWZ_SOURCE_PINS=$pin \
    bash "$script" zlib "$asked" 2>&1)
  status=$?
  if [ "$status" -ne 1 ] || ! grep -qF -- "$want" <<<"$output" || [ -d "$work/cache/zlib-$asked" ]
  then
    report_case "$name" "status $status (want 1)" "$output"
  else
    report_case "$name"
  fi
done
exit $((failures > 0))
