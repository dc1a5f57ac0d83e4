#!/usr/bin/env bash
# Installs what is missing, builds, and starts the practice-server simulator and the client.
# The client finds the simulator as this PC's practice server: its access token and trust
# certificate are laid out under a ProgramData folder of this run. The simulator plays the demo
# practice (tools/connector-sim/scenarios/demo.json; users dr.weber, mfa.schulz and mfa.yilmaz,
# password "demo"; mfa.schulz also works for a second practice and chooses the site of the
# first), and unless LOCALAPPDATA is set, a demo T2med workstation folder names its station.
# Without a display the client runs under Xvfb with a window manager, and everything runs in a
# network namespace of its own so that nothing leaves this machine; the simulator's control API is
# carried out of it to this PC's 127.0.0.1:4100 all the same. The client runs as on a German
# practice PC: time zone Europe/Berlin and the German locale (made once into .cache/locale).
#
#   ./scripts/run.sh [CLIENT ARGUMENTS]     start the demo
#   ./scripts/run.sh hand-over [NUMBER]     in another shell: T2med hands the demo patient with
#                                           this chart number (default 1001) to the running demo
#
# The hand-over ends with 0 when the composer took the patient over (the running client deleted
# the hand-over file), 3 when the client was handed the patient but the composer did not take it
# over within the wait, 1 when a step failed (no demo runs, the file could not be written, the
# client's --gdt-launch failed; the reason goes to stderr) and 2 for a chart number that is not one.
#
# SIGTERM, SIGHUP and SIGINT end everything the run started (without a display: the session bus,
# Xvfb, the keyring, the simulator, the window manager and the client) before its temporary
# folders go; the script exits when all of it has ended.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# How long the processes of a run may take to end on SIGTERM before they are killed.
end_grace_tenths=100
# How long `run.sh hand-over` waits for the composer to take the patient over.
hand_over_wait_s=15
# What a running demo tells a later `run.sh hand-over`: its folders and its client, as shell lines.
demo_state="$root/.cache/demo/run.env"
client="$root/${BUILD_DIR:-build}/src/norvi-client"

case "${1:-}" in
  --inside | --inside-netns | --session) ;;
  hand-over)
    # T2med's way: the hand-over file into drive C:, then the client started with --gdt-launch,
    # which starts the client again to hand the file to the running one, and ends. The running
    # client deletes the file once the composer has taken the patient over: the only sign of that
    # this shell can see.
    chart=${2:-1001}
    if ! [[ "$chart" =~ ^[0-9]{1,20}$ ]]; then
      echo "usage: ./scripts/run.sh hand-over [CHART NUMBER]   (digits, default 1001)" >&2
      exit 2
    fi
    fail() {
      echo "run.sh hand-over: $*" >&2
      exit 1
    }
    # The client's exit codes; with --gdt-launch it has also written its failure code to stderr.
    client_exit_meaning() {
      case "$1" in
        1) echo "failure: the hand-over path was refused (gdt_file_invalid) or the client could not" \
             "start itself again (gdt_launch_failed)" ;;
        2) echo "wrong arguments" ;;
        3) echo "a self-test timed out" ;;
        101) echo "the application could not be built or started" ;;
        *)
          if [ "$1" -gt 128 ]; then
            echo "ended by SIG$(kill -l "$(($1 - 128))")"
          else
            echo "not an exit code of the client"
          fi
          ;;
      esac
    }
    [ -f "$demo_state" ] || fail "no demo is running; start it with ./scripts/run.sh"
    # shellcheck source=/dev/null
    . "$demo_state"
    # A demo killed outright leaves its state behind, but not its run folder with drive C:.
    [ -d "${ORDALO_DRIVE_C:-}/GDT" ] ||
      fail "no demo is running (the last one ended without clearing up); start it with ./scripts/run.sh"
    [ -x "${demo_client:-}" ] || fail "the client ${demo_client:-} is missing; build it with ./scripts/build"
    record="$ORDALO_DRIVE_C/GDT/norvi.gdt"
    node -e 'import(process.argv[1]).then(({ gdtRecord }) => process.stdout.write(gdtRecord(process.argv[2])))' \
      "$root/scripts/lib/gdt-record.mjs" "$chart" >"$record" ||
      fail "the GDT record could not be written to $record"
    launched=0
    "$demo_client" --gdt-launch 'C:\GDT\norvi.gdt' || launched=$?
    if [ "$launched" -ne 0 ]; then
      fail "the client's --gdt-launch ended with exit code $launched ($(client_exit_meaning "$launched"));" \
        "patient $chart was not handed over"
    fi
    echo "Patient $chart handed to the running client."
    # Reading the file, checking the patient with the practice server and showing it in the
    # composer take a few seconds at most.
    for _ in $(seq $((hand_over_wait_s * 5))); do
      if [ ! -e "$record" ]; then
        echo "The composer took patient $chart over."
        exit 0
      fi
      sleep 0.2
    done
    cat >&2 <<EOF
