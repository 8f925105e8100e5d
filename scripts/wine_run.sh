#!/usr/bin/env bash
# ctest's emulator: runs one Windows test program under Wine. Its output goes through a file,
# because a Wine helper process that a test happens to start (the desktop's explorer.exe)
# inherits the program's output and keeps it open until the prefix shuts down: ctest, reading
# a pipe, would count that time against the test.
out=$(mktemp)
/usr/lib/wine/wine64 "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
