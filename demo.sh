#!/usr/bin/env bash
# Builds the plug-in and kwzhost of the default target and shows the plug-in at work through
# kwzhost, which loads it exactly as a host does: what the host sees of it, then a gzip round trip
# of a sample file in both directions, each checked with gzip(1). Exits non-zero when any step
# fails. On a machine that lacks what the build needs (a fresh Debian), it first installs just
# that, through ./install-packages.sh --for demo (as root or through sudo), and says which.
#
# KWZ_BUILD_DIR chooses another build folder (default build/linux-x86_64).
set -euo pipefail
cd "$(dirname "$0")"

./install-packages.sh --for demo

preset=linux-x86_64
build=${KWZ_BUILD_DIR:-build/$preset}
cmake --preset "$preset" -B "$build" >/dev/null
cmake --build "$build" --target kwzhost
case $build in
  /*) kwzhost=$build/kwzhost ;;
  *) kwzhost=$PWD/$build/kwzhost ;;
esac

step() { printf '\n== %s\n' "$*"; }

step "kwzhost info: what a host sees of $build/KWZZipPlugin.so"
"$kwzhost" info

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The sample: this repository's own text, a few hundred KiB of it.
cat README.md docs/*.md plugin/*.h plugin/*.cpp functions/*.cpp classes/*.cpp refhost/*.cpp \
  tools/*.cpp > "$work/sample.txt"
cp "$work/sample.txt" "$work/original.txt"
cd "$work"

step "kwzhost gzip -9 sample.txt, checked with gzip -t and gzip -dc"
"$kwzhost" gzip -9 sample.txt
ls -l sample.txt.gz
gzip -t sample.txt.gz
gzip -dc sample.txt.gz | cmp - original.txt
echo "gzip(1) reads it back unchanged"

step "gzip -c original.txt > other.txt.gz; kwzhost gunzip other.txt.gz"
gzip -c original.txt > other.txt.gz
"$kwzhost" gunzip other.txt.gz
cmp other.txt original.txt
echo "kwzhost gives back what gzip(1) compressed"

step "kwzhost crc32 (through CRC32MemoryKWZ) against the CRC in gzip's trailer"
ours=$("$kwzhost" crc32 original.txt)
theirs=$(gzip -lv sample.txt.gz | awk 'NR == 2 { print $2 }')
echo "kwzhost crc32: $ours   gzip -lv: $theirs"
[ "$ours" = "$theirs" ]

step "the demonstration passed"
