#!/usr/bin/env bash
# Builds the Windows module and its benchmark and runs it under Wine: the
# module on a 48-megapixel photograph beside memcpy in the same process.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target module_bench >/dev/null
cmake/wine-run.sh "$PWD/build/win32/wineprefix" build/win32/bench/module_bench.exe \
  'build\win32\plugin\Vemblor_MonoColorSetLoop.dll'
