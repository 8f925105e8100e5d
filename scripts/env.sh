# Common settings for the build tree and its Wine prefix (sourced).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEPREFIX="$BUILD/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

build_tree() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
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
