#!/usr/bin/env bash
# cmake/with-package-lock.sh against a stand-in for apt-get that answers as apt-get and dpkg do
# while another package operation holds the lock: it must wait and say for what, pass every other
# failure on at once, and give up after its limit.
#
#   package_lock_test.sh PATH/TO/with-package-lock.sh
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fake LOCKED_RUNS MESSAGE STATUS: fails with MESSAGE on its first LOCKED_RUNS runs, then exits
# with STATUS; counts its runs in $work/runs.
cat >"$work/fake" <<'FAKE'
#!/usr/bin/env bash
runs=$(( $(cat "$FAKE_RUNS" 2>/dev/null || echo 0) + 1 ))
echo "$runs" >"$FAKE_RUNS"
if [ "$runs" -le "$1" ]; then
  echo "$2" >&2
  exit 100
fi
echo "fake: done"
exit "$3"
FAKE
chmod +x "$work/fake"

apt_lock='E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)'
# dpkg names only the pid: this test's own, so that ps finds a program for it.
dpkg_lock="dpkg: error: dpkg frontend lock was locked by another process with pid $$"
other='E: Unable to locate package no-such-package'

. "$(dirname "$0")/report_case.sh"
# name | runs locked | message | final status | wait limit | want status | want runs | want in output
cases=(
  "apt lock, then success|2|$apt_lock|0|60|0|3|held by process 4242 (unattended-upgr)"
  "dpkg lock, then success|1|$dpkg_lock|0|60|0|2|held by process $$ ($(ps -o comm= -p $$))"
  "lock, then another failure|1|$apt_lock|7|60|7|2|Waiting for the package manager's lock"
  "another failure at once|1|$other|0|60|100|1|Unable to locate package"
  "lock held past the limit|9|$apt_lock|0|2|100|3|Gave up after 2 s"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name locked message final limit want_status want_runs want_text <<<"$entry"
  rm -f "$work/runs"
  output=$(FAKE_RUNS="$work/runs" KWZ_LOCK_WAIT=$limit KWZ_LOCK_POLL=1 \
    "$script" "$work/fake" "$locked" "$message" "$final" 2>&1)
  status=$?
  runs=$(cat "$work/runs")
  if [ "$status" -ne "$want_status" ] || [ "$runs" -ne "$want_runs" ] ||
     ! grep -qF -- "$want_text" <<<"$output"; then
    report_case "$name" "status $status (want $want_status), runs $runs (want $want_runs)" \
      "$output"
  else
    report_case "$name"
  fi
done
exit $((failures > 0))
