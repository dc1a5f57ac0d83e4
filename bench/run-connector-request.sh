#!/usr/bin/env bash
# Measures connector_request round trips against the practice-server simulator beside plain
# libcurl (bench/connector_request). Runs in a network namespace of its own (scripts/in-netns),
# where the simulator listens on 127.0.0.1:4004. Not part of the tests: timings depend on the
# machine.
#
#   bench/run-connector-request.sh [--count N]     (build folder: $BUILD_DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=$(realpath "${BUILD_DIR:-build}")
sim_port=4004
control_port=4100

if [ "${1:-}" != "--inside" ]; then
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -G "Unix Makefiles" >/dev/null
  fi
  cmake --build "$build_dir" -j8 --target bench_connector_request >/dev/null
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  BENCH_WORK="$work" BUILD_DIR="$build_dir" "$root/scripts/in-netns" "$root/bench/run-connector-request.sh" --inside "$@"
  exit $?
fi
shift

sim_dir="$BENCH_WORK/sim"
node "$root/tools/connector-sim/server.mjs" --state-dir "$sim_dir" \
  --port "$sim_port" --control-port "$control_port" >"$BENCH_WORK/sim.log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 300); do
  [ -f "$sim_dir/ready.json" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "run-connector-request: the simulator did not start:" >&2
    cat "$BENCH_WORK/sim.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -f "$sim_dir/ready.json" ]; then
  echo "run-connector-request: the simulator was not ready within 30 s" >&2
  exit 1
fi

"$build_dir/bench/connector_request/bench_connector_request" \
  --state-dir "$sim_dir" --control-port "$control_port" "$@"
