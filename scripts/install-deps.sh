#!/usr/bin/env bash
# Installs every build, test and run dependency from Debian's packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ python3 pkg-config clang-format
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine64 wine xvfb xauth x11-apps imagemagick xdotool
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev
  libgcrypt20-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev libsodium-dev
  libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri libglx-mesa0 xdg-utils
  libhpdf-dev zlib1g-dev libz-mingw-w64-dev qpdf poppler-utils
  unicode-data
  fonts-inter fonts-jetbrains-mono fonts-dejavu-core
  dpkg-dev autoconf automake libtool
)

# npm installs the icon font the UI kit embeds (ui_kit/fonts/package-lock.json);
# a Node.js that brings its own npm is used as it is.
if ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
else
  echo "install-deps: all Debian packages present"
fi
