#!/usr/bin/env bash
# The plugin live: builds, registers the DLL and the object-creator stand-in in the build tree's
# Wine prefix, lists what a host finds, then lets the host stand-in drive the Heavy Weather
# manager for a while. The manager starts the station-program stand-in (as "Heavy Weather", on
# its own desktop), which rewrites currdat.lst every few seconds; the host prints every change.
#   SECONDS_TO_RUN=60 bash scripts/demo.sh     # watch longer (default 20 s; Ctrl+C ends early)
set -euo pipefail
. "$(dirname "$0")/env.sh"
prepare_tree
trap stop_wine EXIT

winpath() { echo "Z:${1//\//\\}"; }
reg_add() { "$WINE" reg add "HKLM\\Software\\Brevmar-KTR\\QVGPIPlugins\\HeavyWeather" "$@" /f >/dev/null; }

"$WINE" regsvr32 /s "$(winpath "$BUILD/Nimbrax.dll")"
"$WINE" regsvr32 /s "$(winpath "$BUILD/NimbraxObjectCreator.dll")"
echo "== host list"
"$WINE" "$BUILD/tools/host/host.exe" list

# The "station program": the stand-in under a name of its own, with its settings next to it.
STATION="$BUILD/demo/HeavyWeather"
mkdir -p "$STATION"
rm -f "$STATION/currdat.lst"
cp "$BUILD/NbxStation.exe" "$STATION/HeavyWeather.exe"
printf '[Station]\r\nOutput=%s\r\nFormat=hw\r\nIntervalMs=3000\r\n' \
       "$(winpath "$STATION/currdat.lst")" > "$STATION/HeavyWeather.ini"

reg_add /v NeedForUse /t REG_DWORD /d 1
reg_add /v ProgramPath /t REG_SZ /d "$(winpath "$STATION/HeavyWeather.exe")"
reg_add /v ConfigFilePath /t REG_SZ /d "$(winpath "$ROOT/tools/demo/heavyweather_sensors.xml")"

echo
echo "== host run RAREROrurodOruveZirozur.QVGPIWSMgr (values appear from the station's second rewrite on)"
"$WINE" "$BUILD/tools/host/host.exe" run RAREROrurodOruveZirozur.QVGPIWSMgr \
        --seconds "${SECONDS_TO_RUN:-20}"
