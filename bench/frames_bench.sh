#!/usr/bin/env bash
# Times the command on an animation: 60 frames of 640 x 400, a pan across the
# sample photograph, as a GIF of a palette a frame (made with Pillow), into
# GIF, APNG, lossless WebP, JPEG XL and numbered JPEGs (--frames). Runs
# interleaved; prints the machine, the date, and the median seconds and bytes
# of each.
#   bench/frames_bench.sh [RUNS]   (default 5; MONOCOLOR_BUILD_DIR, default build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${MONOCOLOR_BUILD_DIR:-build/native}
source bench/peers.sh
# Pillow makes the input GIF.
peers_install python3-pil
cmake --build "$build" --target monocolor >/dev/null
command=$PWD/$build/cli/monocolor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/in.gif" <<'PY'
import sys
from PIL import Image
photo = Image.open("samples/blossom.png").convert("RGB")
side = max(1280 / photo.width, 800 / photo.height)
photo = photo.resize((int(photo.width * side) + 1, int(photo.height * side) + 1))
frames = [photo.crop((i * 10, i * 6, i * 10 + 640, i * 6 + 400)) for i in range(60)]
frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=40, loop=0)
PY
echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | xargs)"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "input: 60 frames of 640 x 400, $(stat -c %s "$work/in.gif") bytes of GIF; $runs runs each"
outputs=(out.gif out.png out.webp out.jxl out.jpg)
declare -A times sizes
for ((r = 0; r < runs; ++r)); do
  for out in "${outputs[@]}"; do
    rm -rf "$work/o" && mkdir "$work/o"
    extra=()
    [ "$out" = out.webp ] && extra=(--lossless)
    [ "$out" = out.jpg ] && extra=(--frames)
    start=$(date +%s.%N)
    "$command" -q "${extra[@]}" --bright '#FFE0A0' --dark '#201040' "$work/in.gif" "$work/o/$out"
    end=$(date +%s.%N)
    times[$out]+="$(echo "$end - $start" | bc) "
    sizes[$out]=$(cat "$work"/o/* | wc -c)
  done
done
for out in "${outputs[@]}"; do
  median=$(echo "${times[$out]}" | tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%-9s median %.3f s, %s bytes written\n' "$out" "$median" "${sizes[$out]}"
done
