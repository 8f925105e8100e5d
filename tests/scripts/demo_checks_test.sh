#!/usr/bin/env bash
# demo.sh and host.sh answer a bad setting or argument at once: before the packages, the build or
# Wine (the demo's EXIT trap stops the prefix's wineserver, which the other tests use). Each
# script runs with a build folder of its own and a cmake that only leaves a mark, so a check that
# came too late shows as a mark, and still builds nothing and stops no wineserver of the tests.
set -uo pipefail
. "$(dirname "$0")/support.sh"
. "$ROOT/scripts/env.sh"

mkdir -p "$SCRATCH/bin"
printf '#!/bin/sh\ntouch "%s/built"\nexit 1\n' "$SCRATCH" >"$SCRATCH/bin/cmake"
chmod +x "$SCRATCH/bin/cmake"

# run_script WHAT SCRIPT [VAR=VALUE...] -- [ARGS...]: runs scripts/SCRIPT, its output in
# $SCRATCH/out and err, its exit code in RC.
run_script() {
  local what="$1" script="$2" settings=()
  shift 2
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  rm -f "$SCRATCH/built"
  RC=0
  env -u SECONDS_TO_RUN -u DMS_PORT -u FUZZ_SECONDS -u FUZZ_RUNS -u STRESS_SECONDS \
    -u STRESS_CYCLES PATH="$SCRATCH/bin:$PATH" BUILD="$SCRATCH/build" \
    "${settings[@]}" \
    bash "$ROOT/scripts/$script" "$@" >"$SCRATCH/out" 2>"$SCRATCH/err" </dev/null || RC=$?
  [ ! -e "$SCRATCH/built" ] && [ ! -e "$SCRATCH/build" ] || fail "$what: got as far as building"
}

# bad_in SCRIPT WANT [VAR=VALUE...] -- [ARGS...]: a bad value: exit code 2, the message on
# standard error, nothing else.
bad_in() {
  local script="$1" want="$2"
  shift 2
  run_script "$script $*" "$script" "$@"
  expect_eq "$RC" 2 "$script $* (exit code)"
  expect_in "$SCRATCH/err" "$script: $want" "$script $*"
  expect_empty "$SCRATCH/out" "$script $* (standard output)"
}
bad() { bad_in demo.sh "$@"; }
seconds="SECONDS_TO_RUN must be a whole number of seconds, 1 to 2147483647"
bad "$seconds, not 'abc'" SECONDS_TO_RUN=abc --
bad "$seconds, not '-5'" SECONDS_TO_RUN=-5 --
bad "$seconds, not '0'" SECONDS_TO_RUN=0 -- davis
bad "$seconds, not '1.5'" SECONDS_TO_RUN=1.5 -- wmr100
bad "$seconds, not '3x'" SECONDS_TO_RUN=3x --
bad "$seconds, not ' 5'" "SECONDS_TO_RUN= 5" --
bad "$seconds, not ''" SECONDS_TO_RUN= --
bad "$seconds, not '2147483648'" SECONDS_TO_RUN=2147483648 --
bad "$seconds, not 'abc'" SECONDS_TO_RUN=abc DMS_PORT=4001 -- dip
port="DMS_PORT must be a TCP port number, 1 to 65535"
bad "$port, not '0'" DMS_PORT=0 -- dip
bad "$port, not '65536'" DMS_PORT=65536 -- dip
bad "$port, not 'abc'" DMS_PORT=abc -- QVGPIDIPMgr
bad "$port, not '-1'" DMS_PORT=-1 -- Nimbrax.QVGPIDIPMgr
bad "$port, not ''" DMS_PORT= -- dip
bad "unknown manager 'nosuch'" -- nosuch
bad "unknown manager ''" -- ""
bad "unexpected argument 'extra'" -- hw extra

# The other scripts take their settings from the environment only.
bad_in test.sh "FUZZ_SECONDS must be a whole number of seconds, 1 to 86400, not 'abc'" \
  FUZZ_SECONDS=abc --
bad_in test.sh "STRESS_SECONDS must be a whole number, 1 to 1000000, not '0'" STRESS_SECONDS=0 --
bad_in test.sh "STRESS_CYCLES must be a whole number, 1 to 1000000, not ''" STRESS_CYCLES= --
bad_in test.sh "unexpected argument 'extra'" -- extra
bad_in fuzz.sh "FUZZ_RUNS must be a whole number of runs, 1 to 2000000000, not '1e6'" \
  FUZZ_RUNS=1e6 --
bad_in stress.sh "STRESS_SECONDS must be a whole number of seconds, 1 to 1000000, not '1.5'" \
  STRESS_SECONDS=1.5 --
bad_in stress.sh "STRESS_CYCLES must be a whole number, 1 to 1000000, not '-1'" STRESS_CYCLES=-1 --
bad_in bench.sh "unexpected argument '--fast'" -- --fast
bad_in setup.sh "unexpected argument 'now'" -- now

# The check itself, on values that pass and values that do not.
for ok in "1 10" "20 2147483647" "007 10" "2147483647 2147483647" "65535 65535" "4001 65535"; do
  set -- $ok
  check_whole_number X "$1" "$2" "a number" 2>"$SCRATCH/err" ||
    fail "check_whole_number $ok refused"
  expect_empty "$SCRATCH/err" "check_whole_number $ok"
done
for no in "0 10" "00 10" "11 10" "65536 65535" "99999999999999999999 65535" "+5 10" "0x10 100" \
          "1e3 10000" "08.0 10"; do
  set -- $no
  if check_whole_number X "$1" "$2" "a number" 2>"$SCRATCH/err"; then
    fail "check_whole_number $no passed"
  fi
  expect_in "$SCRATCH/err" "${0##*/}: X must be a number, 1 to $2, not '$1'" \
            "check_whole_number $no"
done

# host.sh answers a missing command and --help itself, without a build; the rest is the host's.
run_script "host.sh" host.sh --
expect_eq "$RC" 2 "host.sh (exit code)"
expect_in "$SCRATCH/err" "host.sh: missing command: list or run" "host.sh"
expect_in "$SCRATCH/err" "usage: bash scripts/host.sh list" "host.sh"
expect_empty "$SCRATCH/out" "host.sh (standard output)"
for help in --help -h; do
  run_script "host.sh $help" host.sh -- "$help"
  expect_eq "$RC" 0 "host.sh $help (exit code)"
  expect_in "$SCRATCH/out" "usage: bash scripts/host.sh list" "host.sh $help"
  expect_in "$SCRATCH/out" "       bash scripts/host.sh run <ProgID or {CLSID}> [--seconds N]" \
            "host.sh $help"
  expect_empty "$SCRATCH/err" "host.sh $help (standard error)"
done
finish
