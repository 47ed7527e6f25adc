#!/usr/bin/env bash
# Registers FakeCybos.dll in a Wine prefix under the broker's programmatic identifiers, in the
# registry view of the DLL's bitness (32: the one a 32-bit process such as kestrill-broker32.exe
# reads, Wow6432Node on a 64-bit prefix).
#   register-fake-cybos.sh DLL 32|64      (WINEPREFIX names the prefix)
set -euo pipefail
dll=$(realpath "$1")
bits=$2
wine64=${WINE64:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
# A Wine command can fail once while the server is still settling after the tests before this
# (seen in CI: the script ended here without a word). Each is tried three times, and a last
# failure shows what Wine printed.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
wine_try() {
  local out attempt
  for attempt in 1 2 3; do
    if out=$("$wine64" "$@" 2>"$errors"); then
      printf '%s' "$out"
      return 0
    fi
    sleep 2
  done
  echo "register-fake-cybos: FAILED: wine $*" >&2
  printf '%s\n' "$out" >&2
  cat "$errors" >&2
  return 1
}
win_path=$(wine_try winepath -w "$dll" | tr -d '\r')
[ -n "$win_path" ] || { echo "register-fake-cybos: FAILED: no Windows path for $dll" >&2; exit 1; }
# The same identifiers as in FakeCybos.cpp.
declare -A classes=(
  [CpUtil.CpCybos]='{6C0E1A52-3B8E-4F0B-9D1A-5B2C7E4A1001}'
  [DsCbo1.StockMst]='{6C0E1A52-3B8E-4F0B-9D1A-5B2C7E4A1002}'
)
reg() { wine_try reg add "$@" "/reg:$bits" /f >/dev/null; }
for prog_id in "${!classes[@]}"; do
  clsid=${classes[$prog_id]}
  reg "HKLM\\Software\\Classes\\$prog_id" /ve /d "$prog_id"
  reg "HKLM\\Software\\Classes\\$prog_id\\CLSID" /ve /d "$clsid"
  reg "HKLM\\Software\\Classes\\CLSID\\$clsid" /ve /d "$prog_id"
  reg "HKLM\\Software\\Classes\\CLSID\\$clsid\\ProgID" /ve /d "$prog_id"
  reg "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" /ve /d "$win_path"
  reg "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" /v ThreadingModel /d Apartment
done
echo "registered $win_path ($bits-bit view)"
