#!/usr/bin/env bash
# Installs what is needed, then configures, builds and tests the three Linux presets
# (plain, AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer), the
# Windows x64 build under Wine (preset windows), the windows build against the vendor's
# NDI runtime (leg vendor: scripts/vendor-leg.sh, in a private network namespace), the
# installed plug-in folder, the Unity package and the C# binding, and ends with one line
# "N passed, N failed" over all of them.
set -uo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
PRESETS=${KORVEL_PRESETS:-"default asan tsan windows vendor"}
passed=0
failed=0

install=()
[[ " $PRESETS " == *" windows "* || " $PRESETS " == *" vendor "* ]] && install=(--windows)
bash scripts/install-deps.sh "${install[@]}" || { echo "0 passed, 1 failed"; exit 1; }

for leg in $PRESETS; do
  # The vendor leg tests the windows build.
  preset=$leg
  [ "$leg" = vendor ] && preset=windows
  echo "=== preset $leg: configure and build"
  started=$SECONDS
  mkdir -p build
  log="build/$leg.log"
  # The Windows build's libraries that Debian has no mingw build of (cached).
  if [ "$preset" = windows ] && ! bash scripts/windows-deps.sh >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "dependencies of $preset failed"; failed=$((failed + 1)); continue
  fi
  if ! cmake --preset "$preset" >>"$log" 2>&1; then
    cat "$log"
    echo "configure of $preset failed"; failed=$((failed + 1)); continue
  fi
  if ! cmake --build --preset "$preset" -j "$JOBS" >>"$log" 2>&1; then
    grep -E -A8 'error|FAILED' "$log" | head -n 120
    echo "build of $preset failed"; failed=$((failed + 1)); continue
  fi
  echo "=== preset $leg: test"
  mkdir -p "build/$preset/test-tmp"
  report=ctest-junit.xml
  output=ctest.log
  [ "$leg" = vendor ] && report=vendor-junit.xml && output=vendor-ctest.log
  rm -f "build/$preset/$report"
  test_command=(ctest --preset "$preset" -j "$JOBS" --output-junit "$report")
  # Windows programs run through a private Wine prefix whose own server is stopped
  # afterwards, with a private X server for the Direct3D tests.
  [ "$leg" = windows ] && test_command=(bash scripts/wine-run.sh --xvfb -- "${test_command[@]}")
  [ "$leg" = vendor ] && test_command=(bash scripts/vendor-leg.sh)
  "${test_command[@]}" 2>&1 | tee "build/$preset/$output"
  ctest_status=${PIPESTATUS[0]}
  junit="build/$preset/$report"
  if [ -f "$junit" ]; then
    # The attributes of <testsuite> stand on lines of their own.
    suite=$(tr '\n\t' '  ' <"$junit" | grep -o '<testsuite [^>]*' | head -n 1)
    total=$(printf '%s' "$suite" | grep -o ' tests="[0-9]*"' | grep -o '[0-9]*')
    fails=$(printf '%s' "$suite" | grep -o ' failures="[0-9]*"' | grep -o '[0-9]*')
    skips=$(printf '%s' "$suite" | grep -o ' skipped="[0-9]*"' | grep -o '[0-9]*')
    total=${total:-0}; fails=${fails:-0}; skips=${skips:-0}
    if [ "$total" -eq 0 ]; then
      echo "preset $leg ran no test"; failed=$((failed + 1))
    fi
    passed=$((passed + total - fails - skips))
    failed=$((failed + fails))
    if [ "$ctest_status" -ne 0 ] && [ "$fails" -eq 0 ]; then
      echo "ctest of $leg failed without a failing test in its report"; failed=$((failed + 1))
    fi
  else
    echo "preset $leg wrote no test report"; failed=$((failed + 1))
  fi
  echo "=== preset $leg: $((SECONDS - started)) s"
done

# The installed plug-in folder on its own: installed from the plain build, run with the build
# folder moved away (and put back whatever happens).
if [[ " $PRESETS " == *" default "* ]] && [ -d build/default/lib ]; then
  echo "=== installed plug-in folder without the build folder"
  inst=$(mktemp -d)
  trap '[ -d build/default.away ] && mv build/default.away build/default; rm -rf "$inst"' EXIT
  if cmake --install build/default --prefix "$inst/korvel" >"$inst/install.log" 2>&1 &&
     mv build/default build/default.away; then
    out=$(cd "$inst" && env -u KORVEL_NDI_RUNTIME -u LD_LIBRARY_PATH timeout -k 5 60 \
      "$inst/korvel/bin/korvel_host" loopback --seconds 2 --size 320x180 --out "$inst/out" 2>&1)
    status=$?
    mv build/default.away build/default
    if [ "$status" -eq 0 ] && grep -q ' 0 wrong' <<<"$out" &&
       grep -qF "Using the bundled NDI runtime $inst/korvel/bin/../lib/libkorvel_ndi_runtime.so " <<<"$out"; then
      echo "installed folder: loopback passed with the bundled runtime beside korvel_NDI"
      passed=$((passed + 1))
    else
      echo "$out"
      echo "installed folder: loopback failed"; failed=$((failed + 1))
    fi
  else
    cat "$inst/install.log"
    echo "installed folder: install failed"; failed=$((failed + 1))
  fi
  rm -rf "$inst"
  trap - EXIT
fi

# The Unity package, made from the plain and the Windows builds and checked
# (cmake/CheckUnityPackage.cmake); its stripped Linux plug-ins then run korvel_host loopback.
if [[ " $PRESETS " == *" default "* && " $PRESETS " == *" windows "* ]] &&
   [ -d build/default/lib ] && [ -d build/windows/bin ]; then
  echo "=== Unity package"
  pkg=$(mktemp -d)
  host="$PWD/build/default/bin/korvel_host"
  if out=$(bash scripts/package-unity.sh --no-build "$pkg/com.korvel.plugins" 2>&1) &&
     out+=$'\n'$(cd "$pkg" && env -u KORVEL_NDI_RUNTIME -u LD_LIBRARY_PATH timeout -k 5 60 \
       "$host" loopback --seconds 1 --size 160x90 --out "$pkg/out" \
       --lib-dir "$pkg/com.korvel.plugins/Runtime/Plugins/x86_64" 2>&1) &&
     grep -q ' 0 wrong' <<<"$out"; then
    echo "Unity package: made, checked, and its Linux plug-ins ran korvel_host loopback"
    passed=$((passed + 1))
  else
    echo "$out"
    echo "Unity package: failed"; failed=$((failed + 1))
  fi
  rm -rf "$pkg"
fi

if [ -x bindings/csharp/run-tests.sh ] && [ -z "${KORVEL_PRESETS:-}" ]; then
  echo "=== C# binding under Mono"
  out=$(bash bindings/csharp/run-tests.sh build/default 2>&1)
  echo "$out"
  line=$(printf '%s\n' "$out" | grep -E '^[0-9]+ passed, [0-9]+ failed' | tail -n 1)
  if [ -n "$line" ]; then
    p=$(echo "$line" | awk '{print $1}'); f=$(echo "$line" | awk '{print $3}')
    passed=$((passed + p)); failed=$((failed + f))
    [ "$p" -eq 0 ] && failed=$((failed + 1))
  else
    failed=$((failed + 1))
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
