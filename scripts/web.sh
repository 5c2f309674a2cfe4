#!/usr/bin/env bash
# Builds the page (the wasm preset) and serves it on this computer only, its
# own files and nothing else of the build tree:
#   bash scripts/web.sh [PORT]    (8765 by default; 0 picks a free one)
# The first line printed is the address to open; Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8765}
cmake --preset wasm >/dev/null
cmake --build --preset wasm --target monocolor_web >/dev/null
exec /usr/bin/python3 -u web/serve.py build/wasm/web/site "$port"
