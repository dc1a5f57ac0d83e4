#!/usr/bin/env bash
# Measures save_avv_pdf with a 32 MiB PDF in the real window (bench/pdf-saving.mjs): time from
# the page's call to its answer and the native process's peak memory growth beside the base64
# text. Runs like the walks: WebKitWebDriver and the client's test variant in a private X server
# inside a network namespace of its own. Not part of the tests: timings depend on the machine.
#
#   bench/run-pdf-saving.sh [--runs N]     (build folder: build/)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j8 --target ordalo_client_automation >/dev/null
exec ./scripts/in-netns xvfb-run -a -s "-screen 0 1600x1200x24" node bench/pdf-saving.mjs "$@"
