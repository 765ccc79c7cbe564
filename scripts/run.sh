#!/usr/bin/env bash
# Builds the console and the device simulator, starts the simulator on
# 127.0.0.1:5003 in the background, opens the console, and stops the
# simulator when the console closes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

console=build/default/src/app/vorlane
sim=build/default/sim/vorlane-sim
port=5003

sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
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
  xvfb-run -a -s "-screen 0 1400x800x24" "$console"
else
  "$console"
fi
