#!/usr/bin/env bash
# Builds the DLL, registers it in the build tree's Wine prefix and shows the registered classes.
set -euo pipefail
. "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
build_tree
start_wine
trap stop_wine EXIT
"$WINE" regsvr32 /s "Z:$BUILD/Nimbrax.dll"
for key in Nimbrax.CImprove4UI DAZIZEdavozOD3610.CQVGPIWSTgr Nimbrax.EasyWeather Nimbrax.KeeperMgr5 \
           Nimbrax.QVGPIWMRNativeMgr Nimbrax.QVGPIDIPMgr DAZIZEdavozOD3610.QVGPIDIV2Mgr \
           Nimbrax.QVGPIWMR100Mgr Nimbrax.QVGPIWMR300Mgr RAREROrurodOruveZirozur.QVGPIWSMgr; do
  "$WINE" reg query "HKCR\\$key\\CLSID" /ve 2>/dev/null | tr -d '\r' | awk -v k="$key" '/REG_SZ/ {print $NF "  " k}'
done
