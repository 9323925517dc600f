#!/usr/bin/env bash
# Runs a command (usually ctest of the windows preset) with Windows programs
# going through a private Wine prefix:
#
#   bash scripts/wine-run.sh [--prefix DIR] [--xvfb [WxHxD]] [--pulse] [--timeout S] -- COMMAND...
#
# The prefix (default build/wine-prefix, which the windows test preset names as
# well: give --prefix only for commands other than that preset's ctest) is
# created on first use and kept (remove it for a fresh one); its
# own wineserver runs persistently while the command runs (each Windows program
# then starts in a fraction of the time) and is stopped afterwards, for this
# prefix only, whatever the command's outcome. With --xvfb the programs get a
# private X server as their display, with --pulse a private PulseAudio server
# (scripts/wine-services.sh); without them they run headless and with no sound
# server. The command's exit status is this script's.
set -uo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
PREFIX="$SOURCE_DIR/build/wine-prefix"
XVFB_SCREEN=""
PULSE=0
TIMEOUT=""

usage() {
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) PREFIX=$2; shift 2 ;;
    --xvfb)
      if [ $# -gt 1 ] && [[ "$2" =~ ^[0-9]+x[0-9]+x[0-9]+$ ]]; then
        XVFB_SCREEN=$2; shift 2
      else
        XVFB_SCREEN=1920x1080x24; shift
      fi ;;
    --pulse) PULSE=1; shift ;;
    --timeout) TIMEOUT=$2; shift 2 ;;
    --) shift; break ;;
    -h|--help) usage ;;
    -*) echo "wine-run: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage

for tool in wine wineserver wineboot; do
  command -v "$tool" >/dev/null || { echo "wine-run: missing $tool (bash scripts/install-deps.sh --windows)" >&2; exit 1; }
done

# The services wrap the whole run, so they stop only after the prefix's server
# and its programs (a display that goes first makes them report a broken connection).
if [ "${KORVEL_WINE_RUN_INNER:-0}" != 1 ]; then
  unset DISPLAY WAYLAND_DISPLAY
  SERVICE_OPTIONS=()
  [ -n "$XVFB_SCREEN" ] && SERVICE_OPTIONS+=(--xvfb "$XVFB_SCREEN")
  [ "$PULSE" -eq 1 ] && SERVICE_OPTIONS+=(--pulse)
  INNER=(--prefix "$PREFIX")
  [ -n "$TIMEOUT" ] && INNER+=(--timeout "$TIMEOUT")
  exec env KORVEL_WINE_RUN_INNER=1 bash "$SOURCE_DIR/scripts/wine-services.sh" \
    "${SERVICE_OPTIONS[@]}" -- bash "$0" "${INNER[@]}" -- "$@"
fi
unset KORVEL_WINE_RUN_INNER

mkdir -p "$(dirname "$PREFIX")"
PREFIX=$(cd "$(dirname "$PREFIX")" && pwd)/$(basename "$PREFIX")
export WINEPREFIX="$PREFIX"
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No prompt to install the .NET and HTML engines, no menu entries on this machine.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree=;mshtml=;winemenubuilder.exe=d"}

# Wine programs run with the address space laid out without randomisation where the system
# allows it: with a randomised heap start, about one start in a few thousand fails at once
# ("failed to map the shared user data", exit code 1, silent with WINEDEBUG=-all).
FIXED_LAYOUT=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  FIXED_LAYOUT=(setarch "$(uname -m)" -R)
fi

SERVER_STARTED=0
CHILD=""

cleanup() {
  if [ "$SERVER_STARTED" -eq 1 ]; then
    # Ends this prefix's server and every program still running in it (a hung one
    # included), nothing else.
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
  fi
  if [ -n "$CHILD" ]; then
    kill -TERM "$CHILD" 2>/dev/null
    for _ in $(seq 1 100); do
      kill -0 "$CHILD" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$CHILD" 2>/dev/null
    wait "$CHILD" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# One user of a prefix at a time: a second run would stop the first one's server.
exec 9>"$PREFIX.lock"
if ! flock -w 600 9; then
  echo "wine-run: $PREFIX is in use" >&2
  exit 1
fi

if [ ! -f "$PREFIX/.korvel-complete" ]; then
  echo "wine-run: creating the Wine prefix $PREFIX" >&2
  rm -rf "$PREFIX"
  started=$SECONDS
  mkdir -p "$PREFIX"
  if ! { "${FIXED_LAYOUT[@]}" wineboot -i && wineserver -w; } >"$PREFIX.log" 2>&1; then
    tail -n 30 "$PREFIX.log" >&2
    echo "wine-run: creating the prefix failed" >&2
    wineserver -k 2>/dev/null
    exit 1
  fi
  touch "$PREFIX/.korvel-complete"
  echo "wine-run: prefix created in $((SECONDS - started)) s" >&2
fi

wineserver -p
SERVER_STARTED=1
# Wine starts its background programs (services, the desktop window's process) from
# the first program that needs them, and they keep that program's output open: ctest
# would wait for the end of a test's output until the run is over. Started here,
# with no output of ours.
"${FIXED_LAYOUT[@]}" wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1

RUN=("${FIXED_LAYOUT[@]}" "$@")
[ -n "$TIMEOUT" ] && RUN=(timeout -k 10 "$TIMEOUT" "${RUN[@]}")
# In the background, so that a signal to this script is handled at once.
"${RUN[@]}" &
CHILD=$!
wait "$CHILD"
status=$?
CHILD=""
exit "$status"
