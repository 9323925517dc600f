#!/usr/bin/env bash
# Makes the Unity package folder and checks it:
#
#   bash scripts/package-unity.sh [--no-build] [DIR]      (DIR: build/unity/com.korvel.plugins)
#
# Builds the plug-ins for Linux x64 (preset default) and Windows x64 (preset windows, with the
# packages and libraries scripts/build-windows.sh installs) unless --no-build takes the builds
# as they are. The package gets the shipped binaries, stripped (their debug information goes to
# DIR.debug/, linked from each binary), the C# binding, the committed .meta files, manifest and
# documents of bindings/unity, and the README's section on using it. Ends with
# cmake/CheckUnityPackage.cmake's verdict.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
if [ "${1:-}" = "--no-build" ]; then
  build=0
  shift
fi
out=${1:-build/unity/com.korvel.plugins}
targets=(korvel_NDI korvel_Capture korvel_ndi_runtime_shipped)

if [ "$build" -eq 1 ]; then
  bash scripts/install-deps.sh --windows
  bash scripts/windows-deps.sh
  for preset in default windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target "${targets[@]}"
  done
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)
[ -n "$version" ] || { echo "package-unity: no configured build in build/default" >&2; exit 1; }

rm -rf "$out" "$out.debug"
mkdir -p "$out" "$out.debug"
out=$(cd "$out" && pwd)
cp -R bindings/unity/. "$out/"
rm "$out/package.json.in"
sed "s/@KORVEL_VERSION@/$version/" bindings/unity/package.json.in >"$out/package.json"
cp bindings/csharp/*.cs "$out/Runtime/"

# The README: its section on the package (up to the next section).
{
  echo "# korvel NDI and Capture $version"
  echo
  awk '/^## Using the package in Unity$/ {on = 1} on && /^## / && !/Using the package in Unity/ {exit} on' README.md
} >"$out/README.md"

# Stripped into the package, the debug information beside it (found through the debug link).
ship() {
  local binary=$1 prefix=$2
  local name
  name=$(basename "$binary")
  "${prefix}objcopy" --only-keep-debug "$binary" "$out.debug/$name.debug"
  "${prefix}strip" --strip-debug --strip-unneeded -o "$out/Runtime/Plugins/x86_64/$name" "$binary"
  (cd "$out.debug" && "${prefix}objcopy" --add-gnu-debuglink="$name.debug" \
    "$out/Runtime/Plugins/x86_64/$name")
}
for binary in build/default/lib/libkorvel_NDI.so build/default/lib/libkorvel_Capture.so \
              build/default/shipped/lib/libkorvel_ndi_runtime.so; do
  ship "$binary" ""
done
for binary in build/windows/bin/korvel_NDI.dll build/windows/bin/korvel_Capture.dll \
              build/windows/shipped/bin/korvel_ndi_runtime.dll; do
  ship "$binary" x86_64-w64-mingw32-
done

cmake -DPACKAGE="$out" -DTEMPLATE=bindings/unity -DBINDING=bindings/csharp -DEXPORTS=tests/exports \
  -DVERSION="$version" -DNM=nm -DREADELF=readelf -DOBJDUMP=x86_64-w64-mingw32-objdump \
  -P cmake/CheckUnityPackage.cmake
echo "package-unity: $out (debug information in $out.debug)"
