#!/usr/bin/env bash
# The list benchmarks in the real window: the client's test variant through WebKitWebDriver in a
# private X server, in a network namespace of its own as the walks run. Not part of the tests:
# timings depend on the machine.
#
#   bench/run-real-window.sh recall-list     (bench/recall-list-real-window.mjs: 500 and 50,000 recalls)
#   bench/run-real-window.sh invoice-list    (bench/invoice-list-real-window.mjs: 500 and 5,000 invoices)
#   bench/run-real-window.sh combined-search (bench/combined-search-real-window.mjs: 500 and 5,000 hits)
#   (build folder: $BUILD_DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh
bench="bench/${1:?which benchmark: recall-list, invoice-list or combined-search}-real-window.mjs"
[ -f "$bench" ] || { echo "$bench_name: no $bench" >&2; exit 2; }
shift
bench_build
./scripts/in-netns xvfb-run -a -s '-screen 0 1600x1200x24' node "$bench" "$@"
