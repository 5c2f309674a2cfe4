#!/usr/bin/env bash
# Installs the Python package as its users do, with pip and without network,
# into a virtual environment that sees Debian's numpy, Pillow and Dask, and
# runs its tests against the native build's command.
set -euo pipefail
cd "$(dirname "$0")/.."
venv="$PWD/build/python-venv"
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
# The CMake tree kept between runs, so that an install rebuilds what changed.
MONOCOLOR_PYTHON_BUILD="$PWD/build/python" MONOCOLOR_PYTHON_JOBS="$(nproc)" \
  "$venv/bin/pip" install --quiet --no-index --no-build-isolation ./python
# From elsewhere, so that the package imported is the installed one.
cd build
MONOCOLOR_COMMAND="$PWD/native/cli/monocolor" "$venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$OLDPWD/python/tests"
