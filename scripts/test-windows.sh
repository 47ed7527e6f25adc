#!/usr/bin/env bash
# The Windows half, built with mingw-w64 and run under Wine: the 64-bit program's libraries,
# kestrill-cli.exe and the unit tests that need no toolkit; the 32-bit broker helper with a fake
# automation server; and whole turns of kestrill-cli.exe against a model on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh  # quiet when everything is there; run alone, the page's npm packages are needed
jobs=$(nproc)
start=$SECONDS
export WINEPREFIX=$PWD/build/wine-prefix WINEDEBUG=-all
# One Wine server for the whole run instead of one per program started.
wineserver=$(command -v wineserver64 || echo /usr/lib/wine/wineserver64)
cmake/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
"$wineserver" -p 2>/dev/null || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT

echo "== windows: configure, build, test under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# The preset runs a test again once if it times out: a Wine process now and then stays after its
# test has printed that it passed (seen once in CI, in a test with no threads at all). The log
# still shows the timed-out attempt; a test that hangs twice fails.
ctest --preset windows -j "$jobs"
echo "== windows32: the broker helper and its test server"
cmake --preset windows32 >/dev/null
cmake --build --preset windows32 -j "$jobs"
scripts/test-broker32.sh build/windows build/windows32 "$WINEPREFIX"
echo "== windows: kestrill-cli.exe under Wine"
tests/windows/cli_turns.sh build/windows/src/cli/kestrill-cli.exe
echo "== windows: passed in $((SECONDS - start)) s"
