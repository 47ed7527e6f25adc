#!/usr/bin/env bash
# kestrill.exe end to end under Wine, from Linux: stages the program with the broker helper
# beside it, registers the stand-in msedge.exe in the prefix's App Paths and the fake automation
# server in the helper's registry view, and runs tests/windows/winapp.test.mjs in Linux Chromium.
#
#   tests/windows/winapp.sh [WINDOWS_BUILD [WINDOWS32_BUILD]]
#
# Where 32-bit Windows programs cannot run, the helper and server built for 64-bit stand in (as
# scripts/test-broker32.sh does), and the output says so. KESTRILL_SCREENSHOT_DIR=DIR (under
# xvfb-run) opens the first windows in Chromium's app mode, as Edge shows them, and leaves their
# screenshots and one of the whole screen there.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build64=$(realpath -m "${1:-$root/build/windows}")
build32=$(realpath -m "${2:-$root/build/windows32}")
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix} WINEDEBUG=-all
export WINE64=${WINE64:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
# Korean Windows, as cmake/wine-run.sh makes it.
if locale -a 2>/dev/null | grep -qix 'ko_KR.utf-\?8'; then export LC_ALL=ko_KR.UTF-8; fi
[ -f "$WINEPREFIX/system.reg" ] || "$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true

app=$build64/src/win/kestrill.exe
edge=$build64/tests/windows/msedge.exe
for f in "$app" "$edge"; do
  [ -f "$f" ] || { echo "winapp: no $f (build the windows preset)" >&2; exit 2; }
done
bits=32
helper=$build32/src/broker32/kestrill-broker32.exe
server=$build32/tests/broker32/FakeCybos.dll
if [ ! -f "$helper" ] || ! timeout 120 "$WINE64" "$helper" </dev/null >/dev/null 2>&1; then
  echo "winapp: the 32-bit helper cannot run here (or is not built); the 64-bit one stands in" >&2
  bits=64
  helper=$build64/tests/broker64/kestrill-broker32.exe
  server=$build64/tests/broker64/FakeCybos.dll
fi
stage=$build64/winapp-e2e
rm -rf "$stage"
mkdir -p "$stage/app" "$stage/server"
cp "$app" "$helper" "$stage/app/"
cp "$server" "$stage/server/FakeCybos.dll"
"$root/tests/broker32/register-fake-cybos.sh" "$stage/server/FakeCybos.dll" "$bits" >/dev/null

key='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
"$WINE64" reg add "$key" /ve /d "$("$WINE64" winepath -w "$edge" | tr -d '\r')" /f >/dev/null
trap '"$WINE64" reg delete "$key" /f >/dev/null 2>&1 || true' EXIT

export KESTRILL_WIN_APP=$stage/app/kestrill.exe KESTRILL_PAGE_DIR=$root/page
KESTRILL_WIN_PROFILE=$("$WINE64" winepath -u "$("$WINE64" cmd /c echo %USERPROFILE% | tr -d '\r')" | tr -d '\r')
export KESTRILL_WIN_PROFILE
echo "winapp: kestrill.exe under Wine with the $bits-bit broker helper"
node --test --test-reporter=spec "$root/tests/windows/winapp.test.mjs"
