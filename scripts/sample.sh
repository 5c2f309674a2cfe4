#!/usr/bin/env bash
# Builds the project and recolours the bundled sample photograph.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --parallel
mkdir -p out
./build/native/examples/two-tone-bmp samples/blossom.bmp out/blossom-two-tone.bmp FFE0A0 201040
