#!/usr/bin/env bash
# Combined-search benchmark: 500 and 5,000 hits in one result, in Chromium through the browser
# host against the simulator (bench/combined-search.mjs): choosing the search to the usable list,
# scrolling the list through, one tick, "Alle markieren" and a filter letter, with the growth from
# 500 to 5,000. Runs like the page tests, in an environment of its own. Not part of the tests:
# timings depend on the machine.
#
#   bench/run-combined-search.sh     (build folder: $BUILD_DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh
bench_build
./scripts/with-simulator node bench/combined-search.mjs "$@"
