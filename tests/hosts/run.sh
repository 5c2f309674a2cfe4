#!/usr/bin/env bash
# The filter inside its hosts gives the command's pixels: the GIMP plug-in in
# batch mode (two colours, three stops, a rectangle selection, 16-bit, float,
# grey, alpha, Adobe RGB) and through its dialog under Xvfb, the GEGL
# operation through the gegl command, and the frei0r
# effect through ffmpeg (a picture 500 wide and every frame of a short video)
# and through GStreamer. A stops string that does not parse is a clear error
# in each, never a crash. A host that is not installed is skipped, said.
# Usage: run.sh BUILD_DIR (build/native)
set -euo pipefail

[ $# -eq 1 ] || {
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
}
build=$(realpath "$1")
root=$(realpath "$(dirname "$0")/../..")
monocolor=$build/cli/monocolor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
passed=0 skipped=0

fail() { # WHAT PROBLEM
  echo "hosts: $1: $2" >&2
  exit 1
}
proved() {
  echo "hosts: $*"
  passed=$((passed + 1))
}
skip() {
  echo "hosts: skipped: $*"
  skipped=$((skipped + 1))
}

# A tool's failure, as a check's: what it said.
run() { # WHAT COMMAND...
  local what=$1
  shift
  "$@" >"$work/run.log" 2>&1 || fail "$what" "$1 failed: $(tail -n 5 "$work/run.log")"
}

# Equal pixels, whatever the files' depths and colour types (ImageMagick
# reads 8-bit samples as v x 257 at its 16 bits, as the filter widens them).
same() { # EXPECTED ACTUAL WHAT
  local differ
  differ=$(compare -metric AE "$1" "$2" null: 2>&1) || true
  [ "$differ" = 0 ] || fail "$3" "$2 differs from $1 in $differ pixels"
}

stops='0:#201040,96:#b03060,255:#ffe0a0'
bad='0:#201040,9x:#b03060'
says="'9x:#b03060' is not POSITION:COLOUR with a position from 0 to 255"

# Pictures: 500 wide (not a multiple of 16 pixels), 16-bit, grey, with alpha.
run pictures ffmpeg -v error -f lavfi -i testsrc2=size=500x300 -frames:v 1 in.png
run pictures ffmpeg -v error -f lavfi -i testsrc2=size=200x120 -frames:v 1 -pix_fmt rgb48be in16.png
run pictures convert in.png -colorspace Gray -depth 8 grey.png
# ImageMagick writes gAMA and cHRM, which GEGL takes for a space of the
# file's own: the numbers must still be the file's.
run pictures convert in.png \( +clone -fx 'i/w' \) -alpha off -compose CopyOpacity -composite \
  PNG32:alpha.png
# Adobe RGB numbers, which the hosts recolour as they are, colours as typed.
run pictures convert in.png -profile /usr/share/color/icc/ghostscript/a98.icc a98.png
run command "$monocolor" -q --bright FFE0A0 --dark 201040 in.png two.png
run command "$monocolor" -q --stops "$stops" --strength 70 in.png stops.png
run command "$monocolor" -q --stops "$stops" in16.png stops16.png
run command "$monocolor" -q --bright '#c8c8c8' --dark '#282828' grey.png grey-two.png
run command "$monocolor" -q --bright FFE0A0 --dark 201040 alpha.png alpha-two.png
run command "$monocolor" -q --colour-space image --bright FFE0A0 --dark 201040 a98.png a98-two.png
# Inside a rectangle the command's pixels, outside the original's.
run command convert in.png \( two.png -crop 200x100+100+50 \) -geometry +100+50 -composite \
  selected.png

# GIMP: the plug-in from the build tree, through the gimprc of the GIMP
# folder the build made beside it; GIMP's own plug-ins (the PNG loader) too.
plugin=$build/gimp/plug-ins/monocolor/monocolor
if ! command -v gimp-console-2.10 >/dev/null; then
  skip "GIMP: gimp-console-2.10 is not installed (apt-get install gimp)"
elif [ ! -x "$plugin" ]; then
  skip "GIMP: the plug-in was not built (libgimp2.0-dev is not installed)"
