#!/usr/bin/env bash
# The plugin live: builds, registers the DLL and the object-creator stand-in in the build tree's
# Wine prefix, lists what a host finds, then lets the host stand-in drive the Heavy Weather
# manager for a while. The manager starts the station-program stand-in (as "Heavy Weather", on
# its own desktop), which rewrites currdat.lst every few seconds; the host prints every change.
#   SECONDS_TO_RUN=60 bash scripts/demo.sh     # watch longer (default 20 s; Ctrl+C ends early)
#   bash scripts/demo.sh QVGPIDIPMgr            # the DIP manager against the DMS device stand-in
#                                               # (port DMS_PORT, default 4001)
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

# The DIP manager polls the DMS device stand-in on 127.0.0.1; the device's readings drift, and a
# short script makes it drop the temperature for a while and then go away for a few seconds.
demo_dip() {
  local port="${DMS_PORT:-4001}" key='HKLM\Software\Brevmar-KTR\QVGPIPlugins\DIP' v
  "$WINE" reg add "$key" /v IP /t REG_SZ /d 127.0.0.1 /f >/dev/null
  for v in "Port $port" "Slot 1" "TemperatureSensor 1" "PressureSensor 1" "HumiditySensor 1" \
           "Active 1"; do
    "$WINE" reg add "$key" /v "${v% *}" /t REG_DWORD /d "${v#* }" /f >/dev/null
  done
  { sleep 6; echo "reading - 748 55"; sleep 4; echo "reading 21.5 748 55"; sleep 2
    echo "down 3000"; } | "$WINE" "$BUILD/NbxDms.exe" "$port" --drift &
  local device=$!
  sleep 1
  echo
  echo "== host run Nimbrax.QVGPIDIPMgr (after about 6 s the temperature goes missing for 4 s:" \
       "S_FALSE; then the device goes away for 3 s: E_FAIL)"
  "$WINE" "$BUILD/tools/host/host.exe" run Nimbrax.QVGPIDIPMgr --seconds "${SECONDS_TO_RUN:-20}"
  kill "$device" 2>/dev/null || true
}
case "${1:-}" in
  QVGPIDIPMgr|Nimbrax.QVGPIDIPMgr|DIP) demo_dip; exit 0 ;;
esac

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
