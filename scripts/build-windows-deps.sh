#!/usr/bin/env bash
# Builds, for the Windows target, the libraries Debian ships no mingw build of,
# from sources Debian ships, into a prefix inside the build tree:
#   - GoogleTest from /usr/src/googletest
#   - the nlohmann JSON headers (header-only; copied so the cross build never
#     sees the host's /usr/include)
#   - Dear ImGui with the Win32 and OpenGL3 backends, from Debian's source
#     package at the version of the installed libimgui-dev
#   - libharu (PDF), from the upstream source of Debian's source package at the
#     version of the installed libhpdf-dev, against Debian's mingw zlib
#   - libsodium (Ed25519), from the upstream source of Debian's source package
#     at the version of the installed libsodium-dev, static (autotools)
# Usage: build-windows-deps.sh PREFIX
set -euo pipefail

prefix=${1:?usage: build-windows-deps.sh PREFIX}
here=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$here/cmake/toolchain-mingw-w64.cmake"
work="$prefix/.work"
mkdir -p "$prefix/include" "$work"

stamp() { echo "$prefix/.stamp-$1"; }

if [ ! -f "$(stamp nlohmann)" ]; then
  rm -rf "$prefix/include/nlohmann"
  cp -r /usr/include/nlohmann "$prefix/include/nlohmann"
  touch "$(stamp nlohmann)"
fi

if [ ! -f "$(stamp googletest)" ]; then
  echo "build-windows-deps: GoogleTest"
  rm -rf "$work/googletest"
  cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF \
    -DCMAKE_CXX_FLAGS="-static-libgcc -static-libstdc++" >/dev/null
  cmake --build "$work/googletest" >/dev/null
  cmake --install "$work/googletest" >/dev/null
  touch "$(stamp googletest)"
fi
# --- Debian source packages -------------------------------------------------
# Source lines are derived from the machine's own Debian entries (same mirrors,
# suites, components and keys, with Types: deb-src) and written once to a file
# of their own; entries of other vendors are left out.
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
debsrc_file=/etc/apt/sources.list.d/mwb-deb-src.sources

