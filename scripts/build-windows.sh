#!/usr/bin/env bash
# Builds the Windows x64 plug-ins with mingw-w64 (preset windows):
#
#   bash scripts/build-windows.sh [DIR]
#
# installs the packages it needs (install-deps.sh --windows), the cached Windows builds
# of the test libraries (windows-deps.sh), configures and builds build/windows. The DLLs
# land in build/windows/bin (the bundled runtime there is the tests' build, with its test
# controls; the shipped one is build/windows/shipped/bin/korvel_ndi_runtime.dll); with DIR
# they are also copied into DIR (korvel_NDI.dll, korvel_Capture.dll and the shipped runtime
# korvel_ndi_runtime.dll), the folder an engine project's plug-ins go into.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --windows
bash scripts/windows-deps.sh
cmake --preset windows
cmake --build --preset windows -j "${KORVEL_JOBS:-$(nproc)}"
if [ $# -gt 0 ]; then
  mkdir -p "$1"
  cp build/windows/bin/korvel_NDI.dll build/windows/bin/korvel_Capture.dll \
     build/windows/shipped/bin/korvel_ndi_runtime.dll "$1/"
  echo "build-windows: the plug-ins are in $1"
else
  echo "build-windows: the plug-ins are in build/windows/bin"
fi
