#!/usr/bin/env bash
# Builds everything and runs every test under Wine (ctest), then each fuzz target for a few
# seconds (FUZZ_SECONDS, default 5) natively.
set -euo pipefail
. "$(dirname "$0")/env.sh"
prepare_tree
trap stop_wine EXIT
build_fuzz
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" --timeout 300
echo "Fuzz targets, ${FUZZ_SECONDS:-5} s each:"
run_fuzz -max_total_time="${FUZZ_SECONDS:-5}"
