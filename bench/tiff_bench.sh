#!/usr/bin/env bash
# Times the TIFF decoder and encoder on a 6000 x 4000 RGB photograph (the
# benchmarks' picture, LZW with the predictor as the encoder writes it) on one
# thread and on every core, runs interleaved, and prints the medians in
# seconds with the speed-up: bench/tiff_bench.cpp, as the native preset
# builds it.
#   bench/tiff_bench.sh [RUNS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
bash scripts/deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --target tiff_bench >/dev/null
echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, $(date -u +%Y-%m-%d)"
build/native/bench/tiff_bench "$runs"
