# Sourced by the benchmarks that time the peers.

# peers_install PACKAGE...: the Debian packages this benchmark alone needs,
# installed where missing.
peers_install() {
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

# peers_ready WORK builds
# libvips' program (bench/vips_two_tone.c, one process as its users write
# it) into WORK, and lifts Debian's ImageMagick policy, which refuses
# pictures wider or taller than 16384 pixels and keeps no more than 256 MiB
# in memory, in a policy of its own in WORK, as its users do, to every size
# for the same footing.
peers_ready() {
  local work=$1
  cc -O2 -o "$work/vips_two_tone" bench/vips_two_tone.c $(pkg-config --cflags --libs vips)
  mkdir -p "$work/magick"
  cat >"$work/magick/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
</policymap>
XML
  export MAGICK_CONFIGURE_PATH=$work/magick
}
