#!/usr/bin/env bash
# Builds the npm package: the WebAssembly module (the wasm preset) and the
# JavaScript and README of npm/, with its types made of the option table the
# module gives (npm/types.mjs), packed by npm into
#   build/npm/monocolor-VERSION.tgz
# with the project's version. Prints the file's path.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset wasm >/dev/null
cmake --build --preset wasm --target monocolor_web >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/wasm/CMakeCache.txt)
stage=build/npm/package
rm -rf "$stage"
mkdir -p "$stage"
cp npm/index.mjs npm/index.cjs npm/package.json npm/README.md web/wasi_calls.js build/wasm/web/site/monocolor.wasm \
  "$stage"/
node npm/types.mjs "$stage"
(cd "$stage" && npm pkg set version="$version" >/dev/null &&
  npm pack --offline --ignore-scripts --quiet --pack-destination .. >/dev/null)
echo "build/npm/monocolor-$version.tgz"
