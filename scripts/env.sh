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
  # The first program of a server session starts Wine's services, which inherit its stdio and
  # live as long as the server: start them here, detached, so they never hold ctest's pipes.
  "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

stop_wine() {
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
}
