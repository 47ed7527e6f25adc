#!/usr/bin/env bash
# KestrillSetup.exe (NSIS) and Kestrill-windows.zip of the same files, from the windows and
# windows32 builds: kestrill.exe, kestrill-cli.exe and the broker helper beside them, stripped.
#
#   packaging/windows/build-installer.sh [WINDOWS_BUILD [WINDOWS32_BUILD [OUT_DIR]]]
#
# Defaults: build/windows, build/windows32, WINDOWS_BUILD/packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build64=$(realpath -m "${1:-$root/build/windows}")
build32=$(realpath -m "${2:-$root/build/windows32}")
out=$(realpath -m "${3:-$build64/packages}")
files=("$build64/src/win/kestrill.exe" "$build64/src/cli/kestrill-cli.exe"
       "$build32/src/broker32/kestrill-broker32.exe")
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "build-installer: no $f (build the windows and windows32 presets)" >&2; exit 2; }
done
stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage/Kestrill"
x86_64-w64-mingw32-strip -o "$stage/Kestrill/kestrill.exe" "${files[0]}"
x86_64-w64-mingw32-strip -o "$stage/Kestrill/kestrill-cli.exe" "${files[1]}"
i686-w64-mingw32-strip -o "$stage/Kestrill/kestrill-broker32.exe" "${files[2]}"
python3 "$root/packaging/windows/make-icon.py" "$stage/kestrill.ico" \
  "$root"/packaging/icons/kestrill-{256,128,48}.png
makensis -V2 -INPUTCHARSET UTF8 -DSTAGE="$stage/Kestrill" -DOUTFILE="$out/KestrillSetup.exe" \
  -DICON="$stage/kestrill.ico" "$root/packaging/windows/kestrill.nsi"
rm -f "$out/Kestrill-windows.zip"
(cd "$stage" && zip -qr -X "$out/Kestrill-windows.zip" Kestrill)
echo "build-installer: $out/KestrillSetup.exe ($(du -h "$out/KestrillSetup.exe" | cut -f1)), $out/Kestrill-windows.zip ($(du -h "$out/Kestrill-windows.zip" | cut -f1))"
