#!/usr/bin/env bash
# End-to-end check of the broker helper under Wine: the 64-bit test program of the windows build
# with kestrill-broker32.exe (windows32 build) beside it, and the fake automation server
# registered in the 32-bit registry view of a Wine prefix.
#
#   scripts/test-broker32.sh [WINDOWS_BUILD [WINDOWS32_BUILD [WINE_PREFIX]]] [--require-32]
#
# Defaults: build/windows, build/windows32, build/wine-prefix (created if missing). Where 32-bit
# Windows programs cannot run at all (Wine without its 32-bit loader, or a kernel that refuses
# 32-bit executables), the same helper and server built for 64-bit stand in and everything but
# the bitness is checked; the output says so. --require-32 makes that a failure instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
require32=0
positional=()
for arg in "$@"; do
  case $arg in
    --require-32) require32=1 ;;
    *) positional+=("$arg") ;;
  esac
done
build64=$(realpath -m "${positional[0]:-$root/build/windows}")
build32=$(realpath -m "${positional[1]:-$root/build/windows32}")
export WINEPREFIX=$(realpath -m "${positional[2]:-$root/build/wine-prefix}")
export WINEDEBUG=-all
wine64=${WINE64:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
export WINE64=$wine64

test_exe=$build64/tests/BrokerEndToEndTest.exe
[ -f "$test_exe" ] || test_exe=$(find "$build64" -name BrokerEndToEndTest.exe -print -quit)
helper32=$build32/src/broker32/kestrill-broker32.exe
server32=$build32/tests/broker32/FakeCybos.dll
helper64=$(dirname "${test_exe:-/nonexistent}")/broker64/kestrill-broker32.exe
[ -f "$helper64" ] || helper64=$(find "$build64" -path '*broker64/kestrill-broker32.exe' -print -quit)
server64=$(dirname "${helper64:-/nonexistent}")/FakeCybos.dll
if [ -z "$test_exe" ] || [ ! -f "$test_exe" ]; then
  echo "test-broker32: no BrokerEndToEndTest.exe under $build64 (build the windows preset)" >&2
  exit 2
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine64" wineboot -i >/dev/null 2>&1 || true
fi

bits=32
helper=$helper32
server=$server32
if [ ! -f "$helper32" ] || [ ! -f "$server32" ]; then
  echo "test-broker32: no 32-bit helper and server under $build32 (build the windows32 preset)" >&2
  exit 2
fi
# A 32-bit program that ends at once (the helper, its input empty) says whether they can run here.
if ! timeout 120 "$wine64" "$helper32" </dev/null >/dev/null 2>&1; then
  echo "test-broker32: 32-bit Windows programs cannot run on this machine." >&2
  if [ "$require32" = 1 ] || [ ! -f "$helper64" ] || [ ! -f "$server64" ]; then
    echo "test-broker32: FAILED: the 32-bit helper was not checked" >&2
    exit 1
  fi
  echo "test-broker32: checking the same helper and server built for 64-bit instead" \
       "(everything but the bitness)." >&2
  bits=64
  helper=$helper64
  server=$server64
fi

stage=$build64/broker32-e2e
rm -rf "$stage"
mkdir -p "$stage/app" "$stage/server" "$stage/nohelper"
cp "$test_exe" "$stage/app/"
cp "$helper" "$stage/app/kestrill-broker32.exe"
cp "$test_exe" "$stage/nohelper/"
cp "$server" "$stage/server/FakeCybos.dll"
"$root/tests/broker32/register-fake-cybos.sh" "$stage/server/FakeCybos.dll" "$bits"

status=0
echo "== with the $bits-bit helper beside the program"
(cd "$stage/app" && timeout 600 "$wine64" ./BrokerEndToEndTest.exe) | tr -d '\r' || status=1
echo "== without the helper"
(cd "$stage/nohelper" && timeout 300 "$wine64" ./BrokerEndToEndTest.exe missing) | tr -d '\r' || status=1
if [ "$status" = 0 ]; then
  echo "test-broker32: PASSED ($bits-bit helper)"
else
  echo "test-broker32: FAILED ($bits-bit helper)"
fi
exit "$status"
