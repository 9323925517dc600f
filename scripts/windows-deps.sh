#!/usr/bin/env bash
# Builds the libraries that Debian ships no mingw-w64 build of (GoogleTest,
# tinyxml2, Google Benchmark) for Windows x64, offline from Debian's own sources:
# GoogleTest from /usr/src/googletest, tinyxml2 and benchmark from their Debian
# source packages, in the versions installed for the Linux build.
#
#   bash scripts/windows-deps.sh [ROOT]        (ROOT defaults to build/windows-deps)
#
# The prefix is ROOT/<key>, the key being a hash of the versions, the compiler and
# the build recipe; ROOT/prefix links to the current one (the windows preset's
# KORVEL_WINDOWS_DEPS). A run with a complete prefix for the key only checks it.
# The source packages are fetched with apt-get through a private list of deb-src
# entries below ROOT/apt: the system's apt configuration is left alone.
set -euo pipefail

cd "$(dirname "$0")/.."
SOURCE_DIR=$(pwd)
ROOT=${1:-build/windows-deps}
mkdir -p "$ROOT"
ROOT=$(cd "$ROOT" && pwd)
TOOLCHAIN="$SOURCE_DIR/cmake/mingw-w64-x86_64.cmake"
JOBS=${KORVEL_JOBS:-8}
CXX=x86_64-w64-mingw32-g++-posix

log() { echo "windows-deps: $*" >&2; }

for tool in "$CXX" cmake ninja dpkg-query; do
  command -v "$tool" >/dev/null || { log "missing $tool (bash scripts/install-deps.sh --windows)"; exit 1; }
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { log "missing /usr/src/googletest (package googletest)"; exit 1; }

# "name version" of the source package a binary package was built from.
source_of() {
  dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1" 2>/dev/null ||
    { log "package $1 is not installed (bash scripts/install-deps.sh)"; exit 1; }
}

read -r GTEST_NAME GTEST_VERSION < <(source_of googletest)
read -r TINYXML2_NAME TINYXML2_VERSION < <(source_of libtinyxml2-dev)
read -r BENCHMARK_NAME BENCHMARK_VERSION < <(source_of libbenchmark-dev)
# The compiler and the Windows headers and libraries, as Debian versions them.
COMPILER_VERSION=$(dpkg-query -W -f='${Version} ' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)

KEY=$( {
  echo "$GTEST_NAME $GTEST_VERSION"
  echo "$TINYXML2_NAME $TINYXML2_VERSION"
  echo "$BENCHMARK_NAME $BENCHMARK_VERSION"
  echo "$CXX $COMPILER_VERSION"
  cat "$0" "$TOOLCHAIN"
} | sha256sum | cut -c1-12)
PREFIX="$ROOT/$KEY"

# One run at a time per root: two builds would write the same prefix.
exec 9>"$ROOT/.lock"
flock 9

link_prefix() {
  ln -sfn "$KEY" "$ROOT/prefix.new" && mv -Tf "$ROOT/prefix.new" "$ROOT/prefix"
}

if [ -f "$PREFIX/.complete" ]; then
  link_prefix
  log "cached: $PREFIX"
  echo "$ROOT/prefix"
  exit 0
fi

log "building into $PREFIX"
WORK="$ROOT/work-$KEY"
rm -rf "$WORK"
mkdir -p "$WORK" "$PREFIX"

# Configures, builds and installs one CMake project into the prefix.
build_project() {
  local name=$1 source=$2
  shift 2
  local started=$SECONDS
  cmake -S "$source" -B "$WORK/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DKORVEL_WINDOWS_DEPS="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$WORK/$name.log" 2>&1 &&
    cmake --build "$WORK/$name" -j "$JOBS" >>"$WORK/$name.log" 2>&1 &&
    cmake --install "$WORK/$name" >>"$WORK/$name.log" 2>&1 ||
    { tail -n 40 "$WORK/$name.log" >&2; log "building $name failed (log: $WORK/$name.log)"; exit 1; }
  log "$name built in $((SECONDS - started)) s"
}

# Unpacks a Debian source package (Debian's patches applied) into ROOT/src, once.
fetch_source() {
  local name=$1 version=$2
  local dir="$ROOT/src/$name-$version"
  if [ -f "$dir/.unpacked" ]; then
    echo "$dir"
    return
  fi
  local apt="$ROOT/apt"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$ROOT/src"
  # The system's entries, as deb-src: same mirrors, suites and signing keys.
  local system=/etc/apt/sources.list.d/debian.sources
  if [ -f "$system" ]; then
    sed -e 's/^Types:.*/Types: deb-src/' "$system" >"$apt/sources.list.d/debian-src.sources"
  else
    echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt/sources.list.d/debian-src.list"
  fi
  local options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/sources.list.d"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -q)
  if ! ls "$apt/lists/"*Sources* >/dev/null 2>&1; then
    apt-get "${options[@]}" update >&2
  fi
  local unpack="$ROOT/src/unpack-$name"
  rm -rf "$unpack" "$dir"
  mkdir -p "$unpack"
  (cd "$unpack" && apt-get "${options[@]}" source "$name=$version" >&2) ||
    { log "apt-get source $name=$version failed"; exit 1; }
  local tree
  tree=$(find "$unpack" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$tree" ] || { log "no source tree for $name"; exit 1; }
  mv "$tree" "$dir"
  rm -rf "$unpack"
  touch "$dir/.unpacked"
  echo "$dir"
}

build_project googletest /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON

TINYXML2_SOURCE=$(fetch_source "$TINYXML2_NAME" "$TINYXML2_VERSION")
build_project tinyxml2 "$TINYXML2_SOURCE" -Dtinyxml2_BUILD_TESTING=OFF

BENCHMARK_SOURCE=$(fetch_source "$BENCHMARK_NAME" "$BENCHMARK_VERSION")
# No git checkout, so the version is given; the upstream part of Debian's version.
build_project benchmark "$BENCHMARK_SOURCE" \
  -DGIT_VERSION="${BENCHMARK_VERSION%%-*}" \
  -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
  -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF -DBENCHMARK_INSTALL_DOCS=OFF

{
  echo "$GTEST_NAME $GTEST_VERSION"
  echo "$TINYXML2_NAME $TINYXML2_VERSION"
  echo "$BENCHMARK_NAME $BENCHMARK_VERSION"
  echo "$CXX $COMPILER_VERSION"
} >"$PREFIX/versions.txt"
touch "$PREFIX/.complete"
rm -rf "$WORK"
# Prefixes of older keys are not needed any more.
find "$ROOT" -mindepth 1 -maxdepth 1 -type d -regextype posix-extended \
  -regex '.*/(work-)?[0-9a-f]{12}' ! -name "$KEY" -exec rm -rf {} +
link_prefix
log "done: $PREFIX"
echo "$ROOT/prefix"
