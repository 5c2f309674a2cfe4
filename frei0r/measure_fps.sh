#!/usr/bin/env bash
# Frames per second of the frei0r effect through ffmpeg, for docs/hosts.md:
# testsrc2 frames turned into RGBA and thrown away, with the effect and
# without it (what ffmpeg costs alone), runs interleaved, the median of each.
# Usage: measure_fps.sh BUILD_DIR [RUNS]
set -euo pipefail
FREI0R_PATH=$(realpath "$1")/frei0r
export FREI0R_PATH
runs=${2:-5}
cd "$(mktemp -d)"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Microseconds ffmpeg takes over FRAMES frames of SIZE through FILTER.
microseconds() { # SIZE FRAMES FILTER
  local start
  start=$(date +%s%N)
  ffmpeg -v error -f lavfi -i "testsrc2=size=$1:rate=30" -frames:v "$2" -vf "$3" -f null -
  echo $((($(date +%s%N) - start) / 1000))
}
for size in 1920x1080 3840x2160; do
  frames=$([ $size = 1920x1080 ] && echo 300 || echo 100)
  : >with.txt
  : >without.txt
  for _ in $(seq "$runs"); do
    microseconds $size $frames "format=rgba,frei0r=filter_name=monocolor:filter_params=0xFFE0A0|0x201040" >>with.txt
    microseconds $size $frames "format=rgba" >>without.txt
  done
  with=$(median <with.txt)
  without=$(median <without.txt)
  awk -v size=$size -v n=$frames -v with=$with -v without=$without 'BEGIN {
    printf "%s: %.0f frames/s with the effect, %.0f without; the effect alone %.1f ms a frame\n",
      size, n * 1e6 / with, n * 1e6 / without, (with - without) / 1e3 / n }'
done
rm -r "$PWD"
