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
source bench/standalone.sh
standalone_build "$work" "$PWD/bench/python_bench.cpp" monocolor::filter
venv="$PWD/build/python-venv"
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
MONOCOLOR_PYTHON_BUILD="$PWD/build/python" MONOCOLOR_PYTHON_JOBS="$(nproc)" \
  "$venv/bin/pip" install --quiet --no-index --no-build-isolation ./python
cd "$work"
"$venv/bin/python" "$OLDPWD/bench/python_bench.py" "$standalone" "$rounds"
