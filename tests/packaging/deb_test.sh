#!/usr/bin/env bash
# The Debian package `cpack -G DEB` makes in a build tree: it carries the
# command, its man page and completions where man and the shells look, and
# the libraries with their headers, CMake and pkg-config files; its Depends
# names the package of every shared library the command links or opens when
# a file needs it; and the command it holds runs.
#   bash tests/packaging/deb_test.sh BUILD_DIR [OPENED_LIBRARY...]   (build/native)
set -euo pipefail
build=$(realpath "$1")
shift
opened=("$@")
fail() { echo "$*" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >cpack.log) ||
  fail "cpack failed: $(cat "$out/cpack.log")"
debs=("$out"/monocolor_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no one monocolor_*.deb: $(ls "$out")"
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/monocolor ./usr/share/man/man1/monocolor.1.gz \
  ./usr/share/bash-completion/completions/monocolor ./usr/share/zsh/vendor-completions/_monocolor \
  ./usr/share/fish/vendor_completions.d/monocolor.fish \
  ./usr/lib/libmonocolor_filter.a ./usr/lib/libmonocolor_values.a ./usr/lib/libmonocolor_imageio.a \
  ./usr/lib/libmonocolor_pipeline.a ./usr/include/monocolor/tone_map.h \
  ./usr/include/monocolor/imageio/image_file.h ./usr/lib/cmake/monocolor/monocolorConfig.cmake \
  ./usr/lib/pkgconfig/monocolor-filter.pc; do
  grep -qxF "$path" <<<"$contents" || fail "the package does not hold $path"
done
# The hosts' plug-ins would bring their hosts' libraries in.
if grep -q 'gimp\|gegl\|frei0r' <<<"$contents"; then fail "the package holds a host's plug-in"; fi

[ "$(dpkg-deb -f "$deb" Package)" = monocolor ] || fail "the package is not named monocolor"
depends=$(dpkg-deb -f "$deb" Depends)
# The package holding a library, by any of its names: /lib is /usr/lib here,
# and dpkg knows the file by the name its package gave it.
package_of() {
  local name
  for name in "$1" "$(realpath "$1")"; do
    for name in "$name" "${name#/usr}" "/usr${name#/usr}"; do
      dpkg -S "$name" 2>/dev/null | sed -n "1s/:.*//p" | grep . && return
    done
  done
}
# The package of each shared library the command needs, as dpkg knows it.
for library in $(readelf -d "$build/cli/monocolor" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') \
  "${opened[@]}"; do
  if [ "${library#/}" != "$library" ]; then
    path=$library
  else
    path=$(/sbin/ldconfig -p | awk -v l="$library" '$1 == l && !found {print $NF; found = 1}')
  fi
  [ -n "$path" ] || fail "no $library on this machine"
  owner=$(package_of "$path")
  [ -n "$owner" ] || fail "no package holds $path ($library)"
  sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends" | grep -qxF "$owner" ||
    fail "Depends does not name $owner, whose $library the command links: $depends"
done
echo "the package holds the command, its man page, completions and libraries; Depends: $depends"

dpkg-deb -x "$deb" "$out/root"
version=$("$out/root/usr/bin/monocolor" --version)
[ -n "$version" ] || fail "the packaged command prints no version"
zcat "$out/root/usr/share/man/man1/monocolor.1.gz" | grep -q '^\.SH EXIT STATUS' ||
  fail "the packaged man page has no exit statuses"
echo "the packaged command runs: monocolor $version"
