#!/usr/bin/env bash
# Times monocolor end to end against what users would otherwise run for the
# same job (ImageMagick, libvips, Pillow), on grainy photographs made from
# the sample: JPEG, PNG (written with a palette, as monocolor writes a
# two-tone picture, and as RGB), BMP, TIFF, 16-bit PNG and GIF in and out at
# 24 Mpixel, optionally at 200 Mpixel and on a batch of four 96 Mpixel JPEGs,
# each on all the machine's threads and pinned to two cores (two threads
# each), and prints a Markdown table for each, the machine's load above it:
# the median wall time and peak memory of the runs, each peer's ratio to
# monocolor (the median of the ratios of runs taken in turn, so that a drift
# in the machine's speed moves both alike) and the output's size.
#   bench/compare_tools.sh [--quick|--large] [RUNS]
# RUNS (default 5) counts the runs at 24 Mpixel, after one warm-up run;
# LARGE_RUNS (default 3) those at 200 Mpixel and of the batch, with no
# warm-up: a run there is long and its input is already in the page cache.
# SIZES (default "24"; --large is "24 200" with the batch, in Mpixel) picks
# the photographs, BATCH=1 adds the batch, MODES (default "all two") the
# threads; --quick is the JPEG, PNG and BMP jobs alone at 24 Mpixel. JOBS
# names the jobs (default "jpg png png-rgb bmp tif png16 gif"). MONOCOLOR
# names the command to time; without it the native preset's build is made
# and used.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs_default="jpg png png-rgb bmp tif png16 gif"
sizes=${SIZES-24}
batch=${BATCH:-0}
case "${1:-}" in
  --quick) jobs_default="jpg png bmp"; shift ;;
  --large) sizes="24 200"; batch=1; shift ;;
esac
runs=${1:-5}
large_runs=${LARGE_RUNS:-3}
jobs=${JOBS:-$jobs_default}
modes=${MODES:-all two}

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
# PALETTE=1 writes a palette of 256 colours, as monocolor writes a two-tone
# PNG.
palette = os.environ.get("PALETTE") == "1"
for source in sources:
    out = ImageOps.colorize(ImageOps.grayscale(Image.open(source).convert("RGB")),
                            black="#" + dark, white="#" + bright)
    if palette:
        out = out.quantize(256)
    path = os.path.join(target, os.path.basename(source)) if os.path.isdir(target) else target
    out.save(path, **options.get(path[-4:], {}))
PY

# The photograph: the sample enlarged with a fixed filter, given a camera's
# grain (Gaussian noise, the same every run), written as each tool's users
# meet it (ImageMagick's PNG, JPEG at quality 92 without restart markers,
# 24-bit BMP, TIFF in LZW with the horizontal predictor, 16-bit PNG, GIF of
# 256 colours).
make_photo() {  # NAME WIDTH HEIGHT
  "$convert" samples/blossom.png +repage -filter Lanczos -resize "$2x$3!" -seed 1 \
    -attenuate 0.5 +noise Gaussian -type TrueColor "$work/$1.png"
  "$convert" "$work/$1.png" -quality 92 "$work/$1.jpg"
  "$convert" "$work/$1.png" -type TrueColor bmp3:"$work/$1.bmp"
  "$convert" "$work/$1.png" -type TrueColor -compress LZW -define tiff:predictor=2 "$work/$1.tif"
  # PNG48 keeps 16 bits, which ImageMagick would otherwise drop where 8 hold
  # the same values.
  "$convert" "$work/$1.png" -depth 16 "PNG48:$work/$1-16.png"
  "$convert" "$work/$1.png" -colors 256 "$work/$1.gif"
}
# A job's input and output: its file of the photograph and the output's
# extension.
input_of() {  # JOB NAME
  case $1 in
    png-rgb) echo "$work/$2.png" ;;
    png16) echo "$work/$2-16.png" ;;
    *) echo "$work/$2.$1" ;;
  esac
}
ext_of() { case $1 in png-rgb | png16) echo png ;; *) echo "$1" ;; esac; }

