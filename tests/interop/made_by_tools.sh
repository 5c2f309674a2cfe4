#!/usr/bin/env bash
# Pictures made by the tools people use go through the command: HEIC and AVIF
# from libheif's heif-enc, an animated GIF, 16-bit PNG and TIFF and a TIFF of
# pages from ImageMagick, an animated PNG from ffmpeg. The command's outputs
# are read back by those tools; each check prints what it proved, and the
# first that fails names its file and ends the run.
# Usage: made_by_tools.sh PATH/TO/monocolor
set -euo pipefail

[ $# -eq 1 ] || {
  echo "usage: $0 PATH/TO/monocolor" >&2
  exit 2
}
monocolor=$(realpath "$1")
samples=$(realpath "$(dirname "$0")/../../samples")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { # FILE CHECK
  echo "made_by_tools.sh: $1: $2" >&2
  exit 1
}
proved() { echo "made_by_tools.sh: $*"; }

# A tool's failure, as a check's: the file it worked on and what it said.
run() { # FILE COMMAND...
  local file=$1
  shift
  "$@" >"$work/run.log" 2>&1 || fail "$file" "$1 failed: $(tail -n 3 "$work/run.log")"
}

# The command with the test's colours; what it says (warnings) in OUTPUT.log.
recolour() { # INPUT OUTPUT [OPTION...]
  local in=$1 out=$2
  shift 2
  "$monocolor" --threads 4 --bright FFE0A0 --dark 201040 "$@" "$in" "$out" 2>"$out.log" ||
    fail "$in" "monocolor could not write $out: $(cat "$out.log")"
}

want() { # FILE CHECK WANTED GOT
  [ "$3" = "$4" ] || fail "$1" "$2: wanted '$3', got '$4'"
}

size() { identify -format '%w x %h' "$1[0]" 2>&1; }
bits() { identify -format '%z' "$1[0]" 2>&1; }

# Pixels (channels and alpha) that differ, as ImageMagick counts them.
differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
# The largest difference of a channel, in levels of 255 (ImageMagick counts
# 65535); what compare says instead when it cannot compare them.
largest_difference() {
  compare -metric PAE "$1" "$2" null: 2>&1 |
    awk '$1 + 0 == $1 { v = $1 / 257; print (v == int(v)) ? v : int(v) + 1; next } { print }' || true
}
# The root mean square difference, as a fraction of the full scale.
rmse() { compare -metric RMSE "$1" "$2" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true; }
below() { awk -v v="$1" -v limit="$2" 'BEGIN { exit !(v + 0 == v && v < limit) }'; }

# ---- HEIC and AVIF made by heif-enc ----------------------------------------
# Both sides decode through the same libheif, into RGB by the same
# conversion, and the recolouring goes pixel by pixel: the command's reading
# of a file must give exactly what heif-convert's decode of it gives, so the
# tolerance there is none. Written lossy, the round trip is held to 2% RMSE
# (x265 and libaom at the default --quality 92 give under 1% on the
# photograph), enough to show a swapped channel, plane or matrix; lossless it
# must be exact.
heif_made_by_heif_enc() { # KIND HEIF-ENC-OPTION...
  local kind=$1
  shift
  local made=blossom.$kind alpha=alpha.$kind
  run "$made" heif-enc "$@" -q 80 -o "$made" "$samples/blossom.png"
  run "$alpha" heif-enc "$@" -q 80 -o "$alpha" "$samples/alpha.png"

  recolour "$made" "read-$kind.png"
  recolour "$made" "read-$kind.jpg"
  run "$made" heif-convert "$made" "decoded-$kind.png"
  recolour "decoded-$kind.png" "via-decoded-$kind.png"
  want "$made" "read into PNG" "500 x 500" "$(size "read-$kind.png")"
  want "$made" "read into JPEG" "500 x 500" "$(size "read-$kind.jpg")"
  want "$made" "read as heif-convert decodes it" 0 "$(differing "read-$kind.png" "via-decoded-$kind.png")"
  local error
  error=$(rmse "read-$kind.png" "read-$kind.jpg")
  below "$error" 0.02 || fail "$made" "its JPEG output is $error RMSE from its PNG output"
  proved "$made from heif-enc: read into PNG and JPEG at 500 x 500, the PNG exactly heif-convert's decode recoloured"

  recolour "$alpha" "read-alpha-$kind.png"
  run "$alpha" heif-convert "$alpha" "decoded-alpha-$kind.png"
  recolour "decoded-alpha-$kind.png" "via-decoded-alpha-$kind.png"
  want "$alpha" "alpha read" True "$(identify -format '%A' "read-alpha-$kind.png")"
  want "$alpha" "read with alpha as heif-convert decodes it" 0 \
    "$(differing "read-alpha-$kind.png" "via-decoded-alpha-$kind.png")"
  proved "$alpha from heif-enc: its alpha read, exactly heif-convert's decode recoloured"
}

