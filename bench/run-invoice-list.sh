#!/usr/bin/env bash
# Invoice list benchmark: 5,000 documents in pages of 500 and a send history of 5,000 jobs in
# Chromium through the browser host against the simulator (bench/invoice-list.mjs): time from
# "Neu laden" to the complete list, the longest task while typing in the search field (target
# ≤ 50 ms) and while the tab "Versandstatus" opens. Runs like the page tests,
# in an environment of its own. Not part of the tests: timings depend on the machine.
#
#   bench/run-invoice-list.sh [--runs N]     (build folder: $BUILD_DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh
bench_build
./scripts/with-simulator node bench/invoice-list.mjs "$@"
