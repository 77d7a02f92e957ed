#!/usr/bin/env bash
# A private PulseAudio server for the sound tests: its own runtime folder and HOME (a short folder,
# since socket paths are limited to 108 bytes), an anonymous socket, null sinks "deckA" and
# "deckB", deckA the default. It never touches another server and is only ever stopped by its PID.
#   pulse-server.sh setup <state>    start one in the background, wait until it answers; <state>
#                                    then holds its "pid", "runtime" folder and "server" address
#   pulse-server.sh cleanup <state>  stop the server that setup started and wait for it to end
#   pulse-server.sh run <runtime>    run one in the foreground in <runtime> (tests that start
#                                    and kill a server of their own)
set -euo pipefail

# Longer than ctest's per-test timeout, so a server whose cleanup never ran ends by itself.
idle_seconds=900

client_env() {
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY HOME="$1" XDG_RUNTIME_DIR="$1" \
    PULSE_SERVER="unix:$1/native" PULSE_COOKIE="$1/cookie" PULSE_CLIENTCONFIG="$1/client.conf" \
    "${@:2}"
}

run() {
  local rt=$1
  mkdir -p "$rt"
  # For the clients: never start a server of their own.
  echo "autospawn = no" >"$rt/client.conf"
  cat >"$rt/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$rt/native
load-module module-null-sink sink_name=deckA sink_properties=device.description=DeckA norewinds=1
load-module module-null-sink sink_name=deckB sink_properties=device.description=DeckB norewinds=1
set-default-sink deckA
set-default-source deckA.monitor
PA
  # No session bus and no display: the server must not register anywhere another one could see.
  exec env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER \
    HOME="$rt" XDG_RUNTIME_DIR="$rt" XDG_CONFIG_HOME="$rt/config" XDG_STATE_HOME="$rt/state" \
    PULSE_RUNTIME_PATH="$rt/runtime" PULSE_STATE_PATH="$rt/state" PULSE_COOKIE="$rt/cookie" \
    pulseaudio -n -F "$rt/server.pa" --daemonize=no --use-pid-file=no \
    --exit-idle-time="$idle_seconds" --realtime=no --high-priority=no --log-target=stderr
}

answers() {
  client_env "$1" pactl info >/dev/null 2>&1
}

setup() {
  local state=$1
  rm -rf "$state"
  mkdir -p "$state"
  local rt
  rt=$(mktemp -d /tmp/lumbra-pa.XXXXXX)
  "$0" run "$rt" </dev/null >"$state/server.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$state/pid"
  echo "$rt" >"$state/runtime"
  echo "unix:$rt/native" >"$state/server"
  # A minute: on a loaded machine the server can take many seconds to load its modules.
  local deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    if answers "$rt"; then
      echo "private PulseAudio $pid at unix:$rt/native"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  echo "the private PulseAudio did not answer:" >&2
  cat "$state/server.log" >&2
  return 1
}

running() {  # the PID is still our server (not ended, not reaped and reused, not a zombie)
  local pid=$1 rt=$2
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF "$rt/server.pa" || return 1
  [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ]
}

cleanup() {
  local state=$1
  [ -f "$state/pid" ] || return 0
  local pid rt
  pid=$(cat "$state/pid")
  rt=$(cat "$state/runtime")
  if running "$pid" "$rt"; then
    kill -TERM "$pid"
    for _ in $(seq 100); do
      running "$pid" "$rt" || break
      sleep 0.05
    done
    if running "$pid" "$rt"; then kill -KILL "$pid"; fi
  fi
  case "$rt" in /tmp/lumbra-pa.*) rm -rf "$rt" ;; esac
  rm -f "$state/pid"
}

case "${1:-}" in
  setup) setup "$2" ;;
  cleanup) cleanup "$2" ;;
  run) run "$2" ;;
  *) echo "usage: $0 setup|cleanup <state> | run <runtime>" >&2; exit 2 ;;
esac