write_deb_src_lines() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { echo "build-windows-deps: no VERSION_CODENAME in /etc/os-release" >&2; return 1; }
  local out
  out=$(mktemp)
  # deb822 entries (*.sources): keep enabled stanzas of type deb whose suites
  # all belong to this release, retyped as deb-src.
  shopt -s nullglob
  local sources=(/etc/apt/sources.list.d/*.sources)
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  shopt -u nullglob
  if [ ${#sources[@]} -gt 0 ]; then
    awk -v cn="$codename" '
      function flush() {
        if (n > 0 && hasdeb && suitesok && enabled) { for (i = 1; i <= n; i++) print lines[i]; print "" }
        n = 0; hasdeb = 0; suitesok = 0; enabled = 1
      }
      BEGIN { n = 0; enabled = 1 }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]*#/ { next }
      {
        line = $0
        key = tolower($1)
        if (key == "types:") { for (i = 2; i <= NF; i++) if ($i == "deb") hasdeb = 1; line = "Types: deb-src" }
        if (key == "suites:") { suitesok = (NF > 1); for (i = 2; i <= NF; i++) if ($i != cn && index($i, cn "-") != 1) suitesok = 0 }
        if (key == "enabled:" && tolower($2) == "no") enabled = 0
        lines[++n] = line
      }
      END { flush() }' "${sources[@]}" >>"$out"
  fi
  # One-line entries (*.list): "deb [options] URI SUITE COMPONENTS...".
  local f
  for f in "${lists[@]}"; do
    [ -f "$f" ] || continue
    awk -v cn="$codename" '
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        suite = $(i + 1)
        if (suite == cn || index(suite, cn "-") == 1) { sub(/^deb/, "deb-src"); print }
      }' "$f" >>"$out"
  done
  if ! grep -q . "$out"; then
    rm -f "$out"
    echo "build-windows-deps: no Debian entries in the apt sources to derive source lines from" >&2
    return 1
  fi
  # deb822 stanzas go into a .sources file, one-line entries into a .list file.
  local base=${debsrc_file%.sources}
  if grep -q -E '^deb-src ' "$out"; then grep -E '^deb-src ' "$out" | as_root tee "$base.list" >/dev/null; fi
  if grep -q -v -E '^deb-src |^$' "$out"; then grep -v -E '^deb-src ' "$out" | as_root tee "$base.sources" >/dev/null; fi
  rm -f "$out"
}

# ensure_source_index PACKAGE VERSION: makes apt know Debian's source package
# at exactly VERSION, adding the source lines when it does not yet.
ensure_source_index() {
  if ! apt-cache showsrc --only-source "$1" 2>/dev/null | grep -qx "Version: $2"; then
    write_deb_src_lines
    as_root apt-get update -qq
  fi
}

# fetch_debian_source PACKAGE VERSION DEST: unpacks Debian's source package at
# exactly VERSION into DEST/source (DEST is emptied first).
fetch_debian_source() {
  local pkg=$1 version=$2 dest=$3
  ensure_source_index "$pkg" "$version"
  rm -rf "$dest"
  mkdir -p "$dest"
  (cd "$dest" && apt-get source -qq --only-source -o APT::Sandbox::User=root "$pkg=$version" >/dev/null)
  local dir
  dir=$(find "$dest" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  if [ -z "$dir" ]; then
    echo "build-windows-deps: apt-get source $pkg=$version unpacked nothing" >&2
    return 1
  fi
  mv "$dir" "$dest/source"
}

# fetch_debian_orig PACKAGE VERSION DEST: unpacks the upstream source that
# Debian's source package at exactly VERSION carries (its .orig tarball,
# checked against the SHA-256 the package's .dsc names) into DEST/source. Used
# where the mirror does not serve the package's Debian part.
fetch_debian_orig() {
  local pkg=$1 version=$2 dest=$3
  ensure_source_index "$pkg" "$version"
  rm -rf "$dest"
  mkdir -p "$dest/download"
  # apt checks what it fetches against the signed index; the Debian part may
  # be missing, which is not needed here.
  (cd "$dest/download" && apt-get source -qq --download-only --only-source -o APT::Sandbox::User=root \
    "$pkg=$version" >/dev/null 2>&1) || true
  local dsc orig want have
  dsc=$(find "$dest/download" -maxdepth 1 -name '*.dsc' | head -n 1)
  orig=$(find "$dest/download" -maxdepth 1 -name '*.orig.tar.*' | head -n 1)
  if [ -z "$dsc" ] || [ -z "$orig" ]; then
    echo "build-windows-deps: apt-get source $pkg=$version fetched no .dsc and .orig tarball" >&2
    return 1
  fi
  want=$(awk -v f="$(basename "$orig")" '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 == f { print $1 }' "$dsc")
  have=$(sha256sum "$orig" | cut -d' ' -f1)
  if [ -z "$want" ] || [ "$want" != "$have" ]; then
    echo "build-windows-deps: $(basename "$orig") does not match the SHA-256 in $(basename "$dsc")" >&2
    return 1
  fi
  mkdir -p "$dest/unpacked"
  tar -xf "$orig" -C "$dest/unpacked"
  local dir
  dir=$(find "$dest/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$dir" ] || { echo "build-windows-deps: $(basename "$orig") unpacked nothing" >&2; return 1; }
  mv "$dir" "$dest/source"
}

# --- Dear ImGui ----------------------------------------------------------------
imgui_version=$(dpkg-query -W -f='${source:Version}' libimgui-dev 2>/dev/null || true)
[ -n "$imgui_version" ] || { echo "build-windows-deps: libimgui-dev is not installed (run scripts/install-deps.sh)" >&2; exit 1; }
# The stamp names the build's configuration too, so a changed one rebuilds.
imgui_stamp="$imgui_version no-gamepad"
if [ "$(cat "$(stamp imgui)" 2>/dev/null)" != "$imgui_stamp" ]; then
  echo "build-windows-deps: Dear ImGui $imgui_version from Debian's source package"
  fetch_debian_source imgui "$imgui_version" "$work/imgui-source"
  imgui_src="$work/imgui-source/source"
  # The stb headers Debian's build uses, alone in a folder of their own.
  rm -rf "$work/stb" && mkdir -p "$work/stb/stb"
  cp /usr/include/stb/stb_truetype.h /usr/include/stb/stb_rect_pack.h "$work/stb/stb/"
  rm -rf "$work/imgui" "$prefix/include/imgui" "$prefix/lib/libimgui.a"
  cmake -S "$here/cmake/imgui-windows" -B "$work/imgui" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DIMGUI_SOURCE_DIR="$imgui_src" \
    -DSTB_INCLUDE_DIR="$work/stb" >/dev/null
  cmake --build "$work/imgui" >/dev/null
  cmake --install "$work/imgui" >/dev/null
  echo "$imgui_stamp" >"$(stamp imgui)"
fi
# --- libharu -------------------------------------------------------------------
haru_version=$(dpkg-query -W -f='${source:Version}' libhpdf-dev 2>/dev/null || true)
[ -n "$haru_version" ] || { echo "build-windows-deps: libhpdf-dev is not installed (run scripts/install-deps.sh)" >&2; exit 1; }
[ -f /usr/x86_64-w64-mingw32/include/zlib.h ] || { echo "build-windows-deps: libz-mingw-w64-dev is not installed (run scripts/install-deps.sh)" >&2; exit 1; }
if [ "$(cat "$(stamp libharu)" 2>/dev/null)" != "$haru_version" ]; then
  echo "build-windows-deps: libharu $haru_version from Debian's source package"
  fetch_debian_orig libharu "$haru_version" "$work/libharu-source"
  rm -rf "$work/libharu" "$prefix"/include/hpdf*.h "$prefix/lib/libhpdf.a"
  cmake -S "$here/cmake/libharu-windows" -B "$work/libharu" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DHARU_SOURCE_DIR="$work/libharu-source/source" >/dev/null
  cmake --build "$work/libharu" >/dev/null
  cmake --install "$work/libharu" >/dev/null
  echo "$haru_version" >"$(stamp libharu)"
fi
# --- libsodium -----------------------------------------------------------------
sodium_version=$(dpkg-query -W -f='${source:Version}' libsodium-dev 2>/dev/null || true)
[ -n "$sodium_version" ] || { echo "build-windows-deps: libsodium-dev is not installed (run scripts/install-deps.sh)" >&2; exit 1; }
if [ "$(cat "$(stamp libsodium)" 2>/dev/null)" != "$sodium_version" ]; then
  echo "build-windows-deps: libsodium $sodium_version from Debian's source package"
  fetch_debian_orig libsodium "$sodium_version" "$work/libsodium-source"
  # The upstream source carries no generated configure script.
  [ -x "$work/libsodium-source/source/configure" ] ||
    (cd "$work/libsodium-source/source" && autoreconf -fi >/dev/null 2>&1)
  rm -rf "$work/libsodium" "$prefix"/include/sodium* "$prefix/lib/libsodium.a"
  mkdir -p "$work/libsodium"
  (cd "$work/libsodium" &&
    "$work/libsodium-source/source/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
      --disable-shared --enable-static --disable-dependency-tracking --with-pic >/dev/null &&
    make -j3 >/dev/null && make install >/dev/null)
  echo "$sodium_version" >"$(stamp libsodium)"
fi
echo "build-windows-deps: ready in $prefix"
