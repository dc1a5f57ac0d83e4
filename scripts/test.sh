#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native unit, integration and
# window tests under CTest, the page tests under node's test runner, then the walks through the
# real window.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps
./scripts/build

status=0
run() {
  echo "== $*"
  "$@" || status=1
}

run ctest --test-dir build -L unit --output-on-failure -j"$(nproc)"
run ./scripts/run-integration-tests
run ./scripts/run-lan-discovery-test
run ./scripts/run-gui-tests
run ./scripts/in-netns node --test --test-force-exit tests/web/
run ./scripts/run-e2e-tests

exit "$status"