else
  gimp() { # SCRIPT: runs it on the image loaded from $in, saves it to $out
    GIMP2_DIRECTORY=$build/gimp/profile timeout 300 gimp-console-2.10 -i -d -f -b "(let* ((image (car
      (gimp-file-load RUN-NONINTERACTIVE \"$in\" \"$in\"))) (drawable (car
      (gimp-image-get-active-drawable image)))) $1 (gimp-file-save RUN-NONINTERACTIVE image
      drawable \"$out\" \"$out\"))" -b '(gimp-quit 0)' >gimp.log 2>&1 || true
  }
  call="plug-in-monocolor RUN-NONINTERACTIVE image drawable"
  cases=(
    # input  output           expected       script
    "in.png  gimp-two.png     two.png        ($call '(255 224 160) '(32 16 64) \"\" 100)"
    "in.png  gimp-stops.png   stops.png      ($call '(0 0 0) '(0 0 0) \"$stops\" 70)"
    "in.png  gimp-rect.png    selected.png   (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 100 50 200 100) ($call '(255 224 160) '(32 16 64) \"\" 100)"
    "in16.png gimp-16.png     stops16.png    ($call '(0 0 0) '(0 0 0) \"$stops\" 100)"
    "in16.png gimp-float.png  stops16.png    (gimp-image-convert-precision image PRECISION-FLOAT-GAMMA) ($call '(0 0 0) '(0 0 0) \"$stops\" 100) (gimp-image-convert-precision image PRECISION-U16-GAMMA)"
    "grey.png gimp-grey.png   grey-two.png   ($call '(200 200 200) '(40 40 40) \"\" 100)"
    "alpha.png gimp-alpha.png alpha-two.png  ($call '(255 224 160) '(32 16 64) \"\" 100)"
    "a98.png  gimp-a98.png    a98-two.png    ($call '(255 224 160) '(32 16 64) \"\" 100)"
  )
  for c in "${cases[@]}"; do
    read -r in out expected script <<<"$c"
    gimp "$script"
    [ -f "$out" ] || fail "GIMP $out" "not written: $(grep -i error gimp.log | head -n 3)"
    same "$expected" "$out" "GIMP $out"
  done
  [ "$(identify -format %z gimp-16.png)" = 16 ] || fail "GIMP gimp-16.png" "not 16 bits a channel"
  proved "GIMP: plug-in-monocolor gives the command's pixels with two colours, with three stops" \
    "at 70%, inside a rectangle selection only, at 16 bits (kept) and in float, grey, alpha" \
    "and Adobe RGB"
  in=in.png out=gimp-bad.png gimp "($call '(0 0 0) '(0 0 0) \"$bad\" 100)"
  grep -q "Calling error for procedure 'plug-in-monocolor'" gimp.log &&
    grep -qF "stops: $says" gimp.log ||
    fail "GIMP" "a stops string that does not parse is not a calling error: $(cat gimp.log)"
  [ ! -f gimp-bad.png ] || fail "GIMP" "the script went on after a bad stops string"
  in=in.png out=gimp-bad.png gimp "($call '(0 0 0) '(0 0 0) \"\" 120)"
  grep -qF "strength: 120 is not a percentage from 0 to 100" gimp.log ||
    fail "GIMP" "a strength of 120 is not a calling error: $(cat gimp.log)"
  proved "GIMP: a stops string that does not parse, and a strength above 100, are calling" \
    "errors that say why"

  # The dialog, under Xvfb: it opens with the last values (set here as the
  # plug-in keeps them), Return in its stops field is OK, and what OK writes
  # is the command's; RUN-WITH-LAST-VALS then applies what OK kept.
  if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
    skip "GIMP's dialog: xvfb-run or xdotool is not installed (apt-get install xvfb xdotool)"
  else
    last=$(/usr/bin/python3 "$root/gimp/last_values.py" FFFFFF 000000 "$stops" 70)
    cat >dialog.sh <<DIALOG
