#!/usr/bin/env bash
# The command's peak memory on a large grainy photograph against libvips',
# the peer that streams too: PNG, TIFF, BMP, JPEG and 16-bit PNG, each
# recoloured into its own format, and prints a Markdown table of the median
# peak resident set (GNU time's maximum) and wall time of the runs, taken in
# turn.
#   bench/streaming_memory.sh [RUNS]
# RUNS (default 3) counts the runs of each job and tool. WIDTH and HEIGHT
# (default 17320 x 11547, 200 Mpixel) size the photograph; MONOCOLOR names
# the command to measure, else the native preset's build is made and used.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
width=${WIDTH:-17320} height=${HEIGHT:-11547}

source bench/peers.sh
peers_install libvips-dev libvips-tools time
cmake --preset native >/dev/null
targets=(photo_bmp)
[ -n "${MONOCOLOR:-}" ] || targets+=(monocolor)
cmake --build --preset native --target "${targets[@]}" >/dev/null
monocolor=${MONOCOLOR:-$PWD/build/native/cli/monocolor}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
peers_ready "$work"

# The photograph (bench/photo.h: grain over gradients, which no codec
# squeezes much), written by libvips as its users meet it: PNG at zlib
# level 6, TIFF in LZW with the horizontal predictor, JPEG at quality 92,
# 16-bit PNG.
build/native/bench/photo_bmp "$width" "$height" "$work/photo.bmp"
vips copy "$work/photo.bmp" "$work/photo.v"
vips copy "$work/photo.v" "$work/photo.png[compression=6]"
vips copy "$work/photo.v" "$work/photo.tif[compression=lzw,predictor=horizontal]"
vips copy "$work/photo.v" "$work/photo.jpg[Q=92]"
vips colourspace "$work/photo.v" "$work/photo16.png[compression=6]" rgb16
rm "$work/photo.v"

bright=FFE0A0 dark=201040
# Sets cmd to a tool's command for a job, with the same output options.
command_for() {  # TOOL INPUT EXT
  local in=$work/$2 out=$work/out.$3
  case $1:$3 in
    monocolor:*) cmd=("$monocolor" -q --bright "#$bright" --dark "#$dark" "$in" "$out") ;;
    libvips:png) cmd=("$work/vips_two_tone" "$in" "${out}[compression=6]" "$bright" "$dark") ;;
    libvips:tif)
      cmd=("$work/vips_two_tone" "$in" "${out}[compression=lzw,predictor=horizontal]" "$bright"
        "$dark") ;;
    libvips:jpg) cmd=("$work/vips_two_tone" "$in" "${out}[Q=92,optimize_coding]" "$bright" "$dark") ;;
    libvips:bmp) cmd=("$work/vips_two_tone" "$in" "$out" "$bright" "$dark") ;;
  esac
}

echo "| job | input bytes | monocolor peak MiB | libvips peak MiB | monocolor s | libvips s |"
echo "|---|---:|---:|---:|---:|---:|"
for job in "PNG:photo.png:png" "TIFF:photo.tif:tif" "BMP:photo.bmp:bmp" "JPEG:photo.jpg:jpg" \
  "16-bit PNG:photo16.png:png"; do
  IFS=: read -r label input ext <<<"$job"
  : >"$work/monocolor.txt"
  : >"$work/libvips.txt"
  for ((run = 0; run < runs; ++run)); do
    for tool in monocolor libvips; do
      command_for "$tool" "$input" "$ext"
      rm -f "$work/out.$ext"
      /usr/bin/time -f "%M %e" -o "$work/rss" "${cmd[@]}" >/dev/null 2>"$work/err" || {
        echo "$tool failed on $label: $(cat "$work/err")" >&2
        exit 1
      }
      cat "$work/rss" >>"$work/$tool.txt"
    done
  done
  python3 - "$label" "$(stat -c %s "$work/$input")" "$work/monocolor.txt" "$work/libvips.txt" <<'PY'
import statistics, sys
label, size, *files = sys.argv[1:]
runs = [[tuple(map(float, line.split())) for line in open(f)] for f in files]
mib = [statistics.median(r[0] for r in t) / 1024 for t in runs]
sec = [statistics.median(r[1] for r in t) for t in runs]
print(f"| {label} | {int(size):,} | {mib[0]:.0f} | {mib[1]:.0f} | {sec[0]:.2f} | {sec[1]:.2f} |"
      .replace(",", " "))
PY
done
echo
echo "$(nproc) cores, $(free -g | awk '/^Mem/ {print $2}') GiB, $(date -u '+%d %B %Y %H:%M UTC'), load:$(uptime | sed 's/.*load average://'), libvips $(pkg-config --modversion vips)"
