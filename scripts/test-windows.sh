#!/usr/bin/env bash
# The Windows half, built with mingw-w64 and run under Wine: the 64-bit program's libraries,
# kestrill-cli.exe and the unit tests that need no toolkit; the 32-bit broker helper with a fake
# automation server; whole turns of kestrill-cli.exe against a model on 127.0.0.1; kestrill.exe
# driven from Linux Chromium; and the installer, installing and uninstalling.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh  # quiet when everything is there; run alone, the page's npm packages are needed
jobs=$(nproc)
start=$SECONDS
export WINEPREFIX=$PWD/build/wine-prefix WINEDEBUG=-all
# One Wine server for the whole run, with Wine's services, started here before any test. The
# server and the services keep the stderr of the program that started them, so a test that
# started them would not end for ctest while they run (the first test timed out so in CI;
# cmake/wine-run.sh also hands a program's output on through files). The prefix is made first by
# a server that then leaves, writing the registry to disk, where the check for a made prefix
# looks; a server left by an earlier run goes before that, since "-p" cannot take over one.
wineserver=$(command -v wineserver64 || echo /usr/lib/wine/wineserver64)
"$wineserver" -k >/dev/null 2>&1 || true
cmake/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
"$wineserver" -p </dev/null >/dev/null 2>&1 || echo "windows: no lasting Wine server; each program starts its own" >&2
cmake/wine-run.sh cmd /c exit </dev/null >/dev/null 2>&1 || true  # Wine's services, started here
trap '"$wineserver" -k 2>/dev/null || true' EXIT

echo "== windows: configure, build, test under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
echo "== windows32: the broker helper and its test server"
cmake --preset windows32 >/dev/null
cmake --build --preset windows32 -j "$jobs"
scripts/test-broker32.sh build/windows build/windows32 "$WINEPREFIX"
echo "== windows: kestrill-cli.exe under Wine"
tests/windows/cli_turns.sh build/windows/src/cli/kestrill-cli.exe
echo "== windows: kestrill.exe under Wine, its window in Linux Chromium"
tests/windows/winapp.sh build/windows build/windows32
echo "== windows: KestrillSetup.exe installs, starts and uninstalls"
tests/windows/installer.sh build/windows build/windows32
echo "== windows: passed in $((SECONDS - start)) s"
