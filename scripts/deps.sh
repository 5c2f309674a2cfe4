#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Safe to run again: it does nothing when all is there.
set -euo pipefail

# What the command needs to be built: deps.sh command installs these alone.
command_packages=(
  build-essential cmake ninja-build pkg-config libcli11-dev
  libspng-dev libisal-dev libdeflate-dev libjpeg62-turbo-dev zlib1g-dev
  libtiff-dev libwebp-dev liblcms2-dev libexif-dev libgif-dev libjxl-dev libimagequant-dev
  # HEIF and AVIF: libheif with its HEVC and AV1 coders built in; x265
  # links libnuma, which a static link of the library names. libde265
  # decodes HEVC through a decoder of our own, into zeroed pictures.
  libheif-dev libnuma-dev libde265-dev
  libstb-dev
)
# And what the tests, the benchmarks and the other builds need besides.
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3-pil libpng-tools
  # tests/interop: pictures made and read back by the tools people use.
  libheif-examples imagemagick webp ffmpeg libimage-exiftool-perl
  # tests/hosts: the filter inside GIMP, GEGL, ffmpeg and GStreamer, and a
  # screen and a keyboard for GIMP's dialog.
  gimp libgimp2.0-dev gegl libgegl-dev frei0r-plugins-dev
  gstreamer1.0-tools gstreamer1.0-plugins-bad gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  xvfb xdotool
  libgs-common  # its Adobe RGB profile, a98.icc
  python3-dev python3-venv python3-pip python3-setuptools python3-wheel python3-pybind11 pybind11-dev
  python3-numpy python3-pytest python3-distributed
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 wine wine32:i386
  g++-aarch64-linux-gnu qemu-user
  lld wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 nodejs
  chromium chromium-driver python3-selenium
  # tests/npm, tests/shell and tests/packaging: the package's types checked,
  # the man page rendered, the completions read by their shells.
  node-typescript man-db groff-base bsdextrautils zsh fish
)
case "${1:-all}" in
  command) packages=("${command_packages[@]}") ;;
  all) packages=("${command_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [command|all]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
# Wine runs the 32-bit Windows module and its tests.
if [[ " ${missing[*]} " == *:i386* ]]; then
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
