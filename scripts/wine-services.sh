#!/usr/bin/env bash
# Runs a command with private services for the Windows programs it starts under Wine:
#
#   bash scripts/wine-services.sh [--xvfb [WxHxD]] [--pulse] -- COMMAND...
#
# --xvfb starts an X server (Xvfb, 1920x1080x24 unless given) as DISPLAY; --pulse a
# PulseAudio server with a null sink "vsink" (48 kHz, stereo, float) as the default
# sink and its monitor as the default source. Without --xvfb the command keeps the
# display it was given (none if none); without --pulse it sees no sound server.
# Sound clients never start a server of their own. The services are stopped by
# their process ids when the command ends, and its exit status is this script's.
# Used by scripts/wine-run.sh for a whole run, and by the windows build as the
# emulator of test programs that need a sound server of their own.
set -uo pipefail

XVFB_SCREEN=""
PULSE=0

usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --xvfb)
      if [ $# -gt 1 ] && [[ "$2" =~ ^[0-9]+x[0-9]+x[0-9]+$ ]]; then
        XVFB_SCREEN=$2; shift 2
      else
        XVFB_SCREEN=1920x1080x24; shift
      fi ;;
    --pulse) PULSE=1; shift ;;
    --) shift; break ;;
    -h|--help) usage ;;
    -*) echo "wine-services: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage

SERVICES=$(mktemp -d "${TMPDIR:-/tmp}/wine-services.XXXXXX")
XVFB_PID=""
PULSE_PID=""

stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

CHILD=""

cleanup() {
  stop_pid "$CHILD"
  stop_pid "$PULSE_PID"
  stop_pid "$XVFB_PID"
  rm -rf "$SERVICES"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -n "$XVFB_SCREEN" ]; then
  command -v Xvfb >/dev/null || { echo "wine-services: missing Xvfb" >&2; exit 1; }
  # -displayfd: the server picks a free display and writes its number when ready.
  Xvfb -displayfd 3 -screen 0 "$XVFB_SCREEN" -nolisten tcp 3>"$SERVICES/display" \
    >"$SERVICES/xvfb.log" 2>&1 &
  XVFB_PID=$!
  display=""
  for _ in $(seq 1 200); do
    display=$(tr -dc '0-9' <"$SERVICES/display")
    [ -n "$display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$display" ]; then
    echo "wine-services: Xvfb did not start" >&2
    cat "$SERVICES/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$display"
fi

printf 'autospawn = no\n' >"$SERVICES/client.conf"
export PULSE_CLIENTCONFIG="$SERVICES/client.conf"
export PULSE_SERVER="unix:$SERVICES/no-server"
if [ "$PULSE" -eq 1 ]; then
  command -v pulseaudio >/dev/null || { echo "wine-services: missing pulseaudio" >&2; exit 1; }
  mkdir -m 700 "$SERVICES/pulse" "$SERVICES/pulse/home" "$SERVICES/pulse/xdg"
  cat >"$SERVICES/pulse/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$SERVICES/pulse/native
load-module module-null-sink sink_name=vsink rate=48000 channels=2 format=float32le
set-default-sink vsink
set-default-source vsink.monitor
EOF
  # The server's own HOME and runtime folder; the command keeps its own.
  HOME="$SERVICES/pulse/home" XDG_RUNTIME_DIR="$SERVICES/pulse/xdg" \
    pulseaudio -n -F "$SERVICES/pulse/server.pa" --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --realtime=no --high-priority=no --log-target=stderr \
    >"$SERVICES/pulse.log" 2>&1 &
  PULSE_PID=$!
  for _ in $(seq 1 200); do
    [ -S "$SERVICES/pulse/native" ] && break
    kill -0 "$PULSE_PID" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -S "$SERVICES/pulse/native" ]; then
    echo "wine-services: PulseAudio did not start" >&2
    cat "$SERVICES/pulse.log" >&2
    exit 1
  fi
  export PULSE_SERVER="unix:$SERVICES/pulse/native"
fi

# In the background, so that a signal to this script is handled at once (it stops
# the command and then the services) rather than after the command.
"$@" &
CHILD=$!
wait "$CHILD"
status=$?
CHILD=""
exit "$status"
