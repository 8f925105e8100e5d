#!/usr/bin/env bash
# Builds everything and runs the benchmark under Wine; its data files go into the build tree.
set -euo pipefail
. "$(dirname "$0")/env.sh"
no_arguments "$@"
prepare_tree
trap stop_wine EXIT
"$WINE" "$BUILD/NimbraxBench.exe" "Z:$(echo "$BUILD" | tr / '\\')"
