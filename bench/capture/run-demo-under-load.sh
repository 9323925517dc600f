#!/usr/bin/env bash
# The demo's figures with other processes copying memory beside it: starts LOADERS copies of
# memory_load (each copying 64 MB blocks in a loop), runs bench/capture/run-demo.sh with the
# other arguments, and stops the loaders by their process ids. The load average before each
# run is printed by run-demo.sh (it counts the loaders too).
#
#   bash bench/capture/run-demo-under-load.sh [build-folder] [WxH] [fps] [seconds per run]
#        [runs] [loaders]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
SIZE="${2:-3840x2160}"
FPS="${3:-60}"
SECONDS_PER_RUN="${4:-10}"
RUNS="${5:-5}"
LOADERS="${6:-6}"

pids=()
stop_loaders() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_loaders EXIT
# Long enough for every run and the demo's start-up and end.
LOAD_SECONDS=$(( (SECONDS_PER_RUN + 30) * RUNS ))
for _ in $(seq 1 "$LOADERS"); do
  "$BUILD/bin/memory_load" "$LOAD_SECONDS" 64 >/dev/null &
  pids+=("$!")
done
echo "$LOADERS processes copying 64 MB blocks in a loop beside the demo"
sleep 2
bash "$ROOT/bench/capture/run-demo.sh" "$BUILD" "$SIZE" "$FPS" "$SECONDS_PER_RUN" "$RUNS"
