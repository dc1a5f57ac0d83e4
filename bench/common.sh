# The start every bench script shares, sourced from the checkout's root after `set -euo pipefail`:
#   - the build folder is $BUILD_DIR (default build/ in the checkout), in $build_dir;
#   - bench_build brings it up to date through ./scripts/build, or fails with the command to run;
#   - the script's running time is printed when it ends; a script that needs to clean up on exit
#     defines bench_cleanup instead of its own EXIT trap.
bench_name="bench/$(basename "$0")"
build_dir=$(realpath -m "${BUILD_DIR:-build}")

bench_cleanup() { :; }
trap 'bench_cleanup; echo "$bench_name ran for $SECONDS s"' EXIT

bench_build() {
  local log
  log=$(mktemp)
  if ! BUILD_DIR="$build_dir" ./scripts/build ordalo_tests >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    rm -f "$log"
    echo "$bench_name: the build failed; run BUILD_DIR=$build_dir ./scripts/build ordalo_tests, then this script again" >&2
    exit 2
  fi
  rm -f "$log"
}
