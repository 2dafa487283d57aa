#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and run TessaroEQ.
#   scripts/install-deps.sh demo   what building and running the renderer needs (make demo)
#   scripts/install-deps.sh test   everything: also the test frameworks, the
#                                  real hosts the tests drive and the Windows
#                                  cross build (make test; the default)
#   scripts/install-deps.sh windows  what the Windows cross build needs (make windows)
# Idempotent: only packages that are missing are installed.
set -euo pipefail

# Building the plug-in and the renderer.
build_packages=(
  # toolchain
  cmake ninja-build g++ make pkg-config ccache
  # JUCE from Debian
  juce-modules-source juce-tools
  # headers JUCE's modules compile against on Linux
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libxcomposite-dev libpng-dev libjpeg-dev zlib1g-dev
  libflac-dev libvorbis-dev libogg-dev
  # the renderer's loudness measurement (EBU R128)
  libebur128-dev
  # the embedded typefaces
  fonts-lato
)

# Running the tests.
test_packages=(
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # real hosts for scripts/host-check.sh: LV2 tools, jalv on a dummy JACK
  # server, and Ardour for VST3 (about 30 s to install)
  lilv-utils jalv jackd2 ardour
  # a host of the tests' own for the LV2 plug-in
  liblilv-dev
  # a display for the validators' editor tests
  xvfb xauth
  # the renderer test that checks what is synced to disk, and in which order
  strace
  # the reference FLAC decoder, which checks the renderer's FLAC results
  flac
  # the house style check (make format-check)
  clang-format
  # the fuzz targets (make fuzz): clang with libFuzzer and the sanitizers' runtimes
  clang-14 libclang-rt-14-dev
)

# Building for 64-bit Windows (make windows) and testing it under Wine.
windows_packages=(
  # MinGW-w64 (the -posix compilers have a working std::thread), its zlib
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev
  # Debian's source packages of the libraries JUCE needs (apt-get source)
  dpkg-dev
  # GoogleTest's sources, built for Windows
  googletest
  # running the tests, the validators and the windows
  wine64 wine xvfb xauth
  # the archive for users
  zip
  # comparing the Windows renderer's results with the Linux one's
  python3
)

case "${1:-test}" in
  demo) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}") ;;
  windows) packages=("${build_packages[@]}" "${windows_packages[@]}") ;;
  *) echo "install-deps: unknown package set '$1' (demo, test or windows)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present (${1:-test})"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
