#!/usr/bin/env bash
# Start page benchmark: the product's start-up to a ready start page (its start routine settled,
# its fonts in and a frame painted) against two floors, side by side, with the peak PSS and
# anonymous memory of each process tree:
#   - bare WebKitGTK with a small page, to DOMContentLoaded (the framework benchmark's floor);
#   - bare WebKitGTK with the product's own start page, its sheets, font and scripts read from
#     web/, to the same ready point as the product, without a bridge.
# The second floor is WebKit's cost of our page; what the product takes beyond it is our
# framework's and the start routine's bridge calls. Targets against the first floor: at most 1.15x
# its time and at most 25 MB above its memory. Both compositing modes are measured: WebKit's
# default, which the product runs with, and compositing off, as the window tests run.
#
# The product starts as on a new workstation: an empty, unlocked Secret Service (nothing saved)
# and, in a network namespace with only loopback, a LAN search that ends at once for want of a
# private interface, so the start routine settles without waiting for the network.
# Not part of the tests: timings depend on the machine (the table shows the load average).
#
#   bench/run-start-page.sh [runs per program, default 20]     (build folder: $BUILD_DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=bench/common.sh
. bench/common.sh
runs="${1:-20}"

for tool in xvfb-run openbox xprop dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "run-start-page: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
bench_build

# A fresh home; the programs run from copies in it, so that a build started meanwhile cannot
# replace them mid-run.
home="$(mktemp -d)"
bench_cleanup() { rm -rf "$home"; }
bench_dir="$home/bin"
mkdir "$bench_dir" "$home/runtime"
chmod 700 "$home/runtime"
cp "$build_dir/bench/start_page/bench_start_page_app" "$build_dir/bench/framework/bench_framework_bare" \
  "$build_dir/bench/framework/bench_framework_runner" "$bench_dir/"

export BENCH_DIR="$bench_dir" BENCH_RUNS="$runs" BENCH_WEB="$root/web"

status=0
env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
  "$root/scripts/in-netns" dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24" bash -c '
  echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  openbox >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  status=0
  for mode in default off; do
    if [ "$mode" = off ]; then
      export WEBKIT_DISABLE_COMPOSITING_MODE=1
    else
      unset WEBKIT_DISABLE_COMPOSITING_MODE
    fi
    mode_status=0
    "$BENCH_DIR/bench_framework_runner" --runs "$BENCH_RUNS" \
      --title "Start page benchmark, compositing $mode" \
      --startup-limit 1.15 --memory-allowance 25 --without-round-trip \
      --program "product: start page ready" "$BENCH_DIR/bench_start_page_app" \
      --program "bare WebKitGTK: small page, DOMContentLoaded" "$BENCH_DIR/bench_framework_bare" \
      --program "bare WebKitGTK: our start page ready, no bridge" "$BENCH_DIR/bench_framework_bare" "$BENCH_WEB" start.html \
      >&3 || mode_status=$?
    # The worse outcome counts: 2 (no measurement) over 1 (a target missed) over 0.
    [ "$mode_status" -gt "$status" ] && status=$mode_status
  done
  kill "$wm" 2>/dev/null || true
  exit "$status"
' 3>&1 >"$home/session.log" 2>&1 || status=$?
# 1: a target was missed (the table says which); anything else: the measurement failed.
if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
  tail -n 40 "$home/session.log" >&2
fi
exit "$status"
