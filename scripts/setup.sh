#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages (only the missing ones) and the
# chat page's npm packages from page/package-lock.json (only when the lock file changed).
# Idempotent: when everything is there it prints nothing and takes well under a second.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev nlohmann-json3-dev ca-certificates
  # the local server that serves the window (Boost.Beast, header-only)
  libboost-dev
  # unit tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libvalijson-dev
  # the chat page and its tests in a real browser; fonts for Korean text and emoji
  chromium fonts-noto-cjk fonts-noto-color-emoji
  # the window (Qt 6 Widgets + WebEngine) and its tests under a virtual display
  qt6-base-dev qt6-webengine-dev xvfb xauth
  # Qt's own texts (file dialogs, standard buttons) in Korean on a Korean desktop
  qt6-translations-l10n
  # WebP thumbnails of attached images
  qt6-image-formats-plugins
  # the fuzz targets: clang and its libFuzzer and sanitizer runtimes (only recommended by clang)
  clang libclang-rt-14-dev
  # text of PDF attachments for the providers that take no files
  libpoppler-cpp-dev
  # DART's company list and filings: ZIPs of XML (zlib inflates, expat reads; the Windows build
  # inflates with the mingw zlib and reads with the system's XmlLite)
  zlib1g-dev libexpat1-dev libz-mingw-w64-dev
  # the Windows build (64-bit program, 32-bit broker helper) and its tests under Wine (as Korean
  # Windows: the locales package makes the Korean locale)
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386 locales
  # the Windows installer (KestrillSetup.exe) and the zip of the same files
  nsis zip
  # the Debian package: its library dependencies, and checks of the desktop entry
  dpkg-dev desktop-file-utils
  # the start-up benchmark's script, and the session bus it gives a bare X server (a desktop
  # has one; without it every start pays for the toolkit trying to launch a bus)
  python3 dbus-daemon
)
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

# Wine's 32-bit half (for the broker helper) comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: adding the i386 architecture for 32-bit Wine"
  $sudo dpkg --add-architecture i386
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Windows tests run Wine as Korean Windows (code page 949): Wine takes it from this locale.
if ! locale -a 2>/dev/null | grep -qix 'ko_KR.utf-\?8'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: making the ko_KR.UTF-8 locale for the Windows tests"
  $sudo localedef -i ko_KR -f UTF-8 ko_KR.UTF-8
fi

# npm packages pinned by a lock file; reinstalled only when it changes.
npm_install() {  # folder, what its packages are for
  local stamp=$1/node_modules/.lock-sha256 want
  want=$(sha256sum "$1/package-lock.json" | cut -d' ' -f1)
  if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    echo "setup: installing $2"
    (cd "$1" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$want" >"$stamp"
  fi
}
npm_install page "the chat page's npm packages"
npm_install tests/mcp "the MCP reference server the tests start"
