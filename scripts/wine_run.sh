#!/usr/bin/env bash
# ctest's emulator: runs one Windows test program under Wine. Its output goes through a file,
# because a Wine helper process that a test happens to start (the desktop's explorer.exe)
# inherits the program's output and keeps it open until the prefix shuts down: ctest, reading
# a pipe, would count that time against the test.
out=$(mktemp)
/usr/lib/wine/wine64 "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
# Wine ends a program that crashed (its debugger prints the backtrace) with exit code 0: a test
# program counts as passed only when it got to the test framework's summary of a passing run.
if [ "$rc" -eq 0 ] && ! grep -q '^\[  PASSED  \]' "$out"; then
  echo "wine_run: $1 ended without passing its tests (a crash, or ended from outside)"
  rc=1
fi
rm -f "$out"
exit $rc
