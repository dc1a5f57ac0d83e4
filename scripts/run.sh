#!/usr/bin/env bash
# Installs what is missing, builds, and starts the practice-server simulator and the client.
# The client finds the simulator as this PC's practice server: its access token and trust
# certificate are laid out under a ProgramData folder of this run. The simulator plays the demo
# practice (tools/connector-sim/scenarios/demo.json; users dr.weber, mfa.schulz and mfa.yilmaz,
# password "demo"; mfa.schulz also works for a second practice and chooses the site of the
# first), and unless LOCALAPPDATA is set, a demo T2med workstation folder names its station. Without a display the client runs under Xvfb with a window manager, and everything
# runs in a network namespace of its own so that nothing leaves this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" != "--inside" ] && [ "${1:-}" != "--inside-netns" ]; then
  ./scripts/install-deps
  ./scripts/build
  if [ -n "${DISPLAY:-}" ]; then
    exec "$root/scripts/run.sh" --inside "$@"
  fi
  # Headless: a session bus with a Secret Service of its own keeps the saved connection, in a
  # temporary home folder (set outside the bus: the keyring daemon keeps its files there).
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 "$home/runtime"
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
    "$root/scripts/in-netns" dbus-run-session -- xvfb-run -a "$root/scripts/run.sh" --inside-netns "$@"
  exit $?
fi
if [ "$1" = "--inside-netns" ]; then
  # A private interface beside loopback, so that the LAN search runs and finds the simulator as
  # this PC's server; nothing answers on it.
  ip link add nv0 type veth peer name nv1
  ip addr add 10.99.0.1/24 dev nv0
  ip link set nv0 up
  ip link set nv1 up
  # A newline unlocks a new login keyring with an empty password.
  echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
fi
shift

run_dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$run_dir"' EXIT
sim_dir="$run_dir/sim"
node tools/connector-sim/server.mjs --state-dir "$sim_dir" \
  --scenario tools/connector-sim/scenarios/demo.json >"$run_dir/sim.log" 2>&1 &
for _ in $(seq 1 300); do
  [ -f "$sim_dir/ready.json" ] && break
  sleep 0.1
done
[ -f "$sim_dir/ready.json" ] || { cat "$run_dir/sim.log" >&2; exit 1; }

token=$(openssl rand -hex 32)
node -e 'fetch("http://127.0.0.1:4100/__sim/config", {method: "POST", body: JSON.stringify({acceptedTokens: [process.argv[1]]})}).then((r) => process.exit(r.ok ? 0 : 1))' "$token"
mkdir -p "$run_dir/ProgramData/NORVI/config"
printf '{"NORVI_CONNECTOR_TOKEN":"%s"}\n' "$token" >"$run_dir/ProgramData/NORVI/config/service.json"
cp "$sim_dir/ca.pem" "$run_dir/ProgramData/NORVI/config/connector-ca.pem"
export ProgramData="$run_dir/ProgramData"
if [ -z "${LOCALAPPDATA:-}" ]; then
  mkdir -p "$run_dir/LocalAppData"
  cp -r tools/connector-sim/scenarios/demo-t2med "$run_dir/LocalAppData/T2med"
  export LOCALAPPDATA="$run_dir/LocalAppData"
fi

if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
  openbox >/dev/null 2>&1 &
fi
echo "Simulator on https://127.0.0.1:4004 (control API http://127.0.0.1:4100), ProgramData=$ProgramData"
build/src/norvi-client "$@"