heif_written_for_libheif() { # KIND MAIN-BRAND
  local kind=$1 brand=$2
  local out=out.$kind lossless=lossless.$kind alpha=out-alpha.$kind
  recolour "$samples/blossom.png" two-tone.png
  recolour "$samples/blossom.png" "$out"
  recolour "$samples/blossom.png" "$lossless" --lossless
  recolour "$samples/alpha.png" "$alpha"
  for file in "$out" "$lossless" "$alpha"; do
    run "$file" heif-info "$file"
    cp run.log "$file.info"
    grep -q "main brand: $brand" "$file.info" || fail "$file" "heif-info finds no main brand $brand"
    grep -q 'image: 500x500 .*primary' "$file.info" || fail "$file" "heif-info finds no primary picture of 500x500"
    run "$file" heif-convert "$file" "back-$file.png"
    want "$file" "heif-convert's decode" "500 x 500" "$(size "back-$file.png")"
  done
  local error
  error=$(rmse two-tone.png "back-$out.png")
  below "$error" 0.02 || fail "$out" "heif-convert's decode is $error RMSE from the PNG written"
  want "$lossless" "heif-convert's decode of the lossless file" 0 "$(differing two-tone.png "back-$lossless.png")"
  want "$alpha" "alpha in heif-info" yes "$(sed -n 's/^ *alpha channel: \([a-z]*\).*/\1/p' "$alpha.info")"
  want "$alpha" "alpha in heif-convert's decode" True "$(identify -format '%A' "back-$alpha.png")"
  proved "$out, $lossless, $alpha: read by heif-info ($brand) and heif-convert at 500 x 500, RMSE $error lossy, exact lossless, alpha kept"

  # White and black, the default, make a grey picture, one plane with the
  # grey form of the profile. heif-convert 1.15 decodes every file as RGB,
  # which its PNG writer refuses with a grey profile (heif-enc's own grey
  # files alike), so it decodes this one into JPEG.
  local grey=grey.$kind
  "$monocolor" --threads 4 "$samples/blossom.png" "$grey" 2>"$grey.log" ||
    fail "$samples/blossom.png" "monocolor could not write $grey: $(cat "$grey.log")"
  run "$grey" heif-info "$grey"
  grep -q 'image: 500x500 .*primary' run.log || fail "$grey" "heif-info finds no primary picture of 500x500"
  run "$grey" heif-convert "$grey" "back-$grey.jpg"
  want "$grey" "heif-convert's decode" "500 x 500" "$(size "back-$grey.jpg")"
  proved "$grey (grey, the default colours): read by heif-info and heif-convert at 500 x 500"
}

heif_made_by_heif_enc heic
heif_made_by_heif_enc avif -A
heif_written_for_libheif heic heic
heif_written_for_libheif avif avif

# heif-enc makes a 10-bit HEIC of a 16-bit PNG, as phones make them (an
# AVIF of one aborts in Debian 12's libaom). heif-convert decodes it into
# 16 bits, which the command makes 8 by their high bytes; reading the file
# itself, it has libheif make the 8 bits, so a level's difference is allowed
# (none is measured).
run deep.png convert "$samples/blossom.png" -depth 16 png48:deep.png
run deep.heic heif-enc -q 80 -o deep.heic deep.png
run deep.heic heif-info deep.heic
recolour deep.heic read-deep.png
run deep.heic heif-convert deep.heic decoded-deep.png
want deep.heic "heif-convert's decode" 16 "$(bits decoded-deep.png)"
recolour decoded-deep.png via-decoded-deep.png --depth 8
want deep.heic "read into PNG" 8 "$(bits read-deep.png)"
grep -q '10-bit channels written as 8-bit' read-deep.png.log || fail deep.heic "no warning of its 10 bits made 8"
difference=$(largest_difference read-deep.png via-decoded-deep.png)
[ "$difference" -le 1 ] 2>/dev/null || fail deep.heic "read $difference levels from heif-convert's decode"
proved "deep.heic (10 bits) from heif-enc: read as 8 bits with a warning, at most $difference of 255 levels from heif-convert's decode"

