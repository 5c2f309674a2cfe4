#!/usr/bin/env bash
# Times monocolor end to end against what users would otherwise run for the
# same job, for JPEG, PNG, BMP and TIFF in and out, on photographs made from
# the sample (24 and 200 Mpixel), and on a batch of four 96 Mpixel JPEGs, and
# prints a Markdown table: the median wall time and peak memory of the runs,
# each peer's ratio to monocolor (the median of the ratios of runs taken in
# turn, so that a drift in the machine's speed moves both alike) and the
# output's size.
#   bench/compare_tools.sh [--quick] [RUNS]
# RUNS (default 5) counts the runs at 24 Mpixel, after one warm-up run;
# LARGE_RUNS (default 3) those at 200 Mpixel and of the batch, with no
# warm-up: a run there is long and its input is already in the page cache.
# SIZES (default "24 200", in Mpixel; empty for none) picks the photographs, BATCH=0 skips
# the batch; --quick is SIZES=24 BATCH=0. MONOCOLOR names the command to
# time; without it the native preset's build is made and used.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
if [ "${1:-}" = --quick ]; then
  quick=1
  shift
fi
runs=${1:-5}
large_runs=${LARGE_RUNS:-3}
sizes=${SIZES-24 200}
batch=${BATCH:-1}
[ $quick -eq 0 ] || { sizes=24; batch=0; }

source bench/peers.sh
# The peers, and GNU time for their peak memory.
peers_install imagemagick libvips-dev python3-pil time
if [ -z "${MONOCOLOR:-}" ]; then
  bash scripts/deps.sh
  cmake --preset native >/dev/null
  cmake --build --preset native --target monocolor >/dev/null
fi
monocolor=${MONOCOLOR:-$PWD/build/native/cli/monocolor}
# Debian's ImageMagick itself, not whatever else PATH calls convert.
convert=/usr/bin/convert mogrify=/usr/bin/mogrify

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
peers_ready "$work"

bright=FFE0A0 dark=201040
cat >"$work/pillow.py" <<'PY'
# pillow.py BRIGHT DARK TARGET SOURCE...: into the file TARGET, or with
# several sources into the directory TARGET under their own names.
import os, sys
from PIL import Image, ImageOps
Image.MAX_IMAGE_PIXELS = None  # a 200 Mpixel photograph is no decompression bomb here
bright, dark, target, *sources = sys.argv[1:]
options = {".jpg": {"quality": 92, "optimize": True}, ".png": {"compress_level": 6},
           ".tif": {"compression": "tiff_lzw"}}
for source in sources:
    out = ImageOps.colorize(ImageOps.grayscale(Image.open(source)), black="#" + dark,
                            white="#" + bright)
    path = os.path.join(target, os.path.basename(source)) if os.path.isdir(target) else target
    out.save(path, **options.get(path[-4:], {}))
PY

# The photograph: the sample enlarged with a fixed filter, written as each
# tool's users meet it (ImageMagick's PNG, JPEG at quality 92, 24-bit BMP,
# TIFF in LZW with the horizontal predictor).
make_photo() {  # NAME WIDTH HEIGHT
  "$convert" samples/blossom.png +repage -filter Lanczos -resize "$2x$3!" -type TrueColor \
    "$work/$1.png"
  "$convert" "$work/$1.png" -quality 92 "$work/$1.jpg"
  "$convert" "$work/$1.png" -type TrueColor bmp3:"$work/$1.bmp"
  "$convert" "$work/$1.png" -type TrueColor -compress LZW -define tiff:predictor=2 "$work/$1.tif"
}

magick_two_tone=(-grayscale Rec601Luma -set colorspace sRGB +level-colors "#$dark,#$bright"
  -type TrueColor)
# Sets cmd to a peer's command for one job, with the output options monocolor
# uses: JPEG quality 92, 4:2:0, optimised Huffman tables; PNG at zlib level 6;
# TIFF in LZW with the horizontal predictor (Pillow cannot ask for the
# predictor). The batch job (ext "batch") writes into the directory out.
command_for() {  # TOOL EXT IN... OUT
  local tool=$1 ext=$2
  shift 2
  local in=("${@:1:$#-1}") out=${!#}
  case $tool:$ext in
    monocolor:batch)
      cmd=("$monocolor" -q --subsampling 420 --bright "$bright" --dark "$dark" -o "$out" "${in[@]}") ;;
    monocolor:*)
      cmd=("$monocolor" -q -f --subsampling 420 --bright "$bright" --dark "$dark" "${in[0]}" "$out") ;;
    ImageMagick:batch)
      cmd=("$mogrify" -path "$out" "${magick_two_tone[@]}" -quality 92 -sampling-factor 2x2 "${in[@]}") ;;
    ImageMagick:jpg)
      cmd=("$convert" "${in[0]}" "${magick_two_tone[@]}" -quality 92 -sampling-factor 2x2 "$out") ;;
    ImageMagick:png)
      cmd=("$convert" "${in[0]}" "${magick_two_tone[@]}" -define png:compression-level=6 "$out") ;;
    ImageMagick:bmp) cmd=("$convert" "${in[0]}" "${magick_two_tone[@]}" "bmp3:$out") ;;
    ImageMagick:tif)
      cmd=("$convert" "${in[0]}" "${magick_two_tone[@]}" -compress LZW -define tiff:predictor=2 "$out") ;;
    libvips:batch)  # one process a file, one after another, as a shell loop runs them
      cmd=(sh -c 'out=$1 vips=$2; shift 2; for f; do
          "$vips" "$f" "$out/${f##*/}[Q=92,subsample_mode=on,optimize_coding]" '"$bright $dark"' || exit
        done' sh "$out" "$work/vips_two_tone" "${in[@]}") ;;
    libvips:jpg) cmd=("$work/vips_two_tone" "${in[0]}" "${out}[Q=92,subsample_mode=on,optimize_coding]" "$bright" "$dark") ;;
    libvips:png) cmd=("$work/vips_two_tone" "${in[0]}" "${out}[compression=6]" "$bright" "$dark") ;;
    libvips:bmp) cmd=("$work/vips_two_tone" "${in[0]}" "$out" "$bright" "$dark") ;;
    libvips:tif)
      cmd=("$work/vips_two_tone" "${in[0]}" "${out}[compression=lzw,predictor=horizontal]" "$bright" "$dark") ;;
    Pillow:*) cmd=(/usr/bin/python3 "$work/pillow.py" "$bright" "$dark" "$out" "${in[@]}") ;;
    # The floor for BMP: the bytes copied and flushed to disk, as monocolor
    # flushes its output.
    "cp + sync":bmp) cmd=(sh -c 'cp "$1" "$2" && sync "$2"' sh "${in[0]}" "$out") ;;
  esac
}

