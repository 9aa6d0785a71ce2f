#!/usr/bin/env bash
# Runs a package-manager command (apt-get, dpkg) and, while another package operation holds the
# package manager's lock, says so and waits for it instead of failing. A fresh machine often runs
# its unattended upgrades right after boot, just when the test command installs what it needs.
#
#   cmake/with-package-lock.sh COMMAND [ARGS...]
#
#   KWZ_LOCK_WAIT   seconds to wait for the lock in all (default 1800)
#   KWZ_LOCK_POLL   seconds between attempts (default 10)
#
# The command's own output is passed through. Any failure that is not about the lock fails at
# once, with the command's exit status.
set -uo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

limit=${KWZ_LOCK_WAIT:-1800}
poll=${KWZ_LOCK_POLL:-10}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
waited=0
while :; do
  "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] && exit 0
  # apt: "Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 812 (apt-get)";
  # dpkg: "dpkg frontend lock was locked by another process with pid 812".
  grep -qiE 'could not get lock|unable to acquire the dpkg|lock was locked by another' "$log" ||
    exit "$status"
  if [ "$waited" -ge "$limit" ]; then
    echo "Gave up after ${waited} s waiting for the package manager's lock." >&2
    exit "$status"
  fi
  # apt names the holder; dpkg gives only its pid, whose program ps names while it runs.
  holder=$(grep -oiE 'held by process [0-9]+ \([^)]*\)' "$log" | head -n 1 | cut -d' ' -f3-)
  if [ -z "$holder" ]; then
    pid=$(grep -oiE 'another process with pid [0-9]+' "$log" | head -n 1 | grep -oE '[0-9]+$')
    if [ -n "$pid" ]; then
      holder="process $pid ($(ps -o comm= -p "$pid" 2>/dev/null || echo "ended since"))"
    else
      holder="another package operation"
    fi
  fi
  echo "Waiting for the package manager's lock, held by $holder, often the unattended" \
    "upgrades of a fresh machine: ${waited} s so far, at most ${limit} s." >&2
  sleep "$poll"
  waited=$((waited + poll))
done
