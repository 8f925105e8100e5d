#!/usr/bin/env bash
# The stress suite's long mode: builds like scripts/test.sh, then runs the stress test program
# with 60 s of eight host threads per manager kind (STRESS_SECONDS) and 10,000 create/release
# cycles per kind (STRESS_CYCLES), printing each kind's figures as they come. The whole output
# is kept in build/stress.log.
set -uo pipefail
. "$(dirname "$0")/env.sh"
no_arguments "$@"
check_whole_number STRESS_SECONDS "${STRESS_SECONDS-60}" 1000000 "a whole number of seconds" ||
  exit 2
check_whole_number STRESS_CYCLES "${STRESS_CYCLES-10000}" 1000000 "a whole number" || exit 2
set -e
prepare_tree
trap stop_wine EXIT
set +e
export STRESS_SECONDS="${STRESS_SECONDS:-60}" STRESS_CYCLES="${STRESS_CYCLES:-10000}"
export NIMBRAX_DLL="Z:$BUILD/Nimbrax.dll" NIMBRAX_BIN="Z:$BUILD" NIMBRAX_SOURCE="Z:$ROOT"
log="$BUILD/stress.log"
cd "$BUILD/tests"
# Through a file: a Wine helper process the test starts (the desktop's explorer.exe) inherits
# the output and keeps it open until the prefix shuts down.
"$WINE" ./e2e_stress_test.exe >"$log" 2>&1 </dev/null &
pid=$!
tail -n +1 -f --pid="$pid" "$log"
wait "$pid"
rc=$?
# A program ended from outside (its prefix shut down) may still exit with 0.
if [ "$rc" -eq 0 ] && ! grep -q '^\[  PASSED  \]' "$log"; then
  echo "stress: the test program ended before its summary"
  rc=1
fi
echo "stress: exit code $rc (log: $log)"
exit "$rc"
