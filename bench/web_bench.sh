#!/usr/bin/env bash
# Builds the native benchmark and the page's module, then times a 24-Mpixel
# picture in the page's worker, in Node.js and natively (bench/web_bench.py):
#   web_bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --target web_bench >/dev/null
cmake --preset wasm >/dev/null
cmake --build --preset wasm --target monocolor_web >/dev/null
exec /usr/bin/python3 bench/web_bench.py build/native/bench/web_bench build/wasm/web/site/monocolor.wasm "$@"
