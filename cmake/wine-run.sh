#!/bin/sh
# Runs a Windows program of the build under Wine, in the build's own prefix (created on first
# use), without Wine's debugging chatter. CMake uses it as the emulator of the Windows presets, so
# ctest and test discovery run the .exe files as if they were native.
root=$(cd "$(dirname "$0")/.." && pwd)
# The 64-bit loader itself: Debian's "wine" starts the 32-bit one first, which a kernel without
# 32-bit support cannot run.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
: "${WINEPREFIX:=${KESTRILL_WINEPREFIX:-$root/build/wine-prefix}}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}"
# Wine takes the Windows locale from the Unix one: Korean Windows (code page 949, as our users
# have it) when the Korean locale is there, which scripts/setup.sh makes; else a UTF-8 locale,
# which Wine needs to turn Korean names and arguments into Windows text.
if locale -a 2>/dev/null | grep -qix 'ko_KR.utf-\?8'; then
  export LC_ALL=ko_KR.UTF-8
else
  case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
    *UTF-8* | *utf8*) ;;
    *) export LC_ALL=C.UTF-8 ;;
  esac
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Parallel builds and tests may all arrive here first: one creates the prefix.
  flock "$WINEPREFIX/.creating" sh -c '[ -f "$WINEPREFIX/system.reg" ] || "$0" wineboot -i >/dev/null 2>&1' "$wine64" || true
fi
[ -t 1 ] && exec "$wine64" "$@"
# Wine's own helpers (services, the desktop) are started by whichever program first needs them
# and inherit its output, so a test whose output is a pipe would not end for its reader until they
# do. Its output goes through files instead, handed on once the program has ended.
out=$(mktemp) && err=$(mktemp) || exit 125
"$wine64" "$@" >"$out" 2>"$err"
status=$?
# Under a heavy parallel load Wine once failed to start a test program at all: status non-zero,
# not one byte from the program or from Wine (every program of ours prints before it can fail).
# That is the loader, not the program, so such a start is tried once more, and said.
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "wine-run: Wine ended $1 with status $status before it printed anything; starting it again" >&2
  "$wine64" "$@" >"$out" 2>"$err"
  status=$?
fi
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
