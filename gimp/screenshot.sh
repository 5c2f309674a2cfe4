#!/usr/bin/env bash
# The plug-in's dialog on samples/blossom.png with a three-stop map, under
# Xvfb, into docs/gimp-dialog.png (or OUTPUT).
# Usage: gimp/screenshot.sh BUILD_DIR [OUTPUT]
set -euo pipefail
build=$(realpath "$1")
output=$(realpath "${2:-$(dirname "$0")/../docs/gimp-dialog.png}")
sample=$(realpath "$(dirname "$0")/../samples/blossom.png")
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# The dialog opens with the values last used, which the plug-in keeps.
last=$(/usr/bin/python3 "$(dirname "$0")/last_values.py" FFFFFF 000000 \
  '0:#201040,96:#b03060,255:#ffe0a0' 100)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display GIMP2_DIRECTORY=$build/gimp/profile gimp-2.10 -n -d -f -s -b "
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$sample\" \"$sample\")))
         (drawable (car (gimp-image-get-active-drawable image))))
    $last
    (gimp-display-new image)
    (plug-in-monocolor RUN-INTERACTIVE image drawable '(255 255 255) '(0 0 0) \"\" 100))" \
  >"$work/gimp.log" 2>&1 &
pids+=($!)
for _ in $(seq 60); do
  window=$(DISPLAY=$display xwininfo -root -tree | awk '/"Two-Tone \(monocolor\)"/ { print $1 }')
  [ -n "$window" ] && break
  sleep 1
done
[ -n "$window" ] || { echo "screenshot.sh: the dialog did not open: $(tail -n 5 "$work/gimp.log")" >&2; exit 1; }
sleep 3  # the preview renders after the window maps
DISPLAY=$display import -window "$window" "$output"
echo "screenshot.sh: wrote $output"
