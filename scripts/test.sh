#!/usr/bin/env bash
# Builds everything and runs every test under Wine.
set -euo pipefail
. "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
build_tree
start_wine
trap stop_wine EXIT
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" --timeout 300
