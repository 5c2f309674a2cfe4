#!/usr/bin/env bash
# Times the command on all threads against one on the pictures whose cost
# follows their frames or rows rather than their pixels: 40,000 frames of
# 16 x 16 as a GIF, a PNG of 1 x 12,000,000 pixels (streamed on two threads
# or more) and a TIFF of 8 x 40,864 in strips of 8 rows; and the peak memory
# of six GIFs of 10,000 frames under --memory 1G. Interleaved runs; prints
# the machine, the date, and the median seconds of each with its ratio.
#   bench/threads_bench.sh [RUNS]   (default 5; MONOCOLOR_BUILD_DIR, default build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${MONOCOLOR_BUILD_DIR:-build/native}
cmake --build "$build" --target monocolor >/dev/null
command=$PWD/$build/cli/monocolor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The inputs, written byte by byte (Python's standard library alone).
/usr/bin/python3 - "$work" <<'PY'
import struct, sys, zlib, os
out = sys.argv[1]

def lzw(indices, min_size=8):
    clear, end = 1 << min_size, (1 << min_size) + 1
    size = min_size + 1
    table = {bytes([i]): i for i in range(clear)}
    nxt = end + 1
    bits = 0; nbits = 0; data = bytearray()
    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits; nbits += size
        while nbits >= 8:
            data.append(bits & 255); bits >>= 8; nbits -= 8
    emit(clear)
    w = b""
    for i in indices:
        wc = w + bytes([i])
        if wc in table:
            w = wc; continue
        emit(table[w])
        if nxt < 4096:
            table[wc] = nxt; nxt += 1
            if nxt > (1 << size) and size < 12: size += 1
        else:
            emit(clear); size = min_size + 1
            table = {bytes([k]): k for k in range(clear)}; nxt = end + 1
        w = bytes([i])
    if w: emit(table[w])
    emit(end)
    if nbits: data.append(bits & 255)
    blocks = bytearray([min_size])
    for k in range(0, len(data), 255):
        chunk = data[k:k + 255]; blocks.append(len(chunk)); blocks += chunk
    blocks.append(0)
    return bytes(blocks)

def gif(path, frames, side):
    palette = bytearray()
    for i in range(256): palette += bytes([i, (i * 7) & 255, 255 - i])
    f = bytearray(b"GIF89a" + struct.pack("<HHBBB", side, side, 0xF7, 0, 0) + palette)
    f += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for n in range(frames):
        f += b"\x21\xF9\x04\x04" + struct.pack("<H", 4) + b"\x00\x00"
        f += b"\x2C" + struct.pack("<HHHHB", 0, 0, side, side, 0)
        f += lzw([((x >> 2) + (y >> 2) + n) & 255 for y in range(side) for x in range(side)])
    f += b"\x3B"
    open(path, "wb").write(f)

def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

def tall_png(path, height):
    raw = bytearray()
    for y in range(height): raw += bytes([0, (y >> 14) & 255, (y >> 16) & 255, (y >> 12) & 255])
    f = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, height, 8, 2, 0, 0, 0))
    f += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(f)

def thin_tiff(path, width, height, rows_per_strip):
    strips = (height + rows_per_strip - 1) // rows_per_strip
    row = width * 3
    pixels = bytearray()
    for y in range(height):
        for x in range(width): pixels += bytes([(x * 30 + y) & 255, (y >> 3) & 255, (x + (y >> 6)) & 255])
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, None), (259, 3, 1, 1),
               (262, 3, 1, 2), (273, 4, strips, None), (277, 3, 1, 3), (278, 4, 1, rows_per_strip),
               (279, 4, strips, None), (284, 3, 1, 1)]
    header = 8
    ifd_size = 2 + 12 * len(entries) + 4
    bps_at = header + ifd_size
    offsets_at = bps_at + 8
    counts_at = offsets_at + 4 * strips
    data_at = counts_at + 4 * strips
    offsets = []; counts = []
    for s in range(strips):
        rows = min(rows_per_strip, height - s * rows_per_strip)
        offsets.append(data_at + s * rows_per_strip * row); counts.append(rows * row)
    f = bytearray(b"II*\x00" + struct.pack("<I", header) + struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        if tag == 258: value = bps_at
        elif tag == 273: value = offsets_at
        elif tag == 279: value = counts_at
        if kind == 3 and count == 1: f += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else: f += struct.pack("<HHII", tag, kind, count, value)
    f += struct.pack("<I", 0)
    f += struct.pack("<HHHH", 8, 8, 8, 0)
    f += struct.pack("<%dI" % strips, *offsets) + struct.pack("<%dI" % strips, *counts)
    f += pixels
    open(path, "wb").write(f)

def small_frames_gif(path, frames, cw, ch, side, salt):
    palette = bytearray()
    for i in range(256): palette += bytes([i, (i * 7 + salt) & 255, 255 - i])
    f = bytearray(b"GIF89a" + struct.pack("<HHBBB", cw, ch, 0xF7, 0, 0) + palette)
    f += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for n in range(frames):
        x = (n * 7) % (cw - side); y = (n * 3) % (ch - side)
        f += b"\x21\xF9\x04\x04" + struct.pack("<H", 2) + b"\x00\x00"
        f += b"\x2C" + struct.pack("<HHHHB", x, y, side, side, 0)
        f += lzw([(n + salt) & 255] * (side * side))
    f += b"\x3B"
    open(path, "wb").write(f)

gif(os.path.join(out, "frames.gif"), 40000, 16)
tall_png(os.path.join(out, "tall.png"), 12000000)
thin_tiff(os.path.join(out, "thin.tif"), 8, 40864, 8)
for k in range(6):
    small_frames_gif(os.path.join(out, "many%d.gif" % k), 10000, 160, 120, 2, k)
PY
echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | xargs)"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "$runs runs each, interleaved"
inputs=(frames.gif tall.png thin.tif)
declare -A times
for ((r = 0; r < runs; ++r)); do
  for input in "${inputs[@]}"; do
    for threads in 1 "$(nproc)"; do
      start=$(date +%s.%N)
      "$command" -q -f --threads "$threads" "$work/$input" "$work/out-$threads.${input##*.}"
      end=$(date +%s.%N)
      times[$input-$threads]+="$(echo "$end - $start" | bc) "
    done
    cmp -s "$work/out-1.${input##*.}" "$work/out-$(nproc).${input##*.}" ||
      { echo "$input: all threads wrote other bytes than one" >&2; exit 1; }
  done
done
median() { echo "$1" | tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for input in "${inputs[@]}"; do
  one=$(median "${times[$input-1]}") all=$(median "${times[$input-$(nproc)]}")
  printf '%-10s 1 thread %.3f s, %s threads %.3f s (%.2f times one)\n' "$input" "$one" "$(nproc)" "$all" \
    "$(echo "$all / $one" | bc -l)"
done
mkdir "$work/o"
peak=$(/usr/bin/time -f %M "$command" -q -f --memory 1G -o "$work/o" "$work"/many?.gif 2>&1 >/dev/null | tail -1)
echo "six GIFs of 10,000 frames under --memory 1G: peak $((peak / 1024)) MiB"
