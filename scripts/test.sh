#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native unit, integration and
# window tests under CTest, the page tests under node's test runner, then the walks through the
# real window. Closes with the wall time of each phase and, when a phase failed, the names of its
# failed tests and their errors, so that the end of the output says what broke.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
phases=()
logs=$(mktemp -d)
failed_logs=()
run_started=${EPOCHREALTIME/./}
# Runs one phase and notes its wall time and outcome; a failed phase fails the run, the later
# phases still run.
phase() {
  local name=$1
  shift
  echo "== $name: $*"
  local started=${EPOCHREALTIME/./} outcome=ok log="$logs/$name.log"
  "$@" 2>&1 | tee "$log" || { outcome=FAILED; status=1; failed_logs+=("$log"); }
  phases+=("$(row "$name" "$started" "$outcome")")
}
# One line of the closing table: name, seconds since `started` (microseconds), outcome.
row() {
  local tenths=$(((${EPOCHREALTIME/./} - $2) / 100000))
  printf '%-12s %6d.%d s  %s' "$1" $((tenths / 10)) $((tenths % 10)) "$3"
}
report() {
  echo "== wall time per phase"
  printf '%s\n' "${phases[@]}" "$(row total "$run_started" "")"
  [ "${#failed_logs[@]}" = 0 ] || ./scripts/failure-digest "${failed_logs[@]}"
  rm -rf "$logs"
}
trap report EXIT

# A phase that mostly waits runs beside the next: its output goes to its log, shown whole by
# `gather` once it has ended.
side_by_side=()
beside() {
  local name=$1
  shift
  side_by_side+=("$name")
  (
    started=${EPOCHREALTIME/./} outcome=ok
    "$@" >"$logs/$name.log" 2>&1 || outcome=FAILED
    row "$name" "$started" "$outcome" >"$logs/$name.row"
  ) &
}
gather() {
  wait
  local name line
  for name in "${side_by_side[@]}"; do
    echo "== $name (side by side)"
    cat "$logs/$name.log"
    line=$(cat "$logs/$name.row")
    phases+=("$line")
    [[ $line != *FAILED ]] || { status=1; failed_logs+=("$logs/$name.log"); }
  done
  side_by_side=()
}

phase install ./scripts/install-deps
# One build of the client and the test programs, so that neither waits for the other's last link.
phase build ./scripts/build all ordalo_tests
# Without a build there is nothing to test.
[ "$status" = 0 ] || exit "$status"
# The test runners need not build again what this phase built.
export ORDALO_BUILT=1

phase unit ctest --test-dir build -L unit --output-on-failure -j"$(nproc)"
# These take little CPU and mostly wait (the integration suites on their simulators and on the
# update check's timeouts, the LAN tests on discovery answers, the window tests half a minute for
# the self-tests' watchdog), each in namespaces of its own, so they run beside the page tests.
beside integration ./scripts/run-integration-tests
beside lan ./scripts/run-lan-discovery-test
beside gui ./scripts/run-gui-tests
phase pages ./scripts/run-page-tests
gather
phase real-window ./scripts/run-e2e-tests

exit "$status"
