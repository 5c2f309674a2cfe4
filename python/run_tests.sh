#!/usr/bin/env bash
# Installs the Python package as its users do, with pip and without network,
# into a virtual environment that sees Debian's numpy, Pillow and Dask, and
# runs its tests against the native build's command; then the same tests of
# the module built under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
venv="$PWD/build/python-venv"
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
# The CMake tree kept between runs, so that an install rebuilds what changed.
MONOCOLOR_PYTHON_BUILD="$PWD/build/python" MONOCOLOR_PYTHON_JOBS="${MONOCOLOR_PYTHON_JOBS:-$(nproc)}" \
  "$venv/bin/pip" install --quiet --no-index --no-build-isolation ./python
# From elsewhere, so that the package imported is the installed one.
cd build
MONOCOLOR_COMMAND="$PWD/native/cli/monocolor" "$venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$OLDPWD/python/tests"

# The same tests with the module built under AddressSanitizer and
# UndefinedBehaviorSanitizer, Debian's Python loading their runtimes first.
asan="$OLDPWD/build/python-sanitize"
mkdir -p "$asan/package/monocolor"
cp "$OLDPWD"/python/monocolor/{*.py,*.pyi,py.typed} "$asan/package/monocolor/"
cmake -S "$OLDPWD/python" -B "$asan/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DPython3_EXECUTABLE=/usr/bin/python3 -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$asan/package/monocolor" \
  >/dev/null
cmake --build "$asan/cmake" --target _core --parallel "${MONOCOLOR_PYTHON_JOBS:-$(nproc)}" >/dev/null
# Python's own allocations live to its exit: leaks are not looked for.
LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0 PYTHONPATH="$asan/package" \
  MONOCOLOR_COMMAND="$PWD/native/cli/monocolor" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  "$OLDPWD/python/tests"
