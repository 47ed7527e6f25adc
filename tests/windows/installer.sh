#!/usr/bin/env bash
# The installer under Wine: builds KestrillSetup.exe and the zip (packaging/windows/
# build-installer.sh), then installs silently into the test prefix, starts the installed program
# with the stand-in msedge.exe, and uninstalls (tests/windows/installed.test.mjs).
#
#   tests/windows/installer.sh [WINDOWS_BUILD [WINDOWS32_BUILD]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build64=$(realpath -m "${1:-$root/build/windows}")
build32=$(realpath -m "${2:-$root/build/windows32}")
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix} WINEDEBUG=-all
export WINE64=${WINE64:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
if locale -a 2>/dev/null | grep -qix 'ko_KR.utf-\?8'; then export LC_ALL=ko_KR.UTF-8; fi
[ -f "$WINEPREFIX/system.reg" ] || "$root/cmake/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true

"$root/packaging/windows/build-installer.sh" "$build64" "$build32" "$build64/packages"
edge=$build64/tests/windows/msedge.exe
[ -f "$edge" ] || { echo "installer: no $edge (build the windows preset)" >&2; exit 2; }
work=$(mktemp -d /tmp/kestrill-test-installer-XXXXXX)
profile=$("$WINE64" winepath -u "$("$WINE64" cmd /c echo %USERPROFILE% | tr -d '\r')" | tr -d '\r')
# The prefix's documents folder is a link to the Linux home's: for the run it is a folder of the
# test's own (a Korean name, as many users' are), through the setting both the program and the
# uninstaller read it from.
folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
documents_before=$("$WINE64" reg query "$folders" /v Personal 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *Personal *REG_[A-Z_]* *//p')
documents_before=${documents_before:-%USERPROFILE%\\Documents}
mkdir -p "$work/내 문서"
"$WINE64" reg add "$folders" /v Personal /t REG_EXPAND_SZ /d "Z:${work//\//\\}\\내 문서" /f >/dev/null
key='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
"$WINE64" reg add "$key" /ve /d "$("$WINE64" winepath -w "$edge" | tr -d '\r')" /f >/dev/null
cleanup() {
  "$WINE64" reg delete "$key" /f >/dev/null 2>&1 || true
  if [ -n "$documents_before" ]; then
    "$WINE64" reg add "$folders" /v Personal /t REG_EXPAND_SZ /d "$documents_before" /f >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export KESTRILL_DOCUMENTS=$work/내\ 문서
export KESTRILL_SETUP=$build64/packages/KestrillSetup.exe KESTRILL_WIN_PROFILE=$profile
export KESTRILL_WORK=$work KESTRILL_PAGE_DIR=$root/page
node --test --test-reporter=spec "$root/tests/windows/installed.test.mjs"
