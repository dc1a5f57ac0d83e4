#!/usr/bin/env bash
# Connector request benchmark: connector_request round trips against the practice-server
# simulator beside plain libcurl, on a fresh and on a kept-alive connection: the proxy's own cost
# (bench/connector_request), then the whole way from a page through the bridge and the Secret
# Service (bench/connector-e2e.mjs). Runs under scripts/with-simulator:
# a network namespace of its own with the simulator on 127.0.0.1:4004 and a Secret Service.
# Not part of the tests: timings depend on the machine.
#
#   bench/run-connector-request.sh [--count N]     (build folder: $BUILD_DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" != "--inside" ]; then
  # shellcheck source=bench/common.sh
  . bench/common.sh
  bench_build
  status=0
  BUILD_DIR="$build_dir" "$root/scripts/with-simulator" "$root/bench/run-connector-request.sh" --inside "$@" || status=$?
  exit "$status"
fi
shift
build_dir=$BUILD_DIR

status=0
floor="$ORDALO_WORK/floor.json"
"$build_dir/bench/connector_request/bench_connector_request" --state-dir "$ORDALO_SIM_STATE_DIR" \
  --control-port "$ORDALO_SIM_CONTROL_PORT" --summary "$floor" "$@" || status=$?
# 2: no measurement, so no floor for the end-to-end figure either.
[ "$status" -eq 2 ] && exit 2
ORDALO_BROWSER_HOST="$build_dir/tools/browser-host/browser-host" node "$root/bench/connector-e2e.mjs" --floor "$floor" "$@"
exit "$status"