# ---- Animations: GIF from ImageMagick, APNG from ffmpeg ---------------------
# Three frames of a picture, as a GIF and an APNG of the same name. The
# third changes a rectangle of the second, so that the GIF as ImageMagick
# optimises it, and the APNG, hold that rectangle alone at its offset: the
# readers must compose it on the canvas. Those of samples/alpha.png make a
# GIF with a transparent index, and an APNG whose last frame is blended over
# the one before.
animation() { # PICTURE GIF LOOP
  local picture=$1 gif=$2 loop=$3 name=${2%.gif}
  run "$gif" convert "$picture" -resize '160x120!' +repage "$name-1.png"
  run "$gif" convert "$name-1.png" -flop "$name-2.png"
  run "$gif" convert "$name-2.png" -fill '#3060c0' -draw 'rectangle 40,30 100,80' "$name-3.png"
  run "$gif" convert -delay 50 "$name-1.png" -delay 20 "$name-2.png" "$name-3.png" -loop "$loop" \
    -layers Optimize "$gif"
  # Debian 12's ImageMagick 6 writes APNG only through ffmpeg, so ffmpeg
  # makes it, from the GIF. Its muxer gives the last frame the delay before
  # it, so the frame with a delay of its own is the first.
  run "$name.png" ffmpeg -v error -i "$gif" -fps_mode passthrough -enc_time_base 1/100 \
    -plays "$loop" -f apng "$name.png"
}
animation "$samples/blossom.png" anim.gif 0
animation "$samples/blossom.png" twice.gif 2
animation "$samples/alpha.png" clear.gif 0
want anim.gif "its third frame" "61 x 51" "$(identify -format '%w x %h' 'anim.gif[2]')"

# The canvas, each frame's delay in milliseconds, and the loop count as the
# file holds it, as ImageMagick, webpmux and Pillow read them.
timing() { # FILE
  case $1 in
  *.gif)
    echo "$(size "$1"): $(identify -format '%T ' "$1" | awk '{ for (i = 1; i <= NF; i++) printf "%s%d", (i > 1 ? " " : ""), $i * 10 }') ms, loop $(identify -verbose "$1[0]" | sed -n 's/^ *Iterations: //p')"
    ;;
  *.webp)
    webpmux -info "$1" | awk '
      /^Canvas size:/ { size = $3 " x " $5 }
      /Loop Count/ { loop = $NF }
      /^ *[0-9]+:/ { delays = delays (delays == "" ? "" : " ") $7 }
      END { printf "%s: %s ms, loop %s\n", size, delays, loop }'
    ;;
  *.png)
    /usr/bin/python3 - "$1" <<'EOF'
import sys
from PIL import Image
with Image.open(sys.argv[1]) as im:
    delays = []
    for i in range(im.n_frames):
        im.seek(i)
        delays.append("%g" % im.info["duration"])
    print("%d x %d: %s ms, loop %s" % (*im.size, " ".join(delays), im.info.get("loop")))
EOF
    ;;
  esac
}

# Each frame of an animation as a picture of its own, whole on the canvas:
# ImageMagick's for GIF and WebP, ffmpeg's for APNG (every frame once, not
# repeated to a frame rate of its own); there must be three.
frames_of() { # FILE PREFIX
  case $1 in
  *.png) run "$1" ffmpeg -v error -i "$1" -fps_mode passthrough -start_number 0 "$2-%d.png" ;;
  *) run "$1" convert "$1" -coalesce +adjoin "$2-%d.png" ;;
  esac
  want "$1" "frames decoded" "$2-0.png $2-1.png $2-2.png" "$(echo "$2"-*.png)"
}

# The reference: each frame as the tool that made the animation decodes it,
# recoloured on its own, as recoloured-NAME-EXTENSION-INDEX.png.
reference() { # ANIMATION
  local name=${1/./-}
  [ -e "recoloured-$name-0.png" ] && return
  frames_of "$1" "made-$name"
  for i in 0 1 2; do
    recolour "made-$name-$i.png" "recoloured-$name-$i.png"
  done
}

