#!/usr/bin/env bash
# Framework benchmark: our desktop framework against a bare WebKitGTK program that shows the same
# page: start-up to DOMContentLoaded, peak PSS and anonymous memory of the whole process tree
# (WebKit's helper processes included, both sampled over the same window) and the command
# bridge's round trip, in WebKit's default compositing mode (the product's) and with compositing
# off. Runs the programs in turn in one private X server with openbox and a session bus, as the
# GUI tests run.
# Not part of the tests: timings depend on the machine. On a busy machine single start-ups vary
# by a third and PSS drops while other WebKit programs run; the table shows the load average.
#
#   bench/run-framework.sh [runs per program, default 20]     (build folder: $BUILD_DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh
runs="${1:-20}"

for tool in xvfb-run openbox xprop dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "run-framework: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
bench_build

# A fresh home: both programs start from the same empty data and cache folders. The programs
# run from copies in it, so that a build started meanwhile cannot replace them mid-run.
home="$(mktemp -d)"
bench_cleanup() { rm -rf "$home"; }
bench_dir="$home/bin"
mkdir "$bench_dir"
for program in bench_framework_app bench_framework_bare bench_framework_runner; do
  cp "$build_dir/bench/framework/$program" "$bench_dir/"
done

export BENCH_DIR="$bench_dir" BENCH_RUNS="$runs"

# The session's own messages (D-Bus, WebKit, the accessibility bus) go to a log, shown only
# when the run fails; the runner's table goes to fd 3, the terminal.
status=0
HOME="$home" dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  status=0
  # Both compositing modes: the product default, which users run (software compositing here,
  # since Xvfb has no GPU), and compositing off, as the window tests run.
  for mode in default off; do
    if [ "$mode" = off ]; then
      export WEBKIT_DISABLE_COMPOSITING_MODE=1
    else
      unset WEBKIT_DISABLE_COMPOSITING_MODE
    fi
    mode_status=0
    "$BENCH_DIR/bench_framework_runner" --runs "$BENCH_RUNS" --title "Framework benchmark, compositing $mode" \
      --program "framework: page to DOMContentLoaded" "$BENCH_DIR/bench_framework_app" \
      --program "bare WebKitGTK: page to DOMContentLoaded" "$BENCH_DIR/bench_framework_bare" \
      >&3 || mode_status=$?
    # The worse outcome counts: 2 (no measurement) over 1 (a target missed) over 0.
    [ "$mode_status" -gt "$status" ] && status=$mode_status
  done
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  exit "$status"
' 3>&1 >"$home/session.log" 2>&1 || status=$?
# 1: a target was missed (the table says which); anything else: the measurement failed.
if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
  tail -n 40 "$home/session.log" >&2
fi
exit "$status"
