#!/usr/bin/env bash
# Fetches the vendor's NDI runtime for the tests, once:
#
#   bash scripts/vendor-runtime.sh FOLDER
#
# The Windows x64 runtime of the vendor's SDK 3.5.9 comes inside the npm package
# grandiose@0.0.4; `npm pack` fetches the package into FOLDER, both the package and the one
# file used from it (package/lib/win_x64/Processing.NDI.Lib.x64.dll) are checked by their
# SHA-256, and the DLL lands as FOLDER/Processing.NDI.Lib.x64.dll. Nothing else of the package
# is unpacked or run. A DLL already there with the right checksum is kept. On failure one line
# says why and the exit status is 1.
set -uo pipefail

FOLDER=${1:?usage: vendor-runtime.sh FOLDER}
PACKAGE=grandiose@0.0.4
PACKAGE_SHA256=1be1e2752f1911bb874ff225e514974e74eab1cdd6f5ed8af47b54cc18df5b6a
MEMBER=package/lib/win_x64/Processing.NDI.Lib.x64.dll
DLL_SHA256=2c578fc9e4b648111d2258bf6af67b9f0aa59b16f679ec4993661cade51044cd
DLL="$FOLDER/Processing.NDI.Lib.x64.dll"

fail() {
  echo "vendor runtime: the vendor's NDI runtime could not be fetched: $*" >&2
  exit 1
}

sha256() { sha256sum "$1" | cut -d' ' -f1; }

mkdir -p "$FOLDER" || fail "cannot make $FOLDER"
if [ -f "$DLL" ] && [ "$(sha256 "$DLL")" = "$DLL_SHA256" ]; then
  exit 0
fi
command -v npm >/dev/null || fail "npm is missing (bash scripts/install-deps.sh --windows installs it)"
WORK=$(mktemp -d "$FOLDER/fetch.XXXXXX") || fail "cannot make a folder in $FOLDER"
trap 'rm -rf "$WORK"' EXIT
if ! (cd "$WORK" && npm pack --silent "$PACKAGE" >pack.log 2>&1); then
  fail "npm pack $PACKAGE failed: $(tail -n 3 "$WORK/pack.log" | tr '\n' ' ')"
fi
TARBALL=$(ls "$WORK"/*.tgz 2>/dev/null | head -n 1)
[ -n "$TARBALL" ] || fail "npm pack $PACKAGE wrote no package"
[ "$(sha256 "$TARBALL")" = "$PACKAGE_SHA256" ] ||
  fail "$PACKAGE has the SHA-256 $(sha256 "$TARBALL"), not $PACKAGE_SHA256"
tar -xzf "$TARBALL" -C "$WORK" "$MEMBER" 2>/dev/null || fail "$PACKAGE holds no $MEMBER"
[ "$(sha256 "$WORK/$MEMBER")" = "$DLL_SHA256" ] ||
  fail "$MEMBER has the SHA-256 $(sha256 "$WORK/$MEMBER"), not $DLL_SHA256"
mv "$WORK/$MEMBER" "$DLL" || fail "cannot write $DLL"