run.sh hand-over: patient $chart was handed over, but the composer has not taken it over
within $hand_over_wait_s s. What typically holds it: no one is signed in, GDT is not set up
(Einstellungen → Verbindung → "GDT einrichten"), or the composer holds a draft for another
patient. Settle that and hand over again.
EOF
    exit 3
    ;;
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
    bridge=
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
      if [ -n "$bridge" ]; then
        kill "$bridge" 2>/dev/null
        wait "$bridge" 2>/dev/null || true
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
    # The control API leaves the namespace through this socket, to 127.0.0.1:4100 here.
    control_socket="$home/control.sock"
    node "$root/scripts/lib/socket-bridge.mjs" tcp:127.0.0.1:4100 "unix:$control_socket" &
    bridge=$!
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" \
      ORDALO_DEMO_CONTROL_SOCKET="$control_socket" \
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
  # The hand-over finds no demo any more, unless a later run has taken its place.
  if grep -qsF "demo_run=$run_dir" "$demo_state"; then
    rm -f "$demo_state"
  fi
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
if [ -n "${ORDALO_DEMO_CONTROL_SOCKET:-}" ]; then
  node scripts/lib/socket-bridge.mjs "unix:$ORDALO_DEMO_CONTROL_SOCKET" tcp:127.0.0.1:4100 &
fi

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

# Drive C: with T2med's hand-over folder C:\GDT, for `run.sh hand-over`.
export ORDALO_DRIVE_C="$run_dir/drive_c"
mkdir -p "$ORDALO_DRIVE_C/GDT"

# A German practice PC: its time zone, and its locale, from which the web view takes its language,
# its date fields and its formats. The locale is made once from the locales package's sources
# into the repository's cache; without them the window keeps the PC's locale.
german=(TZ=Europe/Berlin)
locale_dir="$root/.cache/locale"
if [ ! -f "$locale_dir/de_DE.UTF-8/LC_CTYPE" ]; then
  mkdir -p "$locale_dir"
  localedef -i de_DE -f UTF-8 "$locale_dir/de_DE.UTF-8" >/dev/null 2>&1 || true
fi
if [ -f "$locale_dir/de_DE.UTF-8/LC_CTYPE" ]; then
  german+=(LOCPATH="$locale_dir" LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LANGUAGE=de_DE:de)
else
  echo "No German locale (the package locales is missing): the window keeps this PC's locale." >&2
fi

{
  printf 'demo_run=%q\n' "$run_dir"
  printf 'demo_client=%q\n' "$client"
  for name in HOME XDG_RUNTIME_DIR XDG_DATA_HOME ORDALO_DRIVE_C; do
    [ -n "${!name:-}" ] && printf 'export %s=%q\n' "$name" "${!name}"
  done
} >"$run_dir/demo.env"
mkdir -p "$(dirname "$demo_state")"
mv "$run_dir/demo.env" "$demo_state"

if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
  openbox >/dev/null 2>&1 &
fi
if [ -n "${ORDALO_DEMO_CONTROL_SOCKET:-}" ]; then
  window="on a virtual screen (Xvfb), as no display was set: to see and use it, start ./scripts/run.sh in a desktop session"
else
  window="on display $DISPLAY"
fi
cat <<EOF
Ordalo demo: the simulator plays the demo practice at https://127.0.0.1:4004.
  Window:        $window.
  Sign in:       dr.weber, or mfa.schulz (three practices), password demo.
  Control API:   http://127.0.0.1:4100/__sim/ (tools/connector-sim/README.md); the codes it mailed:
                 curl -s http://127.0.0.1:4100/__sim/wallet/mail-codes
  T2med patient: set up GDT once (Einstellungen > Verbindung > "GDT einrichten"), then in another shell:
                 ./scripts/run.sh hand-over 1001
  German PC:     time zone Europe/Berlin, German locale; ProgramData=$ProgramData
EOF
env "${german[@]}" "$client" "$@" &
status=0
wait $! || status=$?
exit "$status"
