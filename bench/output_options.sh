#!/usr/bin/env bash
# Sizes and times of the output options on photographs made from the sample
# (24 and 200 Mpixel, as bench/compare_tools.sh makes them): PNG with a
# palette (--png-palette auto) against RGB (never), the row filters the
# palette PNG's bands chose, and each --tiff-compression, RGB and with
# --tiff-palette. Runs of the
# options compared are taken in turn and their medians printed, with the
# machine and the date, as a Markdown table.
#   bench/output_options.sh [RUNS]
# RUNS (default 5) at 24 Mpixel, LARGE_RUNS (default 3) at 200; SIZES
# (default "24 200") picks the photographs. MONOCOLOR names the command to
# time; without it the native preset's build is made and used.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
large_runs=${LARGE_RUNS:-3}
sizes=${SIZES-24 200}
if [ -z "${MONOCOLOR:-}" ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native --target monocolor >/dev/null
fi
monocolor=${MONOCOLOR:-$PWD/build/native/cli/monocolor}
colours=(--bright '#ffe0a0' --dark '#202050')

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sample enlarged with a fixed filter.
make_photo() {  # OUT WIDTH HEIGHT
  /usr/bin/python3 - "$@" <<'PY'
import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
out, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
Image.open("samples/blossom.png").convert("RGB").resize((w, h), Image.LANCZOS).save(
    out, compress_level=1)
PY
}

# Which filter each row of a PNG's image data has, counted.
row_filters() {  # PNG
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys, zlib, collections
data = open(sys.argv[1], "rb").read()
at, idat, width, height, bpp = 8, b"", 0, 0, 1
while at < len(data):
    n, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + n]
    if kind == b"IHDR":
        width, height, _, colour = struct.unpack(">IIBB", body[:10])
        bpp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    elif kind == b"IDAT":
        idat += body
    at += 12 + n
raw = zlib.decompress(idat)
line = width * bpp + 1
names = ["None", "Sub", "Up", "Average", "Paeth"]
counts = collections.Counter(names[raw[y * line]] for y in range(height))
print(", ".join(f"{k} {v}" for k, v in counts.most_common()))
PY
}

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Times each of the named option sets on INPUT, in turn, COUNT times.
# Options of a set are separated by commas.
compare() {  # LABEL INPUT EXT COUNT SET...
  local label=$1 input=$2 ext=$3 count=$4
  shift 4
  local sets=("$@") i run start end
  for ((run = 0; run < count; run++)); do
    for i in "${!sets[@]}"; do
      IFS=, read -r -a opts <<<"${sets[$i]}"
      start=$(date +%s.%N)
      "$monocolor" "${colours[@]}" "${opts[@]}" "$input" "$work/out$i.$ext"
      end=$(date +%s.%N)
      echo "$end - $start" | bc >>"$work/times$i"
    done
  done
  for i in "${!sets[@]}"; do
    printf '| %s | %s | %.2f | %d |\n' "$label" "${sets[$i]//,/ }" \
      "$(median <"$work/times$i")" "$(stat -c %s "$work/out$i.$ext")"
    rm -f "$work/times$i"
  done
}

mem_gib=$(awk '/^MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)
echo "$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | head -n 1), $(nproc) cores," \
  "$mem_gib GiB; $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "| photograph | options | seconds | output bytes |"
echo "|---|---|---:|---:|"
for size in $sizes; do
  case $size in
    24) width=6000 height=4000 count=$runs ;;
    200) width=17320 height=11547 count=$large_runs ;;
    *) echo "no photograph of $size Mpixel; SIZES takes 24 and 200" >&2; exit 2 ;;
  esac
  make_photo "$work/photo.png" $width $height
  compare "$size Mpx PNG" "$work/photo.png" png "$count" \
    "--png-palette,never" "--png-palette,auto" "--png-palette,auto,--png-compression,9"
  echo "| $size Mpx PNG | row filters of the palette PNG: $(row_filters "$work/out1.png") | | |"
  compare "$size Mpx PNG → TIFF" "$work/photo.png" tif "$count" \
    "--tiff-compression,none" "--tiff-compression,lzw" "--tiff-compression,deflate" \
    "--tiff-compression,zstd" "--tiff-compression,jpeg" \
    "--tiff-palette,--tiff-compression,none" "--tiff-palette,--tiff-compression,lzw" \
    "--tiff-palette,--tiff-compression,deflate" "--tiff-palette,--tiff-compression,zstd"
  rm -f "$work"/photo.png "$work"/out*
done
