# Common settings for the build tree and its Wine prefix (sourced).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEPREFIX="$BUILD/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# The checks of what a script is given, before it installs, builds or starts anything.
# check_whole_number NAME VALUE MAX WHAT: VALUE is a whole number from 1 to MAX (digits only,
# leading zeros allowed); otherwise says so on standard error, naming NAME and VALUE, and fails.
# WHAT tells the user what NAME stands for ("a whole number of seconds").
check_whole_number() {
  local name="$1" value="$2" max="$3" what="$4" digits
  if [[ "$value" =~ ^[0-9]+$ ]]; then
    digits="${value#"${value%%[!0]*}"}"  # without leading zeros, so that 08 is not octal
    if [ -n "$digits" ] && [ "${#digits}" -le "${#max}" ] && [ "$((10#$digits))" -le "$max" ]; then
      return 0
    fi
  fi
  echo "${0##*/}: $name must be $what, 1 to $max, not '$value'" >&2
  return 1
}

# no_arguments "$@": for the scripts that take their settings from the environment only.
no_arguments() {
  [ $# -eq 0 ] && return 0
  echo "${0##*/}: unexpected argument '$1' (this script takes none; see README.md)" >&2
  exit 2
}

# A Linux path as Windows programs see it (Z: maps to /).
winpath() { echo "Z:${1//\//\\}"; }

build_tree() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
}

# The fuzz targets (tests/fuzz/), built natively with clang 14 and the sanitizers.
FUZZ="$BUILD/fuzz"
build_fuzz() {
  cmake -S "$ROOT/tests/fuzz" -B "$FUZZ" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build "$FUZZ" -j"$(nproc)"
}

# run_fuzz <libFuzzer limit, e.g. -runs=1000 or -max_total_time=5>: every target at once, each on
# its work corpus (build/fuzz/work/<name>, started from the seeds in tests/fuzz/corpus/<name>);
# prints the runs and findings of each (a finding's input is kept in build/fuzz/findings/<name>/)
# and fails when there is one.
run_fuzz() {
  local limit="$1" src t failed=0
  local -a targets=() pids=()
  for src in "$ROOT"/tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" _fuzz.cpp)"); done
  for t in "${targets[@]}"; do
    mkdir -p "$FUZZ/work/$t" "$FUZZ/findings/$t"
    rm -f "$FUZZ/findings/$t"/*
    "$FUZZ/$t" "$limit" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$FUZZ/findings/$t/" "$FUZZ/work/$t" "$ROOT/tests/fuzz/corpus/$t" \
      >"$FUZZ/$t.log" 2>&1 &
    pids+=($!)
  done
  local i rc runs findings
  for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    rc=0; wait "${pids[$i]}" || rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$FUZZ/$t.log" | tail -1)
    findings=$(find "$FUZZ/findings/$t" -type f | wc -l)
    [ "$rc" -ne 0 ] && [ "$findings" -eq 0 ] && findings=1  # ended without keeping its input
    printf '  %-16s runs %9s   findings %s\n' "$t" "${runs:-?}" "$findings"
    if [ "$findings" -ne 0 ]; then
      failed=1
      grep -m1 -E 'ERROR|FUZZ_CHECK|runtime error' "$FUZZ/$t.log" | sed 's/^/      /' || true
      echo "      log: $FUZZ/$t.log"
    fi
  done
  return "$failed"
}

start_wine() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$WINE" wineboot -i >/dev/null 2>&1 || true
  fi
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
  # Start the prefix's own services now, so they do not inherit a test runner's output pipes
  # (ctest would wait for them to close).
  "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
}

stop_wine() {
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
}

# Packages, build and a running wineserver: what both commands need first.
prepare_tree() {
  bash "$ROOT/scripts/setup.sh"
  build_tree
  start_wine
}

# wine_console <program> [args...]: runs a Windows console program under Wine and returns its exit
# code. A SIGINT or SIGTERM sent to the calling script alone reaches it too, as SIGINT, which Wine
# turns into Ctrl+C: the program ends as on a terminal's Ctrl+C (the host stand-in releases its
# manager) instead of running on behind a script that waits for it.
wine_console() {
  local pid rc saved
  saved="$(trap -p INT TERM)"
  "$WINE" "$@" <&0 &
  pid=$!
  _wine_console_signalled=0
  trap '_wine_console_signalled=1; kill -INT '"$pid"' 2>/dev/null || true' INT TERM
  while :; do
    rc=0
    wait "$pid" || rc=$?
    [ "$_wine_console_signalled" = 1 ] || break
    _wine_console_signalled=0  # the wait was cut short by the signal: wait for the real end
  done
  trap - INT TERM
  eval "$saved"
  return "$rc"
}
