#!/usr/bin/env bash
# Builds what is shipped (the `shipped` target: the console, vorlanectl,
# the simulator, the Wireshark dissector, the manual pages), starts the
# simulator on 127.0.0.1:5003 in the background, opens the console, and
# stops the simulator when the console closes.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
usage: bash scripts/run.sh [--help | --build-only] [CONSOLE OPTIONS...]

Builds what is shipped into build/default (the console vorlane, vorlanectl,
the device simulator vorlane-sim, the Wireshark dissector, the manual pages:
all that the README's install and package commands take), starts the
simulator on 127.0.0.1:5003 (unless something already listens on that port,
which the console then talks to), opens the console, and stops the
simulator when the console closes. Other options go to the console, for
example --settings FILE; see build/default/src/app/vorlane --help.

--build-only builds and stops there, opening nothing.

To stop: close the console's window, or press Ctrl+C here. Either way the
console saves its settings and the simulator is stopped. Without a display
the console runs under Xvfb, where it cannot be seen.
TEXT
}

build_only=false
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  --build-only) build_only=true; shift ;;
esac

bash scripts/install-deps.sh
cmake --preset default >/dev/null
echo "run: building what is shipped (the first build takes a few minutes)"
cmake --build --preset default -j "$(nproc)" --target shipped
"$build_only" && exit 0

console=build/default/src/app/vorlane
sim=build/default/sim/vorlane-sim
port=5003

sim_pid=
stop_sim() {
  [ -n "$sim_pid" ] || return 0
  kill -TERM "$sim_pid" 2>/dev/null || return 0
  # Bounded: a simulator that does not stop is killed.
  for _ in $(seq 1 30); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$sim_pid" 2>/dev/null; then
    echo "run: the simulator did not stop within 3 s; killing it" >&2
    kill -KILL "$sim_pid" 2>/dev/null || true
  fi
  wait "$sim_pid" 2>/dev/null || true
}
trap stop_sim EXIT

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "run: 127.0.0.1:$port is already in use, so no simulator is started;" \
       "the console will talk to whatever listens there." >&2
else
  "$sim" "$port" &
  sim_pid=$!
  # Wait (bounded) until the simulator accepts connections.
  for _ in $(seq 1 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "run: the simulator failed to start" >&2; exit 1; }
    sleep 0.1
  done
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY and WAYLAND_DISPLAY are unset); starting the console" \
       "under Xvfb, where it cannot be seen. Stop it with Ctrl+C." >&2
  # In a session of its own, so that Ctrl+C does not take the X server away
  # while the console is still saving; the console alone gets the signal.
  setsid xvfb-run -a -s "-screen 0 1400x800x24" "$console" "$@" &
  xvfb_pid=$!
  forward() { kill -"$1" "$(pgrep -P "$xvfb_pid" -x vorlane)" 2>/dev/null || true; }
  trap 'forward INT' INT
  trap 'forward TERM' TERM
  trap 'forward HUP' HUP
  # A trapped signal ends a wait early; wait again until xvfb-run has ended.
  while kill -0 "$xvfb_pid" 2>/dev/null; do
    status=0
    wait "$xvfb_pid" || status=$?
  done
  exit "$status"
else
  "$console" "$@"
fi
