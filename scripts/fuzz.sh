#!/usr/bin/env bash
# Builds the fuzz targets (each decoder, the PNG encoder against libspng's
# decoder, the JPEG parse in chunks against libjpeg's decode, TIFF's LZW
# against libtiff's, and the maps: --stops text and GIMP gradients) and runs
# each for a bounded time.
#   scripts/fuzz.sh [SECONDS]   (default 20 each; for a longer hunt give, say, 3600)
# New inputs that libFuzzer finds go to build/fuzz/corpus/FORMAT, never into
# the seed corpus under tests/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
bash scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$(nproc)"
status=0
# Leaks of the system's codec libraries are theirs (tests/lsan_suppressions.txt).
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan_suppressions.txt:print_suppressions=0
# A target for each codec the build has, and the PNG encoder's.
for target in build/fuzz/tests/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  format=${target##*/fuzz_}
  seeds=()
  [ -d "tests/fuzz/corpus/$format" ] && seeds=("tests/fuzz/corpus/$format")
  work=build/fuzz/corpus/$format
  mkdir -p "$work"
  echo "fuzzing fuzz_$format for ${seconds}s"
  # A crash stops the target with a non-zero status and leaves its input in
  # build/fuzz/crash-*.
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -artifact_prefix=build/fuzz/ "$work" "${seeds[@]}" >build/fuzz/$format.log 2>&1; then
    # The sanitizers' report (AddressSanitizer's ==N== lines, UndefinedBehavior-
    # Sanitizer's "runtime error"); the other targets still run.
    grep -E -A20 '^==[0-9]+==|runtime error' build/fuzz/$format.log | head -40 || true
    status=1
  fi
  grep -E '^#[0-9]+\s+DONE' build/fuzz/$format.log || tail -n 1 build/fuzz/$format.log
done
[ $status -eq 0 ] && echo "fuzzing found no crash"
exit $status
