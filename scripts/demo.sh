#!/usr/bin/env bash
# Builds the DLL, registers it in the build tree's Wine prefix and shows what a host finds.
set -euo pipefail
. "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
build_tree
start_wine
trap stop_wine EXIT
"$WINE" regsvr32 /s "Z:$BUILD/Nimbrax.dll"
"$WINE" "$BUILD/tools/host/host.exe" list
