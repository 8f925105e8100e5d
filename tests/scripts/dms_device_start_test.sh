#!/usr/bin/env bash
# The DIP demo's start of the DMS device stand-in (dms_device_start in scripts/demo_support.sh,
# the function demo.sh calls): on a taken port it stops with the message naming DMS_PORT and a
# non-zero result; on a free one it returns once the device listens, and the device's lines come
# out labelled as it says them. Everything it and this test start is ended.
set -uo pipefail
. "$(dirname "$0")/support.sh"
. "$ROOT/scripts/env.sh"
. "$ROOT/scripts/demo_support.sh"

HOLDER=""
cleanup() {
  dms_device_stop
  [ -z "$HOLDER" ] || { kill "$HOLDER" 2>/dev/null; wait "$HOLDER" 2>/dev/null; }
}
trap cleanup EXIT

# What is left of this shell's children, apart from the port's holder (and the subshell that
# asks).
children() {
  local me=$BASHPID
  pgrep -P $$ | grep -vxE "${HOLDER:-none}|$me" || true
}
no_children_left() {
  local i left
  for ((i = 0; i < 50; i++)); do
    left="$(children)"
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  fail "$1: still running: $(ps -o pid=,args= -p ${left//$'\n'/,})"
}

# A second device holds a port: the one the demo's device is then given.
"$WINE" "$BUILD/NbxDms.exe" 0 </dev/null >"$SCRATCH/holder.log" 2>&1 &
HOLDER=$!
wait_for "$SCRATCH/holder.log" "listening on 127.0.0.1:" 60 || fail "the holder does not listen"
port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$SCRATCH/holder.log")"

rc=0
dms_device_start "$port" "reading 1 2 3" >"$SCRATCH/out" 2>"$SCRATCH/err" || rc=$?
[ "$rc" -ne 0 ] || fail "taken port: dms_device_start succeeded"
expect_in "$SCRATCH/err" "demo.sh: the DMS device stand-in cannot listen on 127.0.0.1:$port \
(port taken?); set DMS_PORT to a free port" "taken port"
expect_in "$SCRATCH/out" "[device] cannot listen on 127.0.0.1:$port" \
          "taken port: the device's own line"
expect_eq "${DMS_DEVICE_PID-}" "" "taken port: no device left to stop"
no_children_left "taken port"
kill -0 "$HOLDER" 2>/dev/null || fail "taken port: the holder was ended too"

# A free port: the device listens, takes its script and says each step as it happens.
rc=0
dms_device_start 0 "wait 200" "reading 1 2 3" "down 300" >"$SCRATCH/out" 2>"$SCRATCH/err" || rc=$?
expect_eq "$rc" 0 "free port: dms_device_start"
expect_empty "$SCRATCH/err" "free port: standard error"
device="${DMS_DEVICE_PID-}"
wait_for "$SCRATCH/out" "[device] listening again on " 30 ||
  fail "free port: the device did not come back"
got="$(sed 's/127\.0\.0\.1:[0-9]*/ADDRESS/' "$SCRATCH/out")"
want="[device] listening on ADDRESS
[device] ok: reading 1 2 3
[device] down: not listening on ADDRESS for 300 ms
[device] listening again on ADDRESS"
expect_eq "$got" "$want" "free port: the device's lines"
dms_device_stop
gone "$device" 10 || fail "free port: the device still runs after dms_device_stop"
no_children_left "free port"
finish
