#!/usr/bin/env bash
# Runs vendor_runtime_bench (VideoPathBenchmark.cpp) after the windows build, each process
# under Wine inside a private network namespace of its own (scripts/private-netns.sh) with the
# vendor leg's Wine prefix:
#
#   bash bench/vendor_runtime/run.sh two|same WIDTH HEIGHT FPS SECONDS [vendor|bundled]
#
# vendor (the default) binds the vendor's 3.5.9 runtime (fetched by scripts/vendor-runtime.sh),
# bundled the bundled runtime (one process only: it reaches no other).
set -uo pipefail
cd "$(dirname "$0")/../.."
[ $# -ge 5 ] || { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
runtime=${6:-vendor}
bash scripts/vendor-runtime.sh build/windows/vendor-runtime || exit 1
if [ "$runtime" = vendor ]; then
  dll="Z:$PWD/build/windows/vendor-runtime/Processing.NDI.Lib.x64.dll"
else
  dll="Z:$PWD/build/windows/bin/korvel_ndi_runtime.dll"
fi
exec bash scripts/private-netns.sh -- \
  bash scripts/wine-run.sh --prefix build/vendor-wine-prefix -- \
  env KORVEL_NDI_RUNTIME="$dll" wine build/windows/bin/vendor_runtime_bench.exe "$1" "$2" "$3" "$4" "$5"
