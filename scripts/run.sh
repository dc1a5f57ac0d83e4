#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client. Without a display it runs under
# Xvfb with a window manager.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps
./scripts/build

client=build/src/norvi-client
if [ -n "${DISPLAY:-}" ]; then
  exec "$client" "$@"
fi
exec xvfb-run -a sh -c 'openbox & exec "$0" "$@"' "$client" "$@"
