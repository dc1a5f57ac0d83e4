#!/usr/bin/env bash
# Recall list benchmark in the real window: 500 and 50,000 recalls in one answer, the client's
# test variant through WebKitWebDriver in a private X server, in a network namespace of its own
# as the walks run (bench/recall-list-real-window.mjs). Not part of the tests: timings depend on
# the machine.
#
#   bench/run-recall-list-real-window.sh     (build folder: $BUILD_DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh
bench_build
./scripts/in-netns xvfb-run -a -s '-screen 0 1600x1200x24' node bench/recall-list-real-window.mjs "$@"