magick_two_tone=(-grayscale Rec601Luma -set colorspace sRGB +level-colors "#$dark,#$bright"
  -type TrueColor)
# Sets cmd to a tool's command for one job, with the output options
# monocolor uses: JPEG quality 92, 4:2:0, optimised Huffman tables; PNG at
# zlib level 6, with a palette of the picture's colours (png) or RGB
# (png-rgb, png16: 16 bits a channel); TIFF in LZW with the horizontal
# predictor (Pillow cannot ask for the predictor); GIF of the picture's
# colours. The batch job writes into the directory out. Pinned (mode two),
# each tool runs on two cores with two threads.
command_for() {  # MODE TOOL JOB IN... OUT
  local mode=$1 tool=$2 job=$3
  shift 3
  local in=("${@:1:$#-1}") out=${!#} threads=()
  [ "$mode" = all ] || threads=(--threads 2)
  case $tool:$job in
    monocolor:batch)
      cmd=("$monocolor" "${threads[@]}" -q --subsampling 420 --bright "$bright" --dark "$dark" -o "$out" "${in[@]}") ;;
    monocolor:png-rgb)
      cmd=("$monocolor" "${threads[@]}" -q -f --png-palette never --bright "$bright" --dark "$dark" "${in[0]}" "$out") ;;
    monocolor:*)
      cmd=("$monocolor" "${threads[@]}" -q -f --subsampling 420 --bright "$bright" --dark "$dark" "${in[0]}" "$out") ;;
    ImageMagick:batch)
      cmd=("$mogrify" -path "$out" "${magick_two_tone[@]}" -quality 92 -sampling-factor 2x2 "${in[@]}") ;;
    ImageMagick:jpg)
      cmd=("$convert" "${in[0]}" "${magick_two_tone[@]}" -quality 92 -sampling-factor 2x2 "$out") ;;
    ImageMagick:png)
      cmd=("$convert" "${in[0]}" "${magick_two_tone[@]}" -define png:compression-level=6 "PNG8:$out") ;;
    ImageMagick:png-rgb)
      cmd=("$convert" "${in[0]}" "${magick_two_tone[@]}" -define png:compression-level=6 "$out") ;;
    ImageMagick:png16)
      cmd=("$convert" "${in[0]}" "${magick_two_tone[@]}" -depth 16 -define png:compression-level=6 "PNG48:$out") ;;
    ImageMagick:bmp) cmd=("$convert" "${in[0]}" "${magick_two_tone[@]}" "bmp3:$out") ;;
    ImageMagick:tif)
      cmd=("$convert" "${in[0]}" "${magick_two_tone[@]}" -compress LZW -define tiff:predictor=2 "$out") ;;
    ImageMagick:gif) cmd=("$convert" "${in[0]}" "${magick_two_tone[@]}" "$out") ;;
    libvips:batch)  # one process a file, one after another, as a shell loop runs them
      cmd=(sh -c 'out=$1 vips=$2; shift 2; for f; do
          "$vips" "$f" "$out/${f##*/}[Q=92,subsample_mode=on,optimize_coding]" '"$bright $dark"' || exit
        done' sh "$out" "$work/vips_two_tone" "${in[@]}") ;;
    libvips:jpg) cmd=("$work/vips_two_tone" "${in[0]}" "${out}[Q=92,subsample_mode=on,optimize_coding]" "$bright" "$dark") ;;
    libvips:png) cmd=("$work/vips_two_tone" "${in[0]}" "${out}[compression=6,palette]" "$bright" "$dark") ;;
    libvips:png-rgb) cmd=("$work/vips_two_tone" "${in[0]}" "${out}[compression=6]" "$bright" "$dark") ;;
    libvips:bmp) cmd=("$work/vips_two_tone" "${in[0]}" "$out" "$bright" "$dark") ;;
    libvips:tif)
      cmd=("$work/vips_two_tone" "${in[0]}" "${out}[compression=lzw,predictor=horizontal]" "$bright" "$dark") ;;
    libvips:gif) cmd=("$work/vips_two_tone" "${in[0]}" "$out" "$bright" "$dark") ;;
    Pillow:png) cmd=(env PALETTE=1 /usr/bin/python3 "$work/pillow.py" "$bright" "$dark" "$out" "${in[@]}") ;;
    Pillow:*) cmd=(/usr/bin/python3 "$work/pillow.py" "$bright" "$dark" "$out" "${in[@]}") ;;
    # The floor for BMP: the bytes copied and flushed to disk, as monocolor
    # flushes its output.
    "cp + sync":bmp) cmd=(sh -c 'cp "$1" "$2" && sync "$2"' sh "${in[0]}" "$out") ;;
  esac
  if [ "$mode" != all ]; then
    cmd=(env VIPS_CONCURRENCY=2 MAGICK_THREAD_LIMIT=2 OMP_NUM_THREADS=2 taskset -c 0,1 "${cmd[@]}")
  fi
}

