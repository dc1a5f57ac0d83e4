#!/usr/bin/env bash
# Compares the product's start-up to a ready start page (its start routine settled) with the
# bare WebKitGTK floor of bench/run-framework.sh (DOMContentLoaded of a small page), and the peak
# PSS of both process trees, side by side in one run. Targets: at most 1.15x the floor's time and
# at most 25 MB above its memory.
#
# The product starts as on a new workstation: an empty, unlocked Secret Service (nothing saved)
# and, in a network namespace with only loopback, a LAN search that ends at once for want of a
# private interface, so the start routine settles without waiting for the network.
# Not part of the tests: timings depend on the machine (the table shows the load average).
# Usage: bench/run-start-page.sh [runs per program, default 20] [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs="${1:-20}"
build_dir="${2:-build}"

for tool in xvfb-run openbox xprop dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "run-start-page: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" >/dev/null
fi
cmake --build "$build_dir" -j8 --target bench_start_page_app bench_framework_bare bench_framework_runner >/dev/null

# A fresh home; the programs run from copies in it, so that a build started meanwhile cannot
# replace them mid-run.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
bench_dir="$home/bin"
mkdir "$bench_dir" "$home/runtime"
chmod 700 "$home/runtime"
cp "$build_dir/bench/start_page/bench_start_page_app" "$build_dir/bench/framework/bench_framework_bare" \
  "$build_dir/bench/framework/bench_framework_runner" "$bench_dir/"

export WEBKIT_DISABLE_COMPOSITING_MODE=1
export BENCH_DIR="$bench_dir" BENCH_RUNS="$runs"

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
  "$BENCH_DIR/bench_framework_runner" --runs "$BENCH_RUNS" --label "start page ready" \
    --startup-limit 1.15 --memory-allowance 25 --without-round-trip \
    "$BENCH_DIR/bench_start_page_app" "$BENCH_DIR/bench_framework_bare" >&3 || status=$?
  kill "$wm" 2>/dev/null || true
  exit "$status"
' 3>&1 >"$home/session.log" 2>&1 || status=$?
# 1: a target was missed (the table says which); anything else: the measurement failed.
if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
  tail -n 40 "$home/session.log" >&2
fi
exit "$status"
