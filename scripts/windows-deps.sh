#!/usr/bin/env bash
# Cross-builds, for 64-bit Windows, the libraries Debian's JUCE takes from
# the system but Debian ships only for Linux: libjpeg and libpng (the
# framework's graphics always need them), libFLAC, libogg and libvorbis
# (the renderer's formats) and libebur128 (the renderer's loudness). They
# come from Debian's own source packages, at the versions pinned here,
# fetched through a private deb-src list (the machine's apt setup is left
# alone), and built as static libraries.
#
#   scripts/windows-deps.sh PREFIX    installs headers, libraries and
#                                     pkg-config files into PREFIX
#
# PREFIX is kept between runs: a second run with the same versions does
# nothing. Needs the packages of `scripts/install-deps.sh windows`.
set -euo pipefail

prefix=${1:?usage: scripts/windows-deps.sh PREFIX}
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$root/scripts/mingw-w64-toolchain.cmake"

# Debian 12's versions, pinned: a new one is a decision, not an accident.
sources=(
  "libjpeg-turbo=1:2.1.5-2"
  "libpng1.6=1.6.39-2+deb12u5"
  "libogg=1.3.5-3"
  "flac=1.4.2+ds-2"
  "libvorbis=1.3.7-1"
  "libebur128=1.2.6-1"
)
stamp="$prefix/.built-from"
wanted=$(printf '%s\n' "${sources[@]}"; sha256sum "$0" "$toolchain" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  echo "windows-deps: up to date in $prefix"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/parts" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
rm -rf "$prefix"
mkdir -p "$prefix"

# The machine's own archives, as deb-src.
cat >"$work/apt/parts/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/parts"
             -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
             -o APT::Sandbox::User=root -o Debug::NoLocking=1)
echo "windows-deps: fetching ${sources[*]}"
apt-get "${apt_options[@]}" -qq update
# apt checks each file it fetches against the signed index. A mirror can
# lack a package's Debian changes (its debian.tar.xz, seen for libebur128
# here) while it has the upstream source: then the upstream source is
# built as Debian ships it, and the script says so. Anything else missing
# stops the build (see build below).
(cd "$work/src" && apt-get "${apt_options[@]}" -qq source --download-only "${sources[@]}" >/dev/null 2>"$work/fetch.log") || true
for dsc in "$work/src"/*.dsc; do
  [ -e "$dsc" ] || break
  package=$(sed -n 's/^Source: //p' "$dsc" | head -1)
  version=$(sed -n 's/^Version: //p' "$dsc" | head -1)
  upstream=${version#*:}; upstream=${upstream%-*}
  if (cd "$work/src" && dpkg-source -x "$(basename "$dsc")" >/dev/null 2>&1); then
    continue
  fi
  orig=$(ls "$work/src/${package}_${upstream}".orig.tar.* 2>/dev/null | head -1)
  [ -n "$orig" ] || { echo "windows-deps: could not fetch $package: $(tail -1 "$work/fetch.log")" >&2; exit 1; }
  echo "windows-deps: $package: the mirror has no Debian changes for $version; building its upstream source"
  mkdir -p "$work/src/$package-$upstream"
  tar -xf "$orig" -C "$work/src/$package-$upstream" --strip-components=1
done

jobs=$(nproc)
build() {   # build NAME-DIR-GLOB TARGETS... -- CMAKE-OPTIONS...
  local dir; dir=$(find "$work/src" -maxdepth 1 -type d -name "$1" | head -1)
  [ -n "$dir" ] || { echo "windows-deps: no source for $1" >&2; exit 1; }
  shift
  cmake -S "$dir" -B "$dir/build-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTESSARO_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$dir/build-windows" -j "$jobs" >/dev/null
  cmake --install "$dir/build-windows" >/dev/null
}

echo "windows-deps: building libjpeg-turbo"
build 'libjpeg-turbo-*' -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
# The framework reads jpegint.h too, and needs the boolean type that the
# Windows jconfig.h leaves out once rpcndr.h has been read.
cp "$(find "$work/src" -maxdepth 2 -path '*libjpeg-turbo-*/jpegint.h' | head -1)" "$prefix/include/"
sed -i 's|^#ifndef __RPCNDR_H__|#if 1  /* the framework needs boolean whatever was read before */|' "$prefix/include/jconfig.h" 2>/dev/null || true

echo "windows-deps: building libpng"
build 'libpng1.6-*' -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_ROOT=/usr/x86_64-w64-mingw32

echo "windows-deps: building libogg"
build 'libogg-*' -DINSTALL_DOCS=OFF

echo "windows-deps: building libFLAC"
build 'flac-*' -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF

echo "windows-deps: building libvorbis"
build 'libvorbis-*'

echo "windows-deps: building libebur128"
# MinGW has no sys/queue.h: the library's own copy instead.
build 'libebur128-*' -DENABLE_INTERNAL_QUEUE_H=ON -DBUILD_STATIC_LIBS=ON

echo "$wanted" >"$stamp"
echo "windows-deps: done in $prefix"