three_frames="160 x 120: 500 200 200 ms"
# Frames at full strength have at most 256 colours, so GIF, APNG and lossless
# WebP hold them exactly: there each frame as its reader composes it must be
# the reference's.
# input      output             options     pixels  what the output's reader tells
animations=(
  "anim.gif  out.gif            -           exact   $three_frames, loop 0"
  "anim.gif  out.webp           --lossless  exact   $three_frames, loop 0"
  "anim.png  out.png            -           exact   $three_frames, loop 0"
  "anim.gif  out-from-gif.png   -           exact   $three_frames, loop 0"
  "twice.gif out-twice.gif      -           exact   $three_frames, loop 2"
  # ImageMagick's -loop 2 is two showings, the loop extension's one repeat
  # after the first; WebP's loop count is the showings.
  "twice.gif out-twice.webp     -           -       $three_frames, loop 2"
  "twice.gif out-twice-gif.png  -           exact   $three_frames, loop 2"
  "twice.png out-twice.png      -           exact   $three_frames, loop 2"
  "clear.gif out-clear.gif      -           exact   $three_frames, loop 0"
  "clear.gif out-clear.webp     --lossless  exact   $three_frames, loop 0"
  "clear.png out-clear.png      -           exact   $three_frames, loop 0"
)
for line in "${animations[@]}"; do
  read -r in out options pixels expected <<<"$line"
  [ "$options" = - ] && options=
  # shellcheck disable=SC2086 # no option or one
  recolour "$in" "$out" $options
  want "$out" "frames, delays and loop count" "$expected" "$(timing "$out")"
  if [ "$pixels" = exact ]; then
    reference "$in"
    frames_of "$out" "written-${out/./-}"
    for i in 0 1 2; do
      want "$out" "frame $((i + 1)) as $in's maker decodes it, recoloured" 0 \
        "$(differing "written-${out/./-}-$i.png" "recoloured-${in/./-}-$i.png")"
    done
    expected="$expected, every frame's pixels exact"
  fi
  proved "$in -> $out: $expected"
done

