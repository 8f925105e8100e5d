# Shared by the script tests (sourced): checks that count failures, a scratch folder, and the
# project's settings for the build tree ctest runs in (BUILD comes from the test's environment).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
FAILURES=0
SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/nbx_script_test.XXXXXX")"

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}
# expect_eq ACTUAL EXPECTED WHAT
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected '$2', got '$1'"; }
# expect_in FILE TEXT WHAT: FILE holds TEXT (as is, not a pattern)
expect_in() {
  grep -qF -- "$2" "$1" && return 0
  fail "$3: no '$2' in (the last lines):"
  tail -n 30 "$1" | sed 's/^/    | /'
}
expect_empty() {
  [ ! -s "$1" ] || { fail "$2: expected nothing, got:"; sed 's/^/    | /' "$1"; }
}
# wait_for FILE TEXT SECONDS: until FILE holds TEXT; fails after SECONDS.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# gone PID SECONDS: the process has ended within SECONDS.
gone() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
finish() {
  rm -rf "$SCRATCH"
  if [ "$FAILURES" -eq 0 ]; then
    echo "all checks passed"
    exit 0
  fi
  echo "$FAILURES check(s) failed"
  exit 1
}
