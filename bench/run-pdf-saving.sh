#!/usr/bin/env bash
# PDF saving benchmark: save_avv_pdf with a 32 MiB PDF in the real window (bench/pdf-saving.mjs): time from
# the page's call to its answer and the native process's peak memory growth beside the base64
# text. Runs like the walks: WebKitWebDriver and the client's test variant in a private X server
# inside a network namespace of its own. Not part of the tests: timings depend on the machine.
#
#   bench/run-pdf-saving.sh [--runs N]     (build folder: $BUILD_DIR, default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh
bench_build
status=0
BUILD_DIR="$build_dir" ./scripts/in-netns xvfb-run -a -s "-screen 0 1600x1200x24" node bench/pdf-saving.mjs "$@" || status=$?
exit "$status"
