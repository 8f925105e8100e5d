#!/usr/bin/env bash
# A SIGINT to a script that runs the host stand-in through wine_console (as host.sh and demo.sh
# do) ends the host the way Ctrl+C does: it releases the GPIs and the manager, ends with exit
# code 0, and the script ends with it. The host drives the DIP manager against a DMS device
# stand-in started as the demo starts it.
set -uo pipefail
. "$(dirname "$0")/support.sh"
. "$ROOT/scripts/env.sh"
. "$ROOT/scripts/demo_support.sh"

KEY='HKLM\Software\Brevmar-KTR\QVGPIPlugins\DIP'
SCRIPT="" HOST=""
cleanup() {
  [ -z "$HOST" ] || kill -KILL "$HOST" 2>/dev/null
  [ -z "$SCRIPT" ] || { kill -KILL "$SCRIPT" 2>/dev/null; wait "$SCRIPT" 2>/dev/null; }
  dms_device_stop
  "$WINE" reg delete "$KEY" /f </dev/null >/dev/null 2>&1
}
trap cleanup EXIT

"$WINE" regsvr32 /s "$(winpath "$BUILD/Nimbrax.dll")" </dev/null >/dev/null 2>&1 ||
  fail "cannot register Nimbrax.dll"
dms_device_start 0 >"$SCRATCH/device" 2>&1 || fail "the device does not start"
port="$(sed -n 's/^\[device\] listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$SCRATCH/device")"
"$WINE" reg add "$KEY" /v IP /t REG_SZ /d 127.0.0.1 /f </dev/null >/dev/null 2>&1
for v in "Port $port" "Slot 1" "TemperatureSensor 1" "PressureSensor 1" "HumiditySensor 1" \
         "Active 1"; do
  "$WINE" reg add "$KEY" /v "${v% *}" /t REG_DWORD /d "${v#* }" /f </dev/null >/dev/null 2>&1
done

# A script started in the background gets SIGINT ignored; a terminal's script does not.
env --default-signal=INT bash -c '. "$1/scripts/env.sh"
  rc=0; wine_console "$BUILD/tools/host/host.exe" run Nimbrax.QVGPIDIPMgr || rc=$?
  echo "host exit code $rc"' script "$ROOT" </dev/null >"$SCRATCH/out" 2>"$SCRATCH/err" &
SCRIPT=$!
wait_for "$SCRATCH/out" "S_OK" 60 || fail "the host shows no valid value"
HOST="$(pgrep -P "$SCRIPT")"  # the host's Wine process, the script's only child
expect_in "$SCRATCH/out" "watching until Ctrl+C" "the run"
kill -INT "$SCRIPT"
if gone "$SCRIPT" 30; then
  SCRIPT=""
else
  fail "the script still runs 30 s after its SIGINT"
fi
expect_in "$SCRATCH/out" "released the GPIs and the manager" "after SIGINT"
expect_in "$SCRATCH/out" "host exit code 0" "after SIGINT"
expect_empty "$SCRATCH/err" "standard error"
gone "$HOST" 5 && HOST="" || fail "the host still runs"
finish