order=(monocolor ImageMagick libvips Pillow)
# Runs each tool in turn (and for BMP a plain copy), round after round, and appends a row per tool to
# the table: median seconds and peak MiB (the largest single process, GNU
# time's maximum resident set), each with the median of its ratios to
# monocolor's in the same round, and the output's bytes.
measure() {  # MODE LABEL JOB WARMUP RUNS IN...
  local mode=$1 label=$2 job=$3 warmup=$4 count=$5
  shift 5
  local tool round start out tools=("${order[@]}") ext
  ext=$(ext_of "$job")
  [ "$job" != bmp ] || tools+=("cp + sync")
  # Pillow holds 16-bit RGB in no mode of its own, and libvips' program
  # casts to 8 bits: 16-bit output is monocolor's and ImageMagick's.
  [ "$job" != png16 ] || tools=(monocolor ImageMagick)
  declare -A seconds=() mib=() bytes=()
  for ((round = 1 - warmup; round <= count; ++round)); do
    for tool in "${tools[@]}"; do
      if [ "$job" = batch ]; then
        out=$work/out-$tool
        rm -rf "$out"
        mkdir "$out"
      else
        out=$work/$tool.$ext
        rm -f "$out"
      fi
      command_for "$mode" "$tool" "$job" "$@" "$out"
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
table_head() {  # MODE
  echo
  if [ "$1" = all ]; then echo "All threads."; else echo "Pinned to two cores, two threads each."; fi
  echo "Load before: $(uptime | sed 's/.*load average/load average/')"
  echo
  echo "| job | tool | seconds | x monocolor | peak MiB | x monocolor | output bytes |"
  echo "|---|---|---:|---:|---:|---:|---:|"
}
label_of() {  # JOB
  case $1 in
    jpg) echo "JPEG → JPEG" ;;
    png) echo "PNG → PNG, palette" ;;
    png-rgb) echo "PNG → PNG, RGB" ;;
    png16) echo "16-bit PNG → PNG" ;;
    *) echo "$(echo "$1" | tr a-z A-Z | sed 's/TIF/TIFF/') → $(echo "$1" | tr a-z A-Z | sed 's/TIF/TIFF/')" ;;
  esac
}
for size in $sizes; do
  case $size in
    24) width=6000 height=4000 warmup=1 count=$runs ;;
    200) width=17320 height=11547 warmup=0 count=$large_runs ;;
    *) echo "no photograph of $size Mpixel; SIZES takes 24 and 200" >&2; exit 2 ;;
  esac
  make_photo "photo$size" $width $height
  for mode in $modes; do
    table_head "$mode"
    for job in $jobs; do
      measure "$mode" "$size Mpx $(label_of "$job")" "$job" $warmup "$count" \
        "$(input_of "$job" "photo$size")"
    done
  done
  rm -f "$work/photo$size".* "$work/photo$size"-16.png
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
  for mode in $modes; do
    table_head "$mode"
    measure "$mode" "4 x 96 Mpx JPEG → DIR" batch 0 "$large_runs" "$work"/batch-{1,2,3,4}.jpg
  done
fi