order=(monocolor ImageMagick libvips Pillow)
# Runs each tool in turn (and for BMP a plain copy), round after round, and appends a row per tool to
# the table: median seconds and peak MiB (the largest single process, GNU
# time's maximum resident set), each with the median of its ratios to
# monocolor's in the same round, and the output's bytes.
measure() {  # LABEL EXT WARMUP RUNS IN...
  local label=$1 ext=$2 warmup=$3 count=$4
  shift 4
  local tool round start out tools=("${order[@]}")
  [ "$ext" != bmp ] || tools+=("cp + sync")
  declare -A seconds=() mib=() bytes=()
  for ((round = 1 - warmup; round <= count; ++round)); do
    for tool in "${tools[@]}"; do
      if [ "$ext" = batch ]; then
        out=$work/out-$tool
        rm -rf "$out"
        mkdir "$out"
      else
        out=$work/$tool.$ext
        rm -f "$out"
      fi
      command_for "$tool" "$ext" "$@" "$out"
      start=$EPOCHREALTIME
      /usr/bin/time -f %M -o "$work/rss" "${cmd[@]}" >/dev/null 2>"$work/err" || {
        echo "$tool failed on $label: ${cmd[*]}" >&2
        cat "$work/err" >&2
        exit 1
      }
      [ "$round" -ge 1 ] || continue
      seconds[$tool]+="$(/usr/bin/python3 -c "print($EPOCHREALTIME - $start)") "
      mib[$tool]+="$(($(tail -n 1 "$work/rss") / 1024)) "
      bytes[$tool]=$(find "$out" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
    done
  done
  local first=1
  for tool in "${tools[@]}"; do
    /usr/bin/python3 - "$([ $first -eq 1 ] && echo "$label")" "$tool" "${seconds[$tool]}" \
      "${seconds[monocolor]}" "${mib[$tool]}" "${mib[monocolor]}" "${bytes[$tool]}" <<'PY'
import statistics as s, sys
label, tool, t, t0, m, m0, size = sys.argv[1:]
t, t0, m, m0 = ([float(v) for v in x.split()] for x in (t, t0, m, m0))
ratio = lambda a, b: s.median(x / y for x, y in zip(a, b))
cells = [label, tool, f"{s.median(t):.2f}", f"{ratio(t, t0):.1f}", f"{s.median(m):.0f}",
         f"{ratio(m, m0):.1f}", f"{int(size):,}".replace(",", " ")]
print("| " + " | ".join(cells) + " |" if label else "| | " + " | ".join(cells[1:]) + " |")
PY
    first=0
  done
}

mem_gib=$(awk '/^MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)
echo "$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | head -n 1), $(nproc) cores," \
  "$mem_gib GiB; $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "ImageMagick $($convert -version | sed -n 's/^Version: ImageMagick \([^ ]*\).*/\1/p')," \
  "libvips $(pkg-config --modversion vips), Pillow $(/usr/bin/python3 -c 'import PIL; print(PIL.__version__)')"
echo
echo "| job | tool | seconds | x monocolor | peak MiB | x monocolor | output bytes |"
echo "|---|---|---:|---:|---:|---:|---:|"
for size in $sizes; do
  case $size in
    24) width=6000 height=4000 warmup=1 count=$runs ;;
    200) width=17320 height=11547 warmup=0 count=$large_runs ;;
    *) echo "no photograph of $size Mpixel; SIZES takes 24 and 200" >&2; exit 2 ;;
  esac
  make_photo "photo$size" $width $height
  for ext in jpg png bmp tif; do
    name=$(echo "$ext" | tr a-z A-Z | sed 's/JPG/JPEG/; s/TIF/TIFF/')
    measure "$size Mpx $name → $name" $ext $warmup "$count" "$work/photo$size.$ext"
  done
  rm -f "$work/photo$size".*
  for tool in "${order[@]}"; do rm -f "$work/$tool".*; done
done
if [ "$batch" -ne 0 ]; then
  # Four different 96 Mpixel JPEGs: the photograph as it is, mirrored both
  # ways and turned half round.
  "$convert" samples/blossom.png +repage -filter Lanczos -resize '12000x8000!' -type TrueColor \
    -quality 92 "$work/batch-1.jpg"
  "$convert" "$work/batch-1.jpg" -flop -quality 92 "$work/batch-2.jpg"
  "$convert" "$work/batch-1.jpg" -flip -quality 92 "$work/batch-3.jpg"
  "$convert" "$work/batch-1.jpg" -rotate 180 -quality 92 "$work/batch-4.jpg"
  measure "4 x 96 Mpx JPEG → DIR" batch 0 "$large_runs" "$work"/batch-{1,2,3,4}.jpg
fi
