#!/bin/sh
# Runs a Windows program under wine for the win32 build: CMake uses this as
# CMAKE_CROSSCOMPILING_EMULATOR, so ctest and gtest_discover_tests run test
# executables as "wine-run.sh prog.exe args...".
#
# It has to work unattended: in CI as root, with no terminal, no display and
# no standard input, and with several tests starting at once under ctest -j.
#
# WINEPREFIX        used as is when set; otherwise KWZ_WINEPREFIX, otherwise
#                   $HOME/.wine-kwz.  One shared prefix per user is reused by
#                   every build tree, because creating one costs several
#                   seconds and a few hundred megabytes.
#
# The exit status is the program's own, so test failures reach ctest (a
# crash shows up as the low byte of the exception code, e.g. 5 for an access
# violation).
#
# "wine-run.sh --init" only prepares the prefix.  Doing that once before the
# first build saves the ten or so seconds a new prefix takes, which is longer
# than gtest_discover_tests waits by default.
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: $0 program.exe [args...] | $0 --init" >&2
  exit 2
fi

if [ -z "${WINEPREFIX:-}" ]; then
  if [ -n "${KWZ_WINEPREFIX:-}" ]; then
    WINEPREFIX=$KWZ_WINEPREFIX
  elif [ -n "${HOME:-}" ] && [ -d "$HOME" ] && [ -w "$HOME" ]; then
    WINEPREFIX=$HOME/.wine-kwz
  else
    WINEPREFIX=${TMPDIR:-/tmp}/wine-kwz-$(id -u)
  fi
fi
# wine rejects relative prefixes.
case $WINEPREFIX in
  /*) ;;
  *) WINEPREFIX=$(pwd)/$WINEPREFIX ;;
esac
WINEPREFIX=${WINEPREFIX%/}
export WINEPREFIX

# No debug chatter in test logs; never offer to download the .NET and HTML
# engines (that offer is a dialog, which would hang a headless run).
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The tests are console programs.  Keeping wine away from any display means
# no window can pop up and wait for a click, on a desktop as well as in CI.
unset DISPLAY WAYLAND_DISPLAY

# The first start of a new prefix builds it.  Several tests doing that at
# once would all build the same registry and drive_c together, so the first
# one to arrive builds it under a lock and the others wait for it.  The marker
# is only written once the build finished, so an interrupted run is redone.
ready=$WINEPREFIX/.kwz-initialised
if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  lock=$WINEPREFIX.lock
  (
    flock -x 9
    if [ ! -e "$ready" ]; then
      if [ ! -e "$WINEPREFIX/system.reg" ]; then
        # The plug-in is a 32-bit DLL; a 32-bit prefix is smaller and also
        # the only kind a wine32-only installation can run.
        WINEARCH=win32
        export WINEARCH
      fi
      wine wineboot -i </dev/null >/dev/null 2>&1
      # A crashing test must fail, not wait for someone to close wine's crash
      # dialog; the backtrace still goes to the test's output.
      wine reg add 'HKCU\Software\Wine\WineDbg' \
        /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
      # wineboot returns before the server has written the registry out.
      wineserver -w
      : >"$ready"
    fi
  ) 9>"$lock"
fi

if [ "$1" = --init ]; then
  exit 0
fi

# The first wine process of a session starts wineserver, services.exe and
# the desktop, and they keep its stdout and stderr open until the server
# quits, seconds after the last program.  ctest waits for those pipes to
# close, which made every test take about three seconds.  Starting the
# session here with other descriptors leaves the pipes to the program alone;
# when the session is already up this costs about a tenth of a second.
wine wineboot </dev/null >/dev/null 2>&1 || :

# CI may start us with standard input closed; then descriptor 0 would go to
# whatever file wine opens next, so give the program /dev/null instead.  A
# real stdin is kept, so that data can still be piped into a program.
if ! { : <&0; } 2>/dev/null; then
  exec wine "$@" </dev/null
fi
exec wine "$@"
