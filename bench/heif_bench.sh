#!/usr/bin/env bash
# Times the HEIF (x265) and AVIF (libaom) encoders and their decoders on a
# 6000 x 4000 RGB photograph (the benchmarks' picture) at the default
# quality, at quality 75 and lossless, on 6 threads and on every core; runs
# interleaved, and prints the medians in seconds with each file's size.
# Every run's bytes must be the same on either thread count. The program is
# bench/heif_bench.cpp, as the native preset builds it.
#   bench/heif_bench.sh [RUNS]   (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
bash scripts/deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --target heif_bench >/dev/null
echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, $(date -u +%Y-%m-%d)"
build/native/bench/heif_bench "$runs"
