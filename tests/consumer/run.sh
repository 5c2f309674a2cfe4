#!/usr/bin/env bash
# Builds and runs the consumer project both ways. Arguments: the checkout and
# a scratch directory.
set -euo pipefail
source_dir=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
consumer="$source_dir/tests/consumer"

cmake -S "$consumer" -B "$work/sub" -DMONOCOLOR_SOURCE_DIR="$source_dir" >/dev/null
cmake --build "$work/sub" >/dev/null
"$work/sub/consumer"

cmake -S "$source_dir" -B "$work/lib" -DMONOCOLOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/lib" --target monocolor_filter >/dev/null
cmake --install "$work/lib" --prefix "$work/prefix" --component filter >/dev/null
cmake -S "$consumer" -B "$work/pkg" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/pkg" >/dev/null
"$work/pkg/consumer"
echo "consumer built and ran both ways"
