# Sourced by the shell tests of this folder: one line for each case, and the count of failures.
failures=0

# report_case NAME [DETAIL OUTPUT]: "ok: NAME" without a DETAIL; with one, "FAIL: NAME: DETAIL,
# output:" and the case's output, indented, counted in $failures.
report_case() {
  if [ $# -eq 1 ]; then
    echo "ok: $1"
    return
  fi
  echo "FAIL: $1: $2, output:"
  sed 's/^/    /' <<<"$3"
  failures=$((failures + 1))
}
