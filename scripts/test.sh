#!/usr/bin/env bash
# Builds everything and runs every test under Wine (ctest), then each fuzz target for a few
# seconds (FUZZ_SECONDS, default 5) natively.
set -euo pipefail
. "$(dirname "$0")/env.sh"
no_arguments "$@"
check_whole_number FUZZ_SECONDS "${FUZZ_SECONDS-5}" 86400 "a whole number of seconds" || exit 2
# The stress suite's, read by the test program (scripts/stress.sh's long mode).
for v in STRESS_SECONDS STRESS_CYCLES; do
  [ -z "${!v+set}" ] || check_whole_number "$v" "${!v}" 1000000 "a whole number" || exit 2
done
prepare_tree
trap stop_wine EXIT
build_fuzz
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" --timeout 300
echo "Fuzz targets, ${FUZZ_SECONDS:-5} s each:"
run_fuzz -max_total_time="${FUZZ_SECONDS:-5}"
