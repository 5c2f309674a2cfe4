#!/usr/bin/env bash
# Builds and runs every test: the presets' suites (native, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, the 32-bit Windows module
# with its host under Wine, the library for 64-bit ARM under qemu-user, the
# WebAssembly build under Node.js), the Python package installed with pip,
# pictures other tools made, the filter inside GIMP, GEGL, ffmpeg and
# GStreamer, the module against the command, the web page in headless
# Chromium, the npm package installed from its packed file, and a short run
# of each decoder fuzz target. Every suite runs, whatever another did; the
# last line counts them, and the exit status is 1 when one failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

passed=0
failed=()
# Runs a suite (a function below) in a shell of its own that stops at its
# first failing command, and counts it.
suite() { # NAME FUNCTION
  echo "==== $1" >&2
  set +e
  (
    set -e
    "$2"
  )
  local status=$?
  set -e
  if [ $status -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed+=("$1")
    echo "==== $1 failed (exit status $status)" >&2
  fi
}

preset() { # NAME
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" --parallel "$jobs"
  ctest --preset "$1" --parallel "$jobs"
}
native() { preset native; }
sanitize() { preset sanitize; }
win32() { preset win32; }
aarch64() { preset aarch64; }
wasm() { preset wasm; }

# The Python package, installed with pip, against the native command.
python_package() { bash python/run_tests.sh; }
# Pictures made by heif-enc, ImageMagick and ffmpeg, through the command and back.
made_by_tools() { bash tests/interop/made_by_tools.sh build/native/cli/monocolor; }

# The filter inside GIMP, GEGL, ffmpeg and GStreamer against the command.
hosts() { bash tests/hosts/run.sh build/native; }

# The module under its stand-in host must give what the command gives, for
# the sample and for every colour, at each precision of the host's x87 unit.
module_against_command() {
  ./build/native/tests/all_colours_bmp build/native/all-colours.bmp
  for image in samples/blossom.bmp build/native/all-colours.bmp; do
    for precision in single double extended; do
      ./build/native/cli/monocolor --precision $precision --bright FFE0A0 --dark 201040 \
        "$image" build/native/two-tone.bmp
      cmake/wine-run.sh "$PWD/build/win32/wineprefix" build/win32/host/imgctl-host.exe \
        --precision $precision "$image" build/win32/two-tone.bmp FFE0A0 201040 >/dev/null
      cmp build/native/two-tone.bmp build/win32/two-tone.bmp
    done
  done
  echo "the module under the host gives the command's bytes"
  cmake/wine-run.sh "$PWD/build/win32/wineprefix" build/win32/tests/plugin_tests.exe \
    --gtest_filter=Plugin.RecoloursFromAStackAlignedToOnlyFourBytes | grep 'row kernel'
}

# The wasm preset ran the filter's tests under Node.js; here its page in
# headless Chromium, served by scripts/web.sh: its download must be the
# command's output, pixel for pixel.
web_page() { /usr/bin/python3 tests/web/page_test.py build/native/cli/monocolor; }

# The npm package, packed and installed offline into a scratch app, as an ES
# module and through require(), against the command.
npm_package() { bash tests/npm/run.sh build/native/cli/monocolor; }

fuzzing() { bash scripts/fuzz.sh 20; }

for name in native sanitize win32 aarch64 wasm; do suite "the $name preset's tests" "$name"; done
suite "the Python package" python_package
suite "pictures other tools made" made_by_tools
suite "the hosts: GIMP, GEGL, ffmpeg and GStreamer" hosts
suite "the module against the command" module_against_command
suite "the web page in Chromium" web_page
suite "the npm package" npm_package
suite "the fuzzing" fuzzing

echo "$passed passed, ${#failed[@]} failed"
for name in "${failed[@]}"; do echo "failed: $name"; done
[ ${#failed[@]} -eq 0 ]
