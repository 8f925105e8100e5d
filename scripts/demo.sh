#!/usr/bin/env bash
# The plugin live: builds, registers the DLL and the object-creator stand-in in the build tree's
# Wine prefix, lists what a host finds, then lets the host stand-in drive one station manager
# for a while. The manager starts the station-program stand-in (under the station program's
# name, on the manager's own desktop), which writes that station's data file every few
# seconds; the host prints every change.
#   bash scripts/demo.sh [MANAGER]             # hw (Heavy Weather, the default), davis, wmr100,
#                                              # wmr200, wmr300, easyweather, or dip (also
#                                              # QVGPIDIPMgr): the DIP manager against the DMS
#                                              # device stand-in (port DMS_PORT, default 4001)
#   SECONDS_TO_RUN=60 bash scripts/demo.sh     # watch longer (default 20 s; Ctrl+C ends early)
set -euo pipefail
MANAGER="${1:-hw}"
DEMO="$(cd "$(dirname "$0")/.." && pwd)/tools/demo"
winpath() { echo "Z:${1//\//\\}"; }
# Per manager: settings subkey, ProgID, station program name, data file (or folder) and the
# setting that names it, the stand-in's format settings, sensor configuration, and what to
# expect.
DATAVALUE=OutputDataPath
case "$MANAGER" in
  hw)
    SUBKEY=HeavyWeather; PROGID=RAREROrurodOruveZirozur.QVGPIWSMgr; EXE=HeavyWeather
    DATA=currdat.lst; FORMAT=$'Format=hw'; SENSORS=heavyweather_sensors.xml
    NOTE="values appear from the station's second rewrite on" ;;
  davis)
    SUBKEY=DavisInstruments; PROGID=DAZIZEdavozOD3610.QVGPIDIV2Mgr; EXE=WeatherLink
    DATA=downld02.txt; SENSORS=davis_sensors.xml
    FORMAT="Format=replay"$'\r\n'"Template=$(winpath "$DEMO/davis_downld02.txt")"$'\r\n'"Head=3"
    NOTE="WeatherLink's records replayed; read on every poll, \"---\" reads E_PENDING" ;;
  wmr100)
    SUBKEY=OregonScientific; PROGID=Nimbrax.QVGPIWMR100Mgr; EXE=WMR100
    DATA=wmr100.csv; FORMAT=$'Format=csv'; SENSORS=wmr100_sensors.xml
    NOTE="values appear from the station's second line on" ;;
  wmr200)
    SUBKEY=OregonScientificWOS; PROGID=Nimbrax.QVGPIWMRNativeMgr; EXE=WMR200
    DATA=WMR; DATAVALUE=OutputFolderPath; SENSORS=wmr200_sensors.xml
    FORMAT="Format=dayfiles"$'\r\n'"DayTicks=4"
    NOTE="day files in TH, WIND, BARO and RAIN, a new day every 12 s; pressure in mmHg, rain in mm" ;;
  wmr300)
    SUBKEY=OregonScientificWD; PROGID=Nimbrax.QVGPIWMR300Mgr; EXE=WMR300
    DATA=wmr300.txt; FORMAT=$'Format=lines'; SENSORS=wmr300_sensors.xml
    NOTE="values appear once the file holds three lines" ;;
  easyweather)
    SUBKEY=EasyWeather; PROGID=Nimbrax.EasyWeather; EXE=EasyWeather
    DATA=easyweather.csv; SENSORS=easyweather_sensors.xml
    FORMAT="Format=replay"$'\r\n'"Template=$(winpath "$DEMO/easyweather_2018.csv")"$'\r\n'"Head=1"$'\r\n'"CommaBlank=1"
    NOTE="EasyWeather's records replayed with a blank after each comma; read on every poll" ;;
  dip|DIP|QVGPIDIPMgr|Nimbrax.QVGPIDIPMgr)
    MANAGER=dip ;;
  *)
    echo "usage: bash scripts/demo.sh [hw|davis|wmr100|wmr200|wmr300|easyweather|dip]" >&2
    exit 2 ;;
esac

. "$(dirname "$0")/env.sh"
prepare_tree
trap stop_wine EXIT

reg_add() { "$WINE" reg add "HKLM\\Software\\Brevmar-KTR\\QVGPIPlugins\\$SUBKEY" "$@" /f >/dev/null; }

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
if [ "$MANAGER" = dip ]; then
  demo_dip
  exit 0
fi

# The "station program": the stand-in under a name of its own, with its settings next to it.
STATION="$BUILD/demo/$EXE"
mkdir -p "$STATION"
rm -rf "${STATION:?}/$DATA"
cp "$BUILD/NbxStation.exe" "$STATION/$EXE.exe"
printf '[Station]\r\nOutput=%s\r\n%s\r\nIntervalMs=3000\r\n' \
       "$(winpath "$STATION/$DATA")" "$FORMAT" > "$STATION/$EXE.ini"

reg_add /v NeedForUse /t REG_DWORD /d 1
reg_add /v ProgramPath /t REG_SZ /d "$(winpath "$STATION/$EXE.exe")"
[ "$MANAGER" = hw ] || reg_add /v "$DATAVALUE" /t REG_SZ /d "$(winpath "$STATION/$DATA")"
reg_add /v ConfigFilePath /t REG_SZ /d "$(winpath "$DEMO/$SENSORS")"

echo
echo "== host run $PROGID ($NOTE)"
"$WINE" "$BUILD/tools/host/host.exe" run "$PROGID" --seconds "${SECONDS_TO_RUN:-20}"
