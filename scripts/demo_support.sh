# What demo.sh starts, in functions a test can call on their own (sourced, after env.sh for
# WINE and BUILD). Nothing here builds the tree or stops the wineserver.

# dms_device_start PORT [COMMAND...]: starts the DMS device stand-in (NbxDms.exe) on
# 127.0.0.1:PORT with drifting readings, fed the COMMANDs one a line (its own "wait <ms>" paces
# them, so no shell sleeps outlive the demo). Its lines appear on standard output with
# "[device] " in front as it says them. Returns once it listens; when it cannot (port taken),
# stops what it started, says so naming DMS_PORT and fails. dms_device_stop ends it.
dms_device_start() {
  local port="$1" i
  shift
  DMS_DEVICE_LOG="$(mktemp "${TMPDIR:-/tmp}/nbx_dms.XXXXXX")"
  printf '%s\n' "$@" | "$WINE" "$BUILD/NbxDms.exe" "$port" --drift >"$DMS_DEVICE_LOG" 2>&1 &
  DMS_DEVICE_PID=$!
  # tail ends by itself once the device has gone and its last lines are out.
  tail -n +1 -f --pid="$DMS_DEVICE_PID" "$DMS_DEVICE_LOG" > >(sed -u 's/^/[device] /') &
  DMS_DEVICE_TAIL_PID=$!
  # A first Wine start in a cold prefix takes several seconds.
  for ((i = 0; i < 600; i++)); do
    grep -q '^listening on ' "$DMS_DEVICE_LOG" && return 0
    kill -0 "$DMS_DEVICE_PID" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^listening on ' "$DMS_DEVICE_LOG" && return 0
  if kill -0 "$DMS_DEVICE_PID" 2>/dev/null; then
    echo "demo.sh: the DMS device stand-in did not start listening on 127.0.0.1:$port within" \
         "60 s" >&2
  else
    echo "demo.sh: the DMS device stand-in cannot listen on 127.0.0.1:$port (port taken?);" \
         "set DMS_PORT to a free port" >&2
  fi
  dms_device_stop
  return 1
}

# Ends the device and its line printer (if started); safe to call more than once.
dms_device_stop() {
  local i
  if [ -n "${DMS_DEVICE_PID-}" ]; then
    kill "$DMS_DEVICE_PID" 2>/dev/null || true
    wait "$DMS_DEVICE_PID" 2>/dev/null || true
  fi
  if [ -n "${DMS_DEVICE_TAIL_PID-}" ]; then
    # tail notices the device's end within a second or so, after printing its last lines.
    for ((i = 0; i < 30; i++)); do
      kill -0 "$DMS_DEVICE_TAIL_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$DMS_DEVICE_TAIL_PID" 2>/dev/null || true
    wait "$DMS_DEVICE_TAIL_PID" 2>/dev/null || true
  fi
  [ -z "${DMS_DEVICE_LOG-}" ] || rm -f "$DMS_DEVICE_LOG"
  DMS_DEVICE_PID="" DMS_DEVICE_TAIL_PID="" DMS_DEVICE_LOG=""
}
