#!/usr/bin/env bash
# The long fuzz run: every target natively for FUZZ_RUNS runs (default 1,000,000), all at once;
# prints the runs and findings of each and fails on a finding.
set -euo pipefail
. "$(dirname "$0")/env.sh"
no_arguments "$@"
check_whole_number FUZZ_RUNS "${FUZZ_RUNS-1000000}" 2000000000 "a whole number of runs" || exit 2
bash "$ROOT/scripts/setup.sh"
build_fuzz
echo "Fuzz targets, ${FUZZ_RUNS:-1000000} runs each:"
start=$SECONDS
status=0
run_fuzz -runs="${FUZZ_RUNS:-1000000}" || status=$?
echo "  ($((SECONDS - start)) s)"
exit "$status"
