#!/usr/bin/env bash
# The main job: installs what is needed, builds the plug-ins and korvel_host
# (plain build), and runs `korvel_host demo`. Extra arguments go to korvel_host
# (see `build/default/bin/korvel_host --help`). Results land in ./out/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target korvel_host korvel_NDI korvel_Capture
exec build/default/bin/korvel_host demo "$@"
