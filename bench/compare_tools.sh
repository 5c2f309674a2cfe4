#!/usr/bin/env bash
# Times monocolor end to end against what users would otherwise run for the
# same job, on one large uncompressed BMP, and prints the ratios.
#   bench/compare_tools.sh [WIDTHxHEIGHT]   (default 8000x6000)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-8000x6000}
bash scripts/deps.sh
tools=(imagemagick libvips-tools python3-pil bc)
missing=()
for p in "${tools[@]}"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
cmake --preset native >/dev/null
cmake --build --preset native --target monocolor >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert samples/blossom.png -resize "$size!" -type TrueColor bmp3:"$work/big.bmp"
bright=FFE0A0 dark=201040

# libvips: the three weights, cast to 8 bits, then a 256-entry two-colour table.
echo "0.298912 0.586611 0.114478" | awk '{print "3 1"; print $1, $2, $3}' >"$work/weights.mat"
/usr/bin/python3 - "$work/lut.ppm" "$bright" "$dark" <<'PY'
import sys
b = bytes.fromhex(sys.argv[2]); d = bytes.fromhex(sys.argv[3])
row = bytes(((b[c] * y + d[c] * (255 - y)) // 255) for y in range(256) for c in range(3))
open(sys.argv[1], "wb").write(b"P6 256 1 255\n" + row)
PY

declare -A commands=(
  [monocolor]="./build/native/cli/monocolor --bright $bright --dark $dark $work/big.bmp $work/monocolor.bmp"
  [ImageMagick]="convert $work/big.bmp -grayscale Rec601Luma -set colorspace sRGB '+level-colors' '#$dark,#$bright' bmp3:$work/magick.bmp"
  [libvips]="vips recomb $work/big.bmp $work/y.v $work/weights.mat && vips cast $work/y.v $work/y8.v uchar && vips maplut $work/y8.v $work/vips.bmp $work/lut.ppm"
  [Pillow]="/usr/bin/python3 -c \"from PIL import Image, ImageOps; ImageOps.colorize(ImageOps.grayscale(Image.open('$work/big.bmp')), black='#$dark', white='#$bright').save('$work/pillow.bmp')\""
)
order=(monocolor ImageMagick libvips Pillow)

# The best of three runs of each, interleaved.
declare -A best
for round in 1 2 3; do
  for tool in "${order[@]}"; do
    start=$(date +%s.%N)
    bash -c "${commands[$tool]}" >/dev/null 2>&1 || { echo "$tool failed: ${commands[$tool]}" >&2; exit 1; }
    t=$(echo "$(date +%s.%N) - $start" | bc)
    if [ -z "${best[$tool]:-}" ] || [ "$(echo "$t < ${best[$tool]}" | bc)" -eq 1 ]; then best[$tool]=$t; fi
  done
done

echo "$size 24-bit BMP in, BMP out, best of 3 runs, $(nproc) cores"
printf '%-12s %10s %14s\n' tool seconds "x monocolor"
for tool in "${order[@]}"; do
  printf '%-12s %10.3f %14.1f\n' "$tool" "${best[$tool]}" "$(echo "${best[$tool]} / ${best[monocolor]}" | bc -l)"
done