GIMP2_DIRECTORY=$build/gimp/profile timeout 300 gimp-2.10 -n -d -f -s -b '
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "in.png" "in.png")))
         (drawable (car (gimp-image-get-active-drawable image)))
         (again (car (gimp-file-load RUN-NONINTERACTIVE "in.png" "in.png")))
         (layer (car (gimp-image-get-active-drawable again))))
    $last
    (plug-in-monocolor RUN-INTERACTIVE image drawable (list 9 9 9) (list 9 9 9) "" 1)
    (gimp-file-save RUN-NONINTERACTIVE image drawable "gimp-dialog.png" "gimp-dialog.png")
    (plug-in-monocolor RUN-WITH-LAST-VALS again layer (list 9 9 9) (list 9 9 9) "" 1)
    (gimp-file-save RUN-NONINTERACTIVE again layer "gimp-last.png" "gimp-last.png"))' \
  -b '(gimp-quit 0)' >gimp-dialog.log 2>&1 &
gimp=\$!
window=\$(timeout 120 xdotool search --sync --name '^Two-Tone \(monocolor\)\$' | head -n 1)
[ -n "\$window" ] && xdotool windowfocus --sync "\$window" key Return || kill "\$gimp"
wait "\$gimp"
DIALOG
    timeout 400 xvfb-run -a -s "-screen 0 1280x900x24" bash dialog.sh || true
    [ -f gimp-dialog.png ] ||
      fail "GIMP's dialog" "OK wrote nothing: $(grep -i error gimp-dialog.log | head -n 3)"
    same stops.png gimp-dialog.png "GIMP's dialog gimp-dialog.png"
    same stops.png gimp-last.png "GIMP RUN-WITH-LAST-VALS gimp-last.png"
    proved "GIMP: the dialog opens with the last values, OK gives the command's pixels, and" \
      "RUN-WITH-LAST-VALS applies them again"
  fi
fi

# GEGL: the operation from the build tree beside GEGL's own.
if ! command -v gegl >/dev/null; then
  skip "GEGL: the gegl command is not installed (apt-get install gegl)"
elif [ ! -f "$build/gegl/monocolor-gegl.so" ]; then
  skip "GEGL: the operation was not built (libgegl-dev is not installed)"
else
  export GEGL_PATH=$build/gegl:$(pkg-config --variable=pluginsdir gegl-0.4)
  op=monocolor:two-tone
  run GEGL gegl in.png -o gegl-two.png -- $op bright='#FFE0A0' dark='#201040'
  same two.png gegl-two.png "GEGL gegl-two.png"
  run GEGL gegl in.png -o gegl-stops.png -- $op stops="$stops" strength=70
  same stops.png gegl-stops.png "GEGL gegl-stops.png"
  run GEGL gegl in16.png -o gegl-16.png -- $op stops="$stops"
  same stops16.png gegl-16.png "GEGL gegl-16.png"
  run GEGL gegl alpha.png -o gegl-alpha.png -- $op bright='#FFE0A0' dark='#201040'
  same alpha-two.png gegl-alpha.png "GEGL gegl-alpha.png"
  run GEGL gegl a98.png -o gegl-a98.png -- $op bright='#FFE0A0' dark='#201040'
  same a98-two.png gegl-a98.png "GEGL gegl-a98.png"
  proved "GEGL: $op gives the command's pixels with two colours, three stops at 70%," \
    "at 16 bits, with alpha and in Adobe RGB"
  gegl in.png -o gegl-bad.png -- $op stops="$bad" >gegl.log 2>&1 ||
    fail GEGL "gegl failed on a bad stops string: $(tail -n 3 gegl.log)"
  grep -qF "$op: stops: $says" gegl.log || fail GEGL "no warning for a bad stops string"
  same in.png gegl-bad.png "GEGL gegl-bad.png"
  proved "GEGL: a stops string that does not parse is a warning that says why, the picture unchanged"
fi

# frei0r: the effect from the build tree through FREI0R_PATH.
export FREI0R_PATH=$build/frei0r
if [ ! -f "$FREI0R_PATH/monocolor.so" ]; then
  skip "ffmpeg and GStreamer: the frei0r effect was not built (frei0r-plugins-dev is not installed)"
