#!/usr/bin/env bash
# The style checks of the test command: clang-format over every C++ source, clang-tidy (the checks
# of .clang-tidy) over the plug-in's own code, the reference host and kwzhost. Any difference or
# finding fails the run.
#
#   tests/lint.sh BUILD-FOLDER     a configured build with compile_commands.json (any Linux preset)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tests/lint.sh BUILD-FOLDER}" && pwd)
cd "$here"

echo "--- clang-format"
git ls-files -z --cached --others --exclude-standard '*.cpp' '*.h' |
  xargs -0 clang-format-14 --dry-run --Werror

echo "--- clang-tidy"
# The plug-in's code as it is compiled into the shipped and the fault builds (each file once per
# build), the reference host and kwzhost as this build compiles them (their Windows sources are
# left to the compiler's warnings); the header filter of .clang-tidy adds the headers they
# include. As many at once as a build would run (CMAKE_BUILD_PARALLEL_LEVEL, else one per processor).
run-clang-tidy-14 -quiet -p "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  "^$here/(plugin|host_api|codec|functions|classes|refhost|tools)/|^$here/tests/fault/fault_injection\.cpp$" \
  >"$build/clang-tidy.log" 2>&1 || { cat "$build/clang-tidy.log"; exit 1; }
echo "no findings"
