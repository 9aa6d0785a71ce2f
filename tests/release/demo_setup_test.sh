#!/usr/bin/env bash
# ./demo.sh on a machine without cmake and dpkg-source: it must ask the set-up to install their
# packages (and no others), say which, and then build and pass. The install command is a stand-in
# that records what it was asked and puts recording stand-ins of the two programs on PATH; the
# build folder is this test's own, so the demonstration runs its real kwzhost.
#
#   demo_setup_test.sh SOURCE-FOLDER BUILD-FOLDER
set -uo pipefail
source=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A PATH with every program of this one but cmake and dpkg-source.
. "$(dirname "$0")/path_without.sh"
path_without "$work/bin" cmake dpkg-source

cat >"$work/install" <<INSTALL
#!/usr/bin/env bash
echo "\$*" >>"$work/asked"
for program in cmake dpkg-source; do
  printf '#!/bin/sh\\necho "%s \$*" >>"$work/calls"\\n' "\$program" >"$work/bin/\$program"
  chmod +x "$work/bin/\$program"
done
INSTALL
chmod +x "$work/install"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
demo() {
  PATH=$work/bin KWZ_INSTALL_COMMAND=$work/install KWZ_BUILD_DIR=$build "$source/demo.sh" \
    >"$work/out" 2>&1 </dev/null
}

# name | want asked of the install command | want in the output
cases=(
  "programs missing|cmake dpkg-dev|Not found: cmake (package cmake) dpkg-source (package dpkg-dev)"
  "all there|cmake dpkg-dev|the demonstration passed"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name want_asked want_text <<<"$entry"
  if ! demo; then
    fail "$name: demo.sh failed:"
    sed 's/^/    /' "$work/out"
  fi
  asked=$(cat "$work/asked" 2>/dev/null)
  if [ "$asked" != "$want_asked" ]; then
    fail "$name: the install command was asked for '$asked', not '$want_asked'"
  fi
  grep -qF -- "$want_text" "$work/out" || { fail "$name: no '$want_text' in:"; sed 's/^/    /' "$work/out"; }
  grep -qF "the demonstration passed" "$work/out" || fail "$name: the demonstration did not pass"
  [ $failures -eq 0 ] && echo "ok: $name"
done
# The build steps went to the installed cmake, in the folder asked for.
grep -qxF "cmake --preset linux-x86_64 -B $build" "$work/calls" &&
  grep -qxF "cmake --build $build --target kwzhost" "$work/calls" ||
  { fail "cmake was not asked to configure and build $build:"; cat "$work/calls"; }
exit $((failures > 0))
