#!/usr/bin/env bash
# The test leg against the vendor's NDI runtime (run by scripts/test.sh as the leg "vendor",
# after the windows preset is built):
#
#   bash scripts/vendor-leg.sh [CTEST-ARGUMENTS...]
#
# Fetches the runtime once (scripts/vendor-runtime.sh, into build/windows/vendor-runtime; if
# it cannot be fetched the leg fails with a line that says so), then runs the windows build's
# tests labelled vendor_runtime (tests/vendor_runtime) in a private network namespace
# (scripts/private-netns.sh) with a Wine prefix of their own (build/vendor-wine-prefix), whose
# wineserver starts and stops inside the namespace. ctest's report goes to
# build/windows/vendor-junit.xml; the exit status is ctest's.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/vendor-runtime.sh build/windows/vendor-runtime || exit 1
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
rm -f build/windows/vendor-junit.xml
exec bash scripts/private-netns.sh -- \
  bash scripts/wine-run.sh --prefix build/vendor-wine-prefix -- \
  ctest --preset windows-vendor -j "$jobs" --output-junit vendor-junit.xml "$@"
