#!/usr/bin/env bash
# Runs the demo (korvel_host demo: capture, send, receive in one process, on a private Xvfb
# and sound server) a few times at one size and frame rate and prints the figures of each
# run: frames received and missed, the median latency from screen change to texture, CPU of
# the whole process, and the load average of the machine before the run (other processes
# running meanwhile change the figures). The latency is the demo's own: from the end of a
# paint to the begin event that hands the frame to the render thread, so it includes the
# capture's 1 ms wait for a still drawing and excludes the host's copy into its texture. The
# process CPU is mostly the host's own work; bench/pipeline (pipeline_bench) runs the same
# path and tells the plug-ins' threads apart.
#
#   bash bench/capture/run-demo.sh [build-folder] [WxH] [fps] [seconds per run] [runs]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build/default}"
SIZE="${2:-1280x720}"
FPS="${3:-60}"
SECONDS_PER_RUN="${4:-10}"
RUNS="${5:-3}"

OUT="$(mktemp -d "${TMPDIR:-/tmp}/korvel-demo-bench-XXXXXX")"
trap 'rm -rf "$OUT"' EXIT
echo "demo at $SIZE, $FPS fps, $SECONDS_PER_RUN s per run; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq 1 "$RUNS"); do
  LOAD="$(cut -d' ' -f1-3 /proc/loadavg)"
  if ! "$BUILD/bin/korvel_host" demo --size "$SIZE" --fps "$FPS" --seconds "$SECONDS_PER_RUN" \
      --out "$OUT/$run" >"$OUT/$run.log" 2>&1; then
    tail -n 5 "$OUT/$run.log"
    exit 1
  fi
  echo "run $run (load average before it: $LOAD):"
  grep -E '^(frames|latency|process CPU)' "$OUT/$run/summary.txt" | sed 's/^/  /'
done
