#!/usr/bin/env bash
# Times PNG decoding, whole and row by row, in one process: the median and the
# range of several runs for each file, read from memory, with the machine and
# the date: bench/png_decode_time.cpp, as a configured build makes it.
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
cmake --build "$build" --target png_decode_time >/dev/null
echo "$(uname -m), $(nproc) cores, $(date -u +%Y-%m-%d)"
"$build/bench/png_decode_time" "$runs" "${files[@]}"