else
  # The colours as ffmpeg takes them, and the stops with their colons escaped
  # for the filter's options (docs/hosts.md).
  params="0xFFE0A0|0x201040"
  escaped=${stops//:/\\:}
  # ffmpeg before the copy into unpadded rows hands the effect rows padded to
  # 64 bytes: padded to 16 pixels and cropped back, every width is exact.
  frei0r() { echo "pad=ceil(iw/16)*16:ih,frei0r=filter_name=monocolor:filter_params='$1',crop=$2:ih:0:0"; }
  run ffmpeg ffmpeg -v error -i in.png -vf "$(frei0r "$params" 500)" -pix_fmt rgb24 ff-two.png
  same two.png ff-two.png "ffmpeg ff-two.png"
  run ffmpeg ffmpeg -v error -i in.png -vf "$(frei0r "white|black|$escaped|0.7" 500)" \
    -pix_fmt rgb24 ff-stops.png
  same stops.png ff-stops.png "ffmpeg ff-stops.png"
  # A short video, stored without loss, against the command on each frame.
  run video ffmpeg -v error -f lavfi -i testsrc2=size=500x200:rate=10 -frames:v 12 -c:v png \
    -pix_fmt rgb24 video.mkv
  run video ffmpeg -v error -i video.mkv -pix_fmt rgb24 frame-%02d.png
  run video ffmpeg -v error -i video.mkv -vf "$(frei0r "white|black|$escaped|0.7" 500)" \
    -pix_fmt rgb24 ff-frame-%02d.png
  frames=0
  for frame in frame-*.png; do
    run command "$monocolor" -q --stops "$stops" --strength 70 "$frame" "cmd-$frame"
    same "cmd-$frame" "ff-$frame" "ffmpeg ff-$frame"
    frames=$((frames + 1))
  done
  [ "$frames" = 12 ] || fail video "$frames frames, not 12"
  proved "ffmpeg: the frei0r effect gives the command's pixels 500 wide, with two colours and" \
    "three stops at 0.7, on a picture and on each of $frames frames of a video"
  ffmpeg -v error -i in.png -vf "$(frei0r "white|black|${bad//:/\\:}|1" 500)" -pix_fmt rgb24 \
    ff-bad.png >ff.log 2>&1 || fail ffmpeg "failed on a bad stops string: $(tail -n 3 ff.log)"
  grep -qF "monocolor: stops: $says; frames pass through unchanged" ff.log ||
    fail ffmpeg "no message for a bad stops string: $(cat ff.log)"
  same in.png ff-bad.png "ffmpeg ff-bad.png"
  proved "ffmpeg: a stops string that does not parse is said, and the frames pass unchanged"

  if ! command -v gst-launch-1.0 >/dev/null || ! gst-inspect-1.0 frei0r >/dev/null 2>&1; then
    skip "GStreamer: gst-launch-1.0 or its frei0r bridge (gstreamer1.0-plugins-bad) is missing"
  else
    # The bridge lists frei0r effects when it is registered: a registry of
    # this run's own.
    export GST_REGISTRY=$work/gst-registry.bin
    gst() { # OUTPUT PROPERTY...
      local out=$1
      shift
      gst-launch-1.0 -q filesrc location=in.png ! pngdec ! videoconvert ! video/x-raw,format=RGBA \
        ! frei0r-filter-monocolor "$@" ! videoconvert ! video/x-raw,format=RGB ! pngenc \
        ! filesink location="$out"
    }
    run GStreamer gst gst-two.png bright-r=1 bright-g=0.878431 bright-b=0.627451 \
      dark-r=0.12549 dark-g=0.062745 dark-b=0.25098
    same two.png gst-two.png "GStreamer gst-two.png"
    run GStreamer gst gst-stops.png stops="$stops" strength=0.7
    same stops.png gst-stops.png "GStreamer gst-stops.png"
    proved "GStreamer: frei0r-filter-monocolor gives the command's pixels 500 wide, with two" \
      "colours and with three stops at 0.7"
    gst gst-bad.png stops="$bad" >gst.log 2>&1 || fail GStreamer "failed on a bad stops string"
    grep -qF "monocolor: stops: $says" gst.log || fail GStreamer "no message for a bad stops string"
    same in.png gst-bad.png "GStreamer gst-bad.png"
    proved "GStreamer: a stops string that does not parse is said, and the frames pass unchanged"
  fi
fi

echo "hosts: $passed passed, 0 failed, $skipped skipped"
