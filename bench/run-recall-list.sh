#!/usr/bin/env bash
# Recall list benchmark: 500 and 50,000 recalls in one answer, in Chromium through the browser
# host against the simulator (bench/recall-list.mjs): "Liste anzeigen" to the usable list,
# scrolling the list through, one tick and "Alle SMS-geeigneten", with the growth from 500 to
# 50,000. Runs like the page tests, in an environment of its own. Not part of the tests: timings
# depend on the machine.
#
#   bench/run-recall-list.sh     (build folder: $BUILD_DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh
bench_build
./scripts/with-simulator node bench/recall-list.mjs "$@"
