#!/usr/bin/env bash
# Builds the C++ timer in a project of its own, as the library's users build
# it, installs the Python package with pip as python/run_tests.sh does, and
# runs bench/python_bench.py.
#   bench/python_bench.sh [ROUNDS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
bash scripts/deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(python_bench LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
add_subdirectory($PWD monocolor EXCLUDE_FROM_ALL)
add_executable(python_bench $PWD/bench/python_bench.cpp)
target_include_directories(python_bench PRIVATE $PWD/bench)
target_link_libraries(python_bench PRIVATE monocolor::filter)
CMAKE
# The build type the package's module is built with.
cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/build" --parallel "$(nproc)" >/dev/null
venv="$PWD/build/python-venv"
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
MONOCOLOR_PYTHON_BUILD="$PWD/build/python" MONOCOLOR_PYTHON_JOBS="$(nproc)" \
  "$venv/bin/pip" install --quiet --no-index --no-build-isolation ./python
cd "$work"
"$venv/bin/python" "$OLDPWD/bench/python_bench.py" "$work/build/python_bench" "$rounds"
