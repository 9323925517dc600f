#!/usr/bin/env bash
# Compiles the C# binding and its NUnit tests with Mono and runs them against the
# plug-ins built in BUILD_DIR (default build/default). NUnit 2.6's own summary is
# not a line CI reads, so this prints "N passed, N failed" and fails on zero tests.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "$root/${1:-build/default}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if ! mcs -nologo -warnaserror -t:library -out:"$work/Korvel.dll" "$here"/Korvel*.cs; then
  echo "0 passed, 1 failed"; exit 1
fi
if ! mcs -nologo -warnaserror -t:library -pkg:nunit -r:"$work/Korvel.dll" -out:"$work/Korvel.Tests.dll" "$here"/tests/*.cs; then
  echo "0 passed, 1 failed"; exit 1
fi

cd "$work"
LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" HOME="$work" \
  timeout 300 nunit-console -nologo -noshadow -xml="$work/result.xml" "$work/Korvel.Tests.dll"
status=$?

if [ ! -f "$work/result.xml" ]; then
  echo "0 passed, 1 failed"; exit 1
fi
summary=$(grep -o '<test-results [^>]*' "$work/result.xml")
attr() { printf '%s' "$summary" | grep -o " $1=\"[0-9]*\"" | grep -o '[0-9]*'; }
total=$(attr total); errors=$(attr errors); failures=$(attr failures)
total=${total:-0}; errors=${errors:-0}; failures=${failures:-0}
bad=$((errors + failures))
echo "$((total - bad)) passed, $bad failed"
[ "$total" -gt 0 ] && [ "$bad" -eq 0 ] && [ "$status" -eq 0 ]
