#!/usr/bin/env bash
# A private PipeWire with its Pulse server for the sound tests, laid out as pulse-server.sh lays
# out its PulseAudio: its own runtime folder and HOME (a short folder: socket paths are limited to
# 108 bytes), the Pulse socket at <runtime>/native, null sinks "deckA" and "deckB", deckA the
# default. pipewire, wireplumber and pipewire-pulse run inside a D-Bus session of their own
# (dbus-run-session), so nothing registers where another server could see it; they are only ever
# stopped through the PID of the script that started them.
#   pipewire-server.sh setup <state>    start one in the background, wait until its sinks are made;
#                                       <state> then holds its "pid", "runtime" folder and "server"
#   pipewire-server.sh cleanup <state>  stop the server that setup started and wait for it to end
#   pipewire-server.sh run <runtime>    run one in the foreground in <runtime>
set -euo pipefail

client_env() {
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY HOME="$1" \
    PULSE_SERVER="unix:$1/native" PULSE_COOKIE="$1/cookie" PULSE_CLIENTCONFIG="$1/client.conf" \
    "${@:2}"
}

# Inside the D-Bus session: the three daemons in order, each waited for; ended together on TERM.
daemons() {
  local rt=$1
  local pids=()
  stop_all() {
    # The Pulse server first, the graph last, as a desktop session ends them.
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
    wait
    exit 0
  }
  trap stop_all TERM INT
  pipewire >"$rt/pipewire.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
  wireplumber >"$rt/wireplumber.log" 2>&1 &
  pids+=($!)
  pipewire-pulse >"$rt/pipewire-pulse.log" 2>&1 &
  pids+=($!)
  # Ends with the first daemon that ends, taking the others with it.
  wait -n || true
  stop_all
}

run() {
  local rt=$1
  mkdir -p "$rt/xdg" "$rt/config/pipewire/pipewire-pulse.conf.d" \
    "$rt/config/pipewire/pipewire.conf.d" "$rt/state"
  # A fixed quantum of 4,096 frames (85 ms at 48 kHz), four times the default: where PipeWire
  # cannot have real-time scheduling (no rtkit, no CAP_SYS_NICE, as on a CI machine), a busy
  # machine starves its graph at the default quantum, and takes come out short and clicks go
  # missing. A desktop's PipeWire has its real-time threads and keeps time at any quantum.
  cat >"$rt/config/pipewire/pipewire.conf.d/quantum.conf" <<CONF
context.properties = {
    default.clock.min-quantum = 4096
    default.clock.quantum = 4096
    default.clock.max-quantum = 4096
}
CONF
  chmod 700 "$rt/xdg"
  # For the clients: never start a server of their own.
  echo "autospawn = no" >"$rt/client.conf"
  cat >"$rt/config/pipewire/pipewire-pulse.conf.d/address.conf" <<CONF
pulse.properties = {
    server.address = [ "unix:$rt/native" ]
}
CONF
  exec env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER \
    HOME="$rt" XDG_RUNTIME_DIR="$rt/xdg" XDG_CONFIG_HOME="$rt/config" XDG_STATE_HOME="$rt/state" \
    dbus-run-session -- "$0" daemons "$rt"
}

answers() {
  client_env "$1" pactl info >/dev/null 2>&1
}

has_sink() {
  client_env "$1" pactl list short sinks 2>/dev/null | cut -f2 | grep -qx "$2"
}

# Safe to call again: a sink already made is not made twice. Until the session manager has
# joined, pipewire-pulse answers but cannot make a sink ("Not supported") nor set a default.
sinks() {
  local rt=$1 deck
  for deck in A B; do
    has_sink "$rt" "deck$deck" && continue
    client_env "$rt" pactl load-module module-null-sink sink_name="deck$deck" \
      sink_properties=device.description="Deck$deck" >/dev/null || return 1
  done
  client_env "$rt" pactl set-default-sink deckA || return 1
  client_env "$rt" pactl set-default-source deckA.monitor || return 1
  [ "$(client_env "$rt" pactl get-default-sink 2>/dev/null)" = deckA ]
}

setup() {
  local state=$1
  rm -rf "$state"
  mkdir -p "$state"
  local rt
  rt=$(mktemp -d /tmp/lumbra-pw.XXXXXX)
  "$0" run "$rt" </dev/null >"$state/server.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$state/pid"
  echo "$rt" >"$state/runtime"
  echo "unix:$rt/native" >"$state/server"
  # A minute: on a loaded machine the three daemons can take many seconds to find each other.
  local deadline=$((SECONDS + 60)) answered=no
  while ((SECONDS < deadline)); do
    if answers "$rt"; then
      answered=yes
      if sinks "$rt" 2>"$state/sinks.err"; then
        echo "private PipeWire $pid at unix:$rt/native ($(client_env "$rt" pactl info |
          sed -n 's/^Server Name: //p'))"
        return 0
      fi
    fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ $answered = yes ]; then
    echo "the private PipeWire answered but did not make its sinks:" >&2
    cat "$state/sinks.err" >&2 || true
  else
    echo "the private PipeWire did not answer:" >&2
  fi
  cat "$state/server.log" "$rt"/*.log >&2 || true
  return 1
}

running() {  # the PID is still our server's session (not ended, not reused, not a zombie)
  local pid=$1 rt=$2
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF "$rt" || return 1
  [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ]
}

# The script under dbus-run-session: the child of the PID setup noted that runs "daemons".
daemons_pid() {
  local pid=$1 child
  for child in $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do
    if tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null | grep -q ' daemons '; then
      echo "$child"
      return
    fi
  done
}

cleanup() {
  local state=$1
  [ -f "$state/pid" ] || return 0
  local pid rt inner
  pid=$(cat "$state/pid")
  rt=$(cat "$state/runtime")
  if running "$pid" "$rt"; then
    # dbus-run-session ends its bus when its command ends: end the command, which ends the
    # daemons, then the session ends by itself.
    inner=$(daemons_pid "$pid")
    if [ -n "$inner" ] && running "$inner" "$rt"; then kill -TERM "$inner"; fi
    for _ in $(seq 200); do
      running "$pid" "$rt" || break
      sleep 0.05
    done
    if running "$pid" "$rt"; then kill -KILL "$pid"; fi
  fi
  case "$rt" in /tmp/lumbra-pw.*) rm -rf "$rt" ;; esac
  rm -f "$state/pid"
}

case "${1:-}" in
  setup) setup "$2" ;;
  cleanup) cleanup "$2" ;;
  run) run "$2" ;;
  daemons) daemons "$2" ;;
  *) echo "usage: $0 setup|cleanup <state> | run <runtime>" >&2; exit 2 ;;
esac
