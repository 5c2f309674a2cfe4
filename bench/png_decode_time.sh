#!/usr/bin/env bash
# Times PNG decoding, whole and row by row, in one process: the median and the
# range of several runs for each file, read from memory, with the machine and
# the date. Builds a small timing program against a configured build.
#   png_decode_time.sh FILE.png... [runs]   (MONOCOLOR_BUILD_DIR, default build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MONOCOLOR_BUILD_DIR:-build/native}
runs=5
files=()
for a in "$@"; do
  if [[ "$a" =~ ^[0-9]+$ ]]; then runs=$a; else files+=("$(realpath "$a")"); fi
done
[ ${#files[@]} -gt 0 ] || { echo "usage: $0 FILE.png... [runs]" >&2; exit 2; }
cmake --build "$build" --target monocolor_imageio >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/time.cpp" <<'CPP'
#include <monocolor/imageio/png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  const int runs = std::atoi(argv[1]);
  for (int f = 2; f < argc; ++f) {
    std::ifstream in(argv[f], std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    for (const bool rowByRow : {false, true}) {
      std::vector<double> seconds;
      for (int r = 0; r < runs; ++r) {
        monocolor::ImageFile image;
        std::string error;
        monocolor::DecodeProgress progress;
        progress.rows = [](std::int32_t) {};
        const auto start = std::chrono::steady_clock::now();
        if (!monocolor::DecodePng(file, UINT64_MAX, image, error, rowByRow ? &progress : nullptr)) {
          std::fprintf(stderr, "%s: %s\n", argv[f], error.c_str());
          return 1;
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      std::sort(seconds.begin(), seconds.end());
      std::printf("%-40s %-11s median %.3f s (%.3f to %.3f), %d runs\n", argv[f],
                  rowByRow ? "row by row" : "whole", seconds[seconds.size() / 2], seconds.front(),
                  seconds.back(), runs);
    }
  }
}
CPP
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
libs=$(pkg-config --libs spng libjpeg libtiff-4 libwebp libwebpmux libwebpdemux libexif lcms2 zlib)
if pkg-config --exists libisal; then libs="$libs $(pkg-config --libs libisal)"; fi
c++ -std=c++20 -O2 -I"$src/imageio/include" -I"$src/filter/include" "$work/time.cpp" \
  "$build/imageio/libmonocolor_imageio.a" "$build/filter/libmonocolor_filter.a" $libs -pthread \
  -o "$work/time"
echo "$(uname -m), $(nproc) cores, $(date -u +%Y-%m-%d)"
"$work/time" "$runs" "${files[@]}"
