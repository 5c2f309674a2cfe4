#!/usr/bin/env bash
# Builds and runs every test: the native build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the 32-bit Windows module
# with its host under Wine, the library's tests built for 64-bit ARM under
# qemu-user, the Python package installed with pip, the filter inside GIMP,
# GEGL, ffmpeg and GStreamer, and a short run of each decoder fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
for preset in native sanitize win32 aarch64 wasm; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --parallel "$jobs"
  ctest --preset "$preset" --parallel "$jobs"
done

# The Python package, installed with pip, against the native command.
bash python/run_tests.sh
# Pictures made by heif-enc, ImageMagick and ffmpeg, through the command and back.
bash tests/interop/made_by_tools.sh build/native/cli/monocolor

# The filter inside GIMP, GEGL, ffmpeg and GStreamer against the command.
bash tests/hosts/run.sh build/native

# The module under its stand-in host must give what the command gives, for
# the sample and for every colour, at each precision of the host's x87 unit.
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

# The wasm preset above ran the filter's tests under Node.js; here its page in
# headless Chromium, served by scripts/web.sh: its download must be the
# command's output, pixel for pixel.
/usr/bin/python3 tests/web/page_test.py build/native/cli/monocolor

bash scripts/fuzz.sh 20

echo "8 passed, 0 failed: the presets' test suites, the Python package, pictures other tools made, the hosts (GIMP, GEGL, ffmpeg, GStreamer), the module against the command, the web page in Chromium, and the fuzzing"
