#!/usr/bin/env bash
# Builds the project and recolours the bundled sample photograph.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset native >/dev/null
cmake --build --preset native --parallel
mkdir -p out
./build/native/cli/monocolor --bright '#FFE0A0' --dark '#201040' samples/blossom.png out/blossom-two-tone.png
echo "wrote out/blossom-two-tone.png"
