#!/usr/bin/env bash
# Installs what is missing, builds, and starts the practice-server simulator and the client.
# The client finds the simulator as this PC's practice server: its access token and trust
# certificate are laid out under a ProgramData folder of this run. The simulator plays the demo
# practice (tools/connector-sim/scenarios/demo.json; users dr.weber, mfa.schulz and mfa.yilmaz,
# password "demo"; mfa.schulz also works for a second practice and chooses the site of the
# first), and unless LOCALAPPDATA is set, a demo T2med workstation folder names its station.
# Without a display the client runs under Xvfb with a window manager, and everything runs in a
# network namespace of its own so that nothing leaves this machine.
#
# SIGTERM, SIGHUP and SIGINT end everything the run started (without a display: the session bus,
# Xvfb, the keyring, the simulator, the window manager and the client) before its temporary
# folders go; the script exits when all of it has ended.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# How long the processes of a run may take to end on SIGTERM before they are killed.
end_grace_tenths=100

case "${1:-}" in
  --inside | --inside-netns | --session) ;;
  *)
    ./scripts/install-deps
    ./scripts/build
    if [ -n "${DISPLAY:-}" ]; then
      exec "$root/scripts/run.sh" --inside "$@"
    fi
    # Headless: a session bus with a Secret Service of its own keeps the saved connection, in a
    # temporary home folder (set outside the bus: the keyring daemon keeps its files there).
    # The session runs in a PID namespace of its own, so that the daemons it starts cannot
    # outlive it: its first process ends them all, and the kernel ends whatever is left when it
    # exits.
    home=$(mktemp -d)
    session=
    end_session() {
      # A second signal does not cut the ending short.
      trap '' TERM HUP INT
      if [ -n "$session" ]; then
        # The namespace's first process is the only child of unshare, which itself ignores
        # SIGTERM and SIGINT while it waits. Right after the start it may not be forked yet.
        local first=
        for _ in $(seq 100); do
          first=$(cat "/proc/$session/task/$session/children" 2>/dev/null || true)
          [ -n "$first" ] && break
          sleep 0.05
        done
        # shellcheck disable=SC2086  # one pid, or none
        [ -n "$first" ] && kill -TERM $first 2>/dev/null
        wait "$session" 2>/dev/null || true
      fi
      rm -rf "$home"
    }
    trap end_session EXIT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    trap 'exit 130' INT
    # The session's temporary files go into the home folder too (xvfb-run's, for one, which it
    # leaves behind when it is ended by a signal).
    mkdir -m 700 "$home/runtime" "$home/tmp"
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" \
      unshare --map-root-user --net --pid --fork --mount-proc -- "$root/scripts/run.sh" --session "$@" &
    session=$!
    status=0
    wait "$session" || status=$?
    session=
    exit "$status"
    ;;
esac

if [ "$1" = "--session" ]; then
  shift
  # The first process of the PID namespace: SIGTERM to every other process in it, and SIGKILL to
  # what has not ended within the grace time. kill -1 reaches only this namespace.
  end_namespace() {
    kill -TERM -1 2>/dev/null || return 0
    for _ in $(seq "$end_grace_tenths"); do
      kill -0 -1 2>/dev/null || return 0
      sleep 0.1
    done
    kill -KILL -1 2>/dev/null || true
  }
  trap 'end_namespace; exit 143' TERM
  trap 'end_namespace; exit 129' HUP
  trap 'end_namespace; exit 130' INT
  # Without lo up, even connections to 127.0.0.1 fail.
  ip link set lo up
  dbus-run-session -- xvfb-run -a "$root/scripts/run.sh" --inside-netns "$@" &
  status=0
  wait $! || status=$?
  # The keyring daemon left the session on its own; it ends here.
  end_namespace
  exit "$status"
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

# The simulator, the window manager and the client run as jobs of this shell, so that a signal
# ends them all, and the run folder goes only after they have ended.
run_dir=$(mktemp -d)
end_run() {
  # shellcheck disable=SC2046  # one word per job
  kill $(jobs -p) 2>/dev/null || true
  wait || true
  rm -rf "$run_dir"
}
trap end_run EXIT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 130' INT
sim_dir="$run_dir/sim"
node tools/connector-sim/server.mjs --state-dir "$sim_dir" \
  --scenario tools/connector-sim/scenarios/demo.json >"$run_dir/sim.log" 2>&1 &
for _ in $(seq 1 300); do
  [ -f "$sim_dir/ready.json" ] && break
  sleep 0.1
done
[ -f "$sim_dir/ready.json" ] || { cat "$run_dir/sim.log" >&2; exit 1; }

token=$(openssl rand -hex 32)
node -e 'fetch("http://127.0.0.1:4100/__sim/devices/config", {method: "POST", body: JSON.stringify({acceptedTokens: [process.argv[1]]})}).then((r) => process.exit(r.ok ? 0 : 1))' "$token"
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
build/src/norvi-client "$@" &
status=0
wait $! || status=$?
exit "$status"
