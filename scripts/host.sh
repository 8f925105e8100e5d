#!/usr/bin/env bash
# The host stand-in (tools/host/host.exe) in the build tree's Wine prefix, with the project's
# Wine settings: builds the tree when needed (installing the packages through setup.sh),
# registers Nimbrax.dll and the object-creator stand-in there, then runs the host with the
# arguments as given and ends with its exit code. Ctrl+C (or a SIGINT to this script) ends a run
# the host's way: it releases the GPIs and the manager. The prefix's wineserver stops at the end.
#   bash scripts/host.sh list
#   bash scripts/host.sh run <ProgID or {CLSID}> [--seconds N]
set -euo pipefail
usage() {
  cat <<'TEXT'
usage: bash scripts/host.sh list
       bash scripts/host.sh run <ProgID or {CLSID}> [--seconds N]
       bash scripts/host.sh --help
Runs the host stand-in in the build tree's Wine prefix (build/wineprefix), after building the
tree and registering Nimbrax.dll and the object-creator stand-in there.
  list          the GPI providers registered in the prefix
  run           create the manager and its GPIs, print every change of value, state or
                change counter; runs until Ctrl+C
  --seconds N   end the run after N seconds instead (a whole number, 1 or more)
exit code: the host's: 0 done, 1 the manager cannot be created or driven, 2 bad usage
TEXT
}
# Only these two answer without a build; every other argument is the host's to check.
case "${1-}" in
  -h|--help) usage; exit 0 ;;
esac
if [ $# -eq 0 ]; then
  echo "host.sh: missing command: list or run" >&2
  usage >&2
  exit 2
fi

. "$(dirname "$0")/env.sh"
# The installer's and the build's output is shown only when they fail: standard output is the
# host's.
echo "host.sh: building and registering in $WINEPREFIX (the first time takes a few minutes)" >&2
log="$(mktemp "${TMPDIR:-/tmp}/nbx_host_build.XXXXXX")"
if ! prepare_tree >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "host.sh: the build failed" >&2
  exit 1
fi
rm -f "$log"
trap stop_wine EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for dll in Nimbrax.dll NimbraxObjectCreator.dll; do
  if ! "$WINE" regsvr32 /s "$(winpath "$BUILD/$dll")"; then
    echo "host.sh: cannot register $BUILD/$dll in $WINEPREFIX" >&2
    exit 1
  fi
done
rc=0
wine_console "$BUILD/tools/host/host.exe" "$@" || rc=$?
exit "$rc"
