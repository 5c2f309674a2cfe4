#!/usr/bin/env bash
# Times the JPEG encoder on photographs made from the sample (24 and 200
# Mpixel, enlarged smooth as compare_tools.sh makes them, and with grain
# added, which leaves far more to code; quality 92, 4:2:0, optimised
# tables): in bands on one thread and
# on every core, against one libjpeg pass over the whole picture as the
# encoder was before (optimize_coding, which holds every coefficient), each
# run a process of its own, taken in turn, with the median seconds, the
# encoder's peak memory beyond the decoded picture (VmHWM, reset before the
# encode, less the resident size then) and the file's size. Then the whole
# JPEG -> JPEG job: monocolor against libvips in one process (as
# compare_tools.sh runs it), in turn, with the median ratio.
#   bench/jpeg_bench.sh [RUNS]   (default 5 at 24 Mpixel, LARGE_RUNS 3 at 200)
#   SIZES="24 200" picks the photographs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
large_runs=${LARGE_RUNS:-3}
sizes=${SIZES-24 200}
bash scripts/deps.sh
source bench/peers.sh
# ImageMagick makes the photographs, libvips is the peer.
peers_install imagemagick libvips-dev
cmake --preset native >/dev/null
cmake --build --preset native --target monocolor jpeg_bench >/dev/null
monocolor=$PWD/build/native/cli/monocolor
convert=/usr/bin/convert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
peers_ready "$work"
bench=$PWD/build/native/bench/jpeg_bench
cores=$(nproc)

mem_gib=$(awk '/^MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)
echo "$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | head -n 1), $cores cores," \
  "$mem_gib GiB; $(date -u '+%Y-%m-%d %H:%M UTC'); libvips $(pkg-config --modversion vips)"
echo
for photo_kind in smooth grainy; do
for size in $sizes; do
  case $size in
    24) width=6000 height=4000 count=$runs ;;
    200) width=17320 height=11547 count=$large_runs ;;
    *) echo "no photograph of $size Mpixel; SIZES takes 24 and 200" >&2; exit 2 ;;
  esac
  photo=$work/photo$size.jpg
  grain=()
  [ $photo_kind = smooth ] || grain=(-attenuate 0.4 +noise Gaussian)
  "$convert" samples/blossom.png +repage -filter Lanczos -resize "${width}x${height}!" \
    "${grain[@]}" -type TrueColor -quality 92 "$photo"
  modes=("libjpeg 1" "bands 1" "bands $cores")
  declare -A seconds=() mib=() bytes=()
  for ((round = 1; round <= count; ++round)); do
    for mode in "${modes[@]}"; do
      read -r s b m < <($bench "$photo" $mode)
      seconds[$mode]+="$s "
      mib[$mode]+="$m "
      bytes[$mode]=$b
    done
  done
  echo "$size Mpixel $photo_kind photograph ($width x $height), $(stat -c %s "$photo") bytes," \
    "median of $count:"
  for mode in "${modes[@]}"; do
    /usr/bin/python3 - "$mode" "${seconds[$mode]}" "${seconds[libjpeg 1]}" "${mib[$mode]}" \
      "${bytes[$mode]}" "${bytes[libjpeg 1]}" <<'PY'
import statistics as s, sys
mode, t, t0, m, b, b0 = sys.argv[1:]
t, t0, m = ([float(v) for v in x.split()] for x in (t, t0, m))
name = {"libjpeg": "one libjpeg pass", "bands": "bands"}[mode.split()[0]]
threads = mode.split()[1]
speed = s.median(y / x for x, y in zip(t, t0))
print(f"  {name:16} {threads:>3} threads  {s.median(t):7.3f} s  x{speed:5.2f}"
      f"  peak +{s.median(m):6.0f} MiB  {int(b):>11,} bytes ({int(b) - int(b0):+,})")
PY
  done
  unset seconds mib bytes
  # The whole job, in turn.
  declare -a mine=() theirs=()
  for ((round = 1; round <= count; ++round)); do
    start=$EPOCHREALTIME
    "$monocolor" -q -f --subsampling 420 --bright FFE0A0 --dark 201040 "$photo" "$work/out.jpg"
    mine+=("$(/usr/bin/python3 -c "print($EPOCHREALTIME - $start)")")
    start=$EPOCHREALTIME
    "$work/vips_two_tone" "$photo" "$work/vips.jpg[Q=92,subsample_mode=on,optimize_coding]" \
      FFE0A0 201040
    theirs+=("$(/usr/bin/python3 -c "print($EPOCHREALTIME - $start)")")
  done
  /usr/bin/python3 - "${mine[*]}" "${theirs[*]}" <<'PY'
import statistics as s, sys
a, b = ([float(v) for v in x.split()] for x in sys.argv[1:])
print(f"  JPEG -> JPEG job: monocolor {s.median(a):.3f} s, libvips {s.median(b):.3f} s,"
      f" libvips / monocolor x{s.median(y / x for x, y in zip(a, b)):.2f}")
PY
  unset mine theirs
  # The encoder's file, with its restarts, decoded as DecodeJpeg does (into a
  # raster it zeroes first) and in bands (into rows it does not).
  modes=("decode 1" "banddecode 2" "banddecode $cores")
  declare -A seconds=() alone=()
  for ((round = 1; round <= count; ++round)); do
    for mode in "${modes[@]}"; do
      read -r s b m a < <($bench "$work/out.jpg" $mode)
      seconds[$mode]+="$s "
      alone[$mode]+="$a "
    done
  done
  for mode in "${modes[@]}"; do
    /usr/bin/python3 - "$mode" "${seconds[$mode]}" "${seconds[decode 1]}" "${alone[$mode]}" <<'PY'
import statistics as s, sys
mode, t, t0, a = sys.argv[1:]
t, t0, a = ([float(v) for v in x.split()] for x in (t, t0, a))
name = {"decode": "DecodeJpeg", "banddecode": "decode in bands"}[mode.split()[0]]
extra = f" ({s.median(a):.3f} s past allocating the rows)" if max(a) > 0 else ""
print(f"  {name:16} {mode.split()[1]:>3} threads  {s.median(t):7.3f} s"
      f"  x{s.median(y / x for x, y in zip(t, t0)):5.2f}{extra}")
PY
  done
  unset seconds alone
  rm -f "$photo"
done
done
