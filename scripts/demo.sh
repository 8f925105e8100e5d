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
# The argument, SECONDS_TO_RUN and DMS_PORT are checked before anything is built or started.
# Everything the demo starts ends with it, on every way out (its end, Ctrl+C, an error).
set -euo pipefail
. "$(dirname "$0")/env.sh"           # settings and functions only: nothing starts here
. "$(dirname "$0")/demo_support.sh"
usage() { echo "usage: bash scripts/demo.sh [hw|davis|wmr100|wmr200|wmr300|easyweather|dip]" >&2; }
if [ $# -gt 1 ]; then
  echo "demo.sh: unexpected argument '$2'" >&2
  usage
  exit 2
fi
MANAGER=hw
[ $# -eq 0 ] || MANAGER="$1"
SECONDS_TO_RUN="${SECONDS_TO_RUN-20}"
check_whole_number SECONDS_TO_RUN "$SECONDS_TO_RUN" 2147483647 "a whole number of seconds" ||
  exit 2
SECONDS_TO_RUN=$((10#$SECONDS_TO_RUN))  # 020 is 20, not octal
DEMO="$ROOT/tools/demo"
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
    NOTE="WeatherLink's records replayed; read on every poll, \"---\" reads E_PENDING: the wind"
    NOTE+=" direction of the 11th, 13th and 14th records, from about 30 s in" ;;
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
    NOTE="EasyWeather's records replayed with a blank after each comma; read on every poll;"
    NOTE+=" the heat index (EW_HeatIndex) is \"--\" in every record: it stays E_PENDING" ;;
  dip|DIP|QVGPIDIPMgr|Nimbrax.QVGPIDIPMgr)
    MANAGER=dip ;;
  *)
    echo "demo.sh: unknown manager '$MANAGER'" >&2
    usage
    exit 2 ;;
esac
if [ "$MANAGER" = dip ]; then
  DMS_PORT="${DMS_PORT-4001}"
  check_whole_number DMS_PORT "$DMS_PORT" 65535 "a TCP port number" || exit 2
  DMS_PORT=$((10#$DMS_PORT))  # reg add would read 04001 as octal
fi

prepare_tree
# The wineserver's end takes every Windows process of the prefix along (station program, host);
# the device's shell-side line printer goes first.
cleanup() { dms_device_stop; stop_wine; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

reg_add() { "$WINE" reg add "HKLM\\Software\\Brevmar-KTR\\QVGPIPlugins\\$SUBKEY" "$@" /f >/dev/null; }

"$WINE" regsvr32 /s "$(winpath "$BUILD/Nimbrax.dll")"
"$WINE" regsvr32 /s "$(winpath "$BUILD/NimbraxObjectCreator.dll")"
echo "== host list"
"$WINE" "$BUILD/tools/host/host.exe" list

# The DIP manager polls the DMS device stand-in on 127.0.0.1; the device's readings drift, and a
# short script makes it drop the temperature for a while and then go away for a few seconds.
demo_dip() {
  local key='HKLM\Software\Brevmar-KTR\QVGPIPlugins\DIP' v rc=0
  "$WINE" reg add "$key" /v IP /t REG_SZ /d 127.0.0.1 /f >/dev/null
  for v in "Port $DMS_PORT" "Slot 1" "TemperatureSensor 1" "PressureSensor 1" "HumiditySensor 1" \
           "Active 1"; do
    "$WINE" reg add "$key" /v "${v% *}" /t REG_DWORD /d "${v#* }" /f >/dev/null
  done
  echo
  echo "== DMS device stand-in on 127.0.0.1:$DMS_PORT (its lines start with [device])"
  dms_device_start "$DMS_PORT" "wait 6000" "reading - 748 55" "wait 4000" "reading 21.5 748 55" \
                   "wait 2000" "down 3000" || exit 1
  echo
  echo "== host run Nimbrax.QVGPIDIPMgr (after about 6 s the temperature goes missing for 4 s:" \
       "S_FALSE; then the device goes away for 3 s: E_FAIL)"
  wine_console "$BUILD/tools/host/host.exe" run Nimbrax.QVGPIDIPMgr --seconds "$SECONDS_TO_RUN" ||
    rc=$?
  dms_device_stop
  return "$rc"
}
if [ "$MANAGER" = dip ]; then
  demo_dip  # its result is the demo's (set -e)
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
wine_console "$BUILD/tools/host/host.exe" run "$PROGID" --seconds "$SECONDS_TO_RUN"
