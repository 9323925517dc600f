#!/usr/bin/env bash
# Compiles the C# binding and its NUnit tests with Mono and runs them against the
# plug-ins built in BUILD_DIR (default build/default), with a private X display and a
# private PulseAudio server for korvel_Capture (started here, stopped by their process ids).
# NUnit 2.6's own summary is not a line CI reads, so this prints "N passed, N failed" and
# fails on zero tests.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "$root/${1:-build/default}" && pwd)"
work="$(mktemp -d)"
xvfb=""
pulse=""
cleanup() {
  [ -n "$pulse" ] && kill "$pulse" 2>/dev/null && wait "$pulse" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if ! mcs -nologo -warnaserror -t:library -out:"$work/Korvel.dll" "$here"/*.cs; then
  echo "0 passed, 1 failed"; exit 1
fi
if ! mcs -nologo -warnaserror -t:library -pkg:nunit -r:"$work/Korvel.dll" -out:"$work/Korvel.Tests.dll" "$here"/tests/*.cs; then
  echo "0 passed, 1 failed"; exit 1
fi

# A display of its own (Xvfb writes its number to the descriptor once it is ready).
exec 7> >(cat >"$work/display")
Xvfb -displayfd 7 -screen 0 320x240x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 7>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
if [ ! -s "$work/display" ]; then
  cat "$work/xvfb.log"; echo "0 passed, 1 failed"; exit 1
fi

# A sound server of its own: a null sink as the default sink, its monitor as the source.
mkdir -m 700 "$work/xdg" "$work/home"
cat >"$work/test.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/native
load-module module-null-sink sink_name=vsink rate=48000 channels=2 format=float32le
set-default-sink vsink
set-default-source vsink.monitor
EOF
HOME="$work/home" XDG_RUNTIME_DIR="$work/xdg" pulseaudio -n -F "$work/test.pa" --daemonize=no \
  --exit-idle-time=-1 --disallow-exit --realtime=no --high-priority=no >"$work/pulse.log" 2>&1 &
pulse=$!
for _ in $(seq 100); do [ -S "$work/native" ] && break; sleep 0.05; done
if [ ! -S "$work/native" ]; then
  cat "$work/pulse.log"; echo "0 passed, 1 failed"; exit 1
fi

cd "$work"
DISPLAY=":$(tr -d '\n' <"$work/display")" PULSE_SERVER="unix:$work/native" \
  HOME="$work/home" XDG_RUNTIME_DIR="$work/xdg" SDL_AUDIODRIVER=dummy \
  KORVEL_EXPORTS="$root/tests/exports" \
  LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  timeout 300 nunit-console -nologo -noshadow -xml="$work/result.xml" "$work/Korvel.Tests.dll"
status=$?

if [ ! -f "$work/result.xml" ]; then
  echo "0 passed, 1 failed"; exit 1
fi
summary=$(grep -o '<test-results [^>]*' "$work/result.xml")
attr() { printf '%s' "$summary" | grep -o " $1=\"[0-9]*\"" | grep -o '[0-9]*'; }
total=$(attr total); errors=$(attr errors); failures=$(attr failures)
total=${total:-0}; errors=${errors:-0}; failures=${failures:-0}
bad=$((errors + failures))
echo "$((total - bad)) passed, $bad failed"
[ "$total" -gt 0 ] && [ "$bad" -eq 0 ] && [ "$status" -eq 0 ]