# Into a format of one frame, --frames writes a file a frame, numbered.
for in in anim.gif anim.png; do
  reference "$in"
  recolour "$in" "one-${in#*.}.jpg" --frames
  recolour "$in" "one-${in#*.}.bmp" --frames
  want "$in" "--frames into JPEG" "one-${in#*.}-001.jpg one-${in#*.}-002.jpg one-${in#*.}-003.jpg" \
    "$(echo one-"${in#*.}"-*.jpg)"
  for i in 1 2 3; do
    want "one-${in#*.}-00$i.jpg" "its size" "160 x 120" "$(size "one-${in#*.}-00$i.jpg")"
    want "one-${in#*.}-00$i.bmp" "frame $i as $in's maker decodes it, recoloured" 0 \
      "$(differing "one-${in#*.}-00$i.bmp" "recoloured-${in/./-}-$((i - 1)).png")"
  done
  proved "$in --frames: one-${in#*.}-001.jpg to -003.jpg at 160 x 120, and into BMP every frame's pixels exact"
done

# ---- 16 bits a channel, from ImageMagick -------------------------------------
# The 16-bit output made 8-bit by ImageMagick (rounded) must be within a
# level of the command's own 8-bit output (the 16-bit form's luminance,
# blend and truncation, then rounding): more would be bytes swapped or a
# channel dropped.
run tiff16.tif convert "$samples/blossom.png" -depth 16 tiff16.tif
run deep-alpha.png convert "$samples/alpha.png" -depth 16 png64:deep-alpha.png
run tiff16-alpha.tif convert "$samples/alpha.png" -depth 16 tiff16-alpha.tif
for in in deep.png tiff16.tif deep-alpha.png tiff16-alpha.tif; do
  want "$in" "made as" 16 "$(bits "$in")"
  alpha=$(identify -format '%A' "$in")
  recolour "$in" "$in-8.png" --depth 8
  want "$in-8.png" "its depth" 8 "$(bits "$in-8.png")"
  ! grep -q 'written as 8-bit' "$in-8.png.log" || fail "$in" "--depth 8 still warns: $(cat "$in-8.png.log")"
  for out in png tif; do
    recolour "$in" "$in-16.$out"
    want "$in-16.$out" "its depth" 16 "$(bits "$in-16.$out")"
    want "$in-16.$out" "alpha as its input's" "$alpha" "$(identify -format '%A' "$in-16.$out")"
    ! grep -q 'written as 8-bit' "$in-16.$out.log" || fail "$in" "16 bits into $out warn: $(cat "$in-16.$out.log")"
    run "$in-16.$out" convert "$in-16.$out" -depth 8 "$in-16.$out-8.png"
    difference=$(largest_difference "$in-16.$out-8.png" "$in-8.png")
    [ "$difference" -le 1 ] 2>/dev/null || fail "$in-16.$out" "its high bytes are $difference levels from the 8-bit output"
  done
  recolour "$in" "$in.jpg"
  want "$in.jpg" "its depth" 8 "$(bits "$in.jpg")"
  grep -q '16-bit channels written as 8-bit' "$in.jpg.log" || fail "$in" "no warning of 16 bits into JPEG"
  [ "$alpha" = True ] && alpha=", alpha kept" || alpha=""
  proved "$in (16 bits) from ImageMagick: 16 bits kept into PNG and TIFF (within a level of the 8-bit output$alpha), 8 into JPEG with a warning, --depth 8 without one"
done

# ---- A TIFF of pages from ImageMagick ---------------------------------------
# Three pages of different sizes and kinds: every page comes out, in order,
# each of its own size, and each one's pixels are those of that page
# recoloured alone.
run page1.png convert "$samples/blossom.png" -resize 200x200 +repage page1.png
run page2.png convert "$samples/alpha.png" -resize 120x90! +repage page2.png
run page3.png convert "$samples/blossom.png" -resize 64x48! -colorspace Gray +repage page3.png
run pages.tif convert page1.png page2.png page3.png pages.tif
want pages.tif "made with" 3 "$(identify pages.tif | wc -l)"
recolour pages.tif pages-out.tif
want pages-out.tif "its pages" "200 x 200 120 x 90 64 x 48" \
  "$(identify -format '%w x %h ' pages-out.tif | sed 's/ $//')"
for page in 1 2 3; do
  run "page$page.tif" convert "pages.tif[$((page - 1))]" "page$page.tif"
  recolour "page$page.tif" "page$page-out.png"
  run "pages-out-$page.png" convert "pages-out.tif[$((page - 1))]" "pages-out-$page.png"
  want "pages-out.tif" "page $page's differing pixels" 0 \
    "$(differing "pages-out-$page.png" "page$page-out.png")"
done
recolour pages.tif pages-out.png
grep -q 'only the first of 3 pages is written' pages-out.png.log ||
  fail pages.tif "no warning of the pages a PNG leaves out: $(cat pages-out.png.log)"
proved "pages.tif (3 pages) from ImageMagick: every page kept in TIFF, each as recoloured alone; into PNG the first, with a warning"

# ---- Sizes in metadata that no longer hold ----------------------------------
# The sample's EXIF (signed longs) and ImageMagick's text chunks say
# 4282 x 2844, the size of the camera's picture; XMP added by exiftool says
# the same. Every output says the size of its own pixels, also after --fit.
run stale.png cp "$samples/blossom.png" stale.png
run stale.png exiftool -q -overwrite_original -XMP-exif:ExifImageWidth=4282 \
  -XMP-exif:ExifImageHeight=2844 -XMP-tiff:ImageWidth=4282 -XMP-tiff:ImageHeight=2844 stale.png
sizes() { # FILE: every size exiftool finds in its metadata (EXIF's and XMP's), as "tag=value"
  exiftool -a -s -G1 -n -ExifImageWidth -ExifImageHeight -XMP-tiff:ImageWidth \
    -XMP-tiff:ImageHeight -PNG:ExifPixelXDimension -PNG:ExifPixelYDimension "$1" |
    awk '{ print $2 "=" $4 }' | sort | tr '\n' ' '
}
want stale.png "its stale sizes" 8 "$(sizes stale.png | grep -o '=[0-9]*' | grep -c '=4282\|=2844')"
for out in stale-out.png stale-out.jpg stale-out.webp stale-out.jxl stale-out.heic; do
  recolour stale.png "$out"
  found=$(sizes "$out")
  [ -n "$found" ] || fail "$out" "no sizes in its metadata"
  for entry in $found; do
    case $entry in
      *Width=500 | *Height=500 | *XDimension=500 | *YDimension=500) ;;
      *) fail "$out" "a size in its metadata is not the picture's 500 x 500: $entry" ;;
    esac
  done
done
recolour stale.png fit-out.jpg --fit 200x100
want fit-out.jpg "its EXIF size after --fit" "ExifImageHeight=100 ExifImageWidth=100 " \
  "$(exiftool -a -s -n -ExifImageWidth -ExifImageHeight fit-out.jpg | awk '{ print $1 "=" $3 }' | sort -u | tr '\n' ' ')"
proved "stale.png: the sizes its EXIF, XMP and text chunks stated are the pixels' in PNG, JPEG, WebP, JPEG XL and HEIC, after --fit too"

echo "made_by_tools.sh: every picture made by heif-enc, ImageMagick and ffmpeg went through"
