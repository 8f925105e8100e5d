#!/usr/bin/env bash
# Builds everything and runs every test under Wine.
set -euo pipefail
. "$(dirname "$0")/env.sh"
prepare_tree
trap stop_wine EXIT
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" --timeout 300
