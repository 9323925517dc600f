#!/usr/bin/env bash
# Runs our display capture pipeline against ffmpeg's x11grab on one private Xvfb
# 1920x1080 screen and prints both sets of figures and their ratios.
# ffmpeg is needed for this benchmark only; it is installed here when missing.
#
#   bash bench/capture/run-vs-ffmpeg.sh [build-folder] [seconds per run]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:-$ROOT/build/bench-capture}"
SECONDS_PER_RUN="${2:-10}"

if ! command -v ffmpeg >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
  fi
  echo "run-vs-ffmpeg: installing ffmpeg (for this benchmark only)"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ffmpeg
fi

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
ninja -C "$BUILD" capture_vs_ffmpeg
ffmpeg -hide_banner -version | head -1
"$BUILD/bin/capture_vs_ffmpeg" --seconds="$SECONDS_PER_RUN"
