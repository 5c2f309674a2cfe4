#!/usr/bin/env bash
# Installs what the command needs, builds the command alone and recolours the
# bundled sample photograph.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh command
cmake --preset command >/dev/null
cmake --build --preset command --parallel
mkdir -p out
./build/command/cli/monocolor --bright '#FFE0A0' --dark '#201040' samples/blossom.png out/blossom-two-tone.png
echo "wrote out/blossom-two-tone.png"
