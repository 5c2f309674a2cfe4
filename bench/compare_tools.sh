#!/usr/bin/env bash
# Times monocolor end to end against what users would otherwise run for the
# same job, for JPEG, PNG and BMP in and out, on one 6000 x 4000 photograph
# made from the sample, and prints a table: the best of several runs in
# seconds, the ratio to monocolor and the output's size.
#   bench/compare_tools.sh [RUNS]   (default 5, after one warm-up run)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
bash scripts/deps.sh
# The peers, and hyperfine to time them; for this script only.
tools=(imagemagick libvips-dev hyperfine python3-pil)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
cmake --preset native >/dev/null
cmake --build --preset native --target monocolor >/dev/null
monocolor=$PWD/build/native/cli/monocolor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# libvips in one process, as its users write it.
cc -O2 -o "$work/vips_two_tone" bench/vips_two_tone.c $(pkg-config --cflags --libs vips)

# The photograph: the sample enlarged with a fixed filter, written as each
# tool's users meet it (ImageMagick's PNG, JPEG at quality 92, 24-bit BMP).
convert samples/blossom.png +repage -filter Lanczos -resize '6000x4000!' -type TrueColor \
  "$work/photo.png"
convert "$work/photo.png" -quality 92 "$work/photo.jpg"
convert "$work/photo.png" -type TrueColor bmp3:"$work/photo.bmp"

bright=FFE0A0 dark=201040
cat >"$work/pillow.py" <<'PY'
import sys
from PIL import Image, ImageOps
source, target, bright, dark = sys.argv[1:5]
out = ImageOps.colorize(ImageOps.grayscale(Image.open(source)), black="#" + dark,
                        white="#" + bright)
options = {".jpg": {"quality": 92, "optimize": True}, ".png": {"compress_level": 6}}
out.save(target, **options.get(target[-4:], {}))
PY

# Each peer with the output options monocolor uses: JPEG quality 92, 4:2:0,
# optimised Huffman tables; PNG at zlib level 6.
command_for() {  # tool ext
  local in=$work/photo.$2 out=$work/$1.$2
  case $1:$2 in
    monocolor:*) echo "$monocolor --bright $bright --dark $dark $in $out" ;;
    ImageMagick:jpg)
      echo "convert $in -grayscale Rec601Luma -set colorspace sRGB +level-colors '#$dark,#$bright'" \
        "-type TrueColor -quality 92 -sampling-factor 2x2 $out" ;;
    ImageMagick:png)
      echo "convert $in -grayscale Rec601Luma -set colorspace sRGB +level-colors '#$dark,#$bright'" \
        "-type TrueColor -define png:compression-level=6 $out" ;;
    ImageMagick:bmp)
      echo "convert $in -grayscale Rec601Luma -set colorspace sRGB +level-colors '#$dark,#$bright'" \
        "-type TrueColor bmp3:$out" ;;
    libvips:jpg) echo "$work/vips_two_tone $in $out[Q=92,subsample_mode=on,optimize_coding] $bright $dark" ;;
    libvips:png) echo "$work/vips_two_tone $in $out[compression=6] $bright $dark" ;;
    libvips:bmp) echo "$work/vips_two_tone $in $out $bright $dark" ;;
    Pillow:*) echo "/usr/bin/python3 $work/pillow.py $in $out $bright $dark" ;;
  esac
}

order=(monocolor ImageMagick libvips Pillow)
echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; 6000 x 4000 photograph;" \
  "best of $runs runs"
printf '%-16s %-12s %9s %12s %12s\n' job tool seconds "x monocolor" bytes
for ext in jpg png bmp; do
  declare -A best=()
  for tool in "${order[@]}"; do
    hyperfine -N -w 1 -r "$runs" --export-json "$work/time.json" "$(command_for $tool $ext)" \
      >/dev/null 2>"$work/hyperfine.err" || {
      echo "$tool failed on .$ext: $(command_for $tool $ext)" >&2
      cat "$work/hyperfine.err" >&2
      exit 1
    }
    best[$tool]=$(/usr/bin/python3 -c \
      'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["min"])' "$work/time.json")
  done
  name=$(echo "$ext" | tr a-z A-Z | sed 's/JPG/JPEG/')
  for tool in "${order[@]}"; do
    printf '%-16s %-12s %9.2f %12.1f %12d\n' "$name -> $name" "$tool" "${best[$tool]}" \
      "$(/usr/bin/python3 -c "print(${best[$tool]} / ${best[monocolor]})")" \
      "$(stat -c %s "$work/$tool.$ext")"
  done
  unset best
done
