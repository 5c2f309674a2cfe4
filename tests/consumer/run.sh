#!/usr/bin/env bash
# Builds and runs the consumer project every way a user would build against
# the libraries: add_subdirectory of the checkout, find_package of an installed
# tree, pkg-config on the same tree, and find_package of a tree with the filter
# alone, which must not ask for the image formats. Arguments: the checkout and
# a scratch directory.
set -euo pipefail
source_dir=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
consumer="$source_dir/tests/consumer"
build() { cmake --build "$1" --parallel 4 >/dev/null; }

cmake -S "$consumer" -B "$work/sub" -DMONOCOLOR_SOURCE_DIR="$source_dir" >/dev/null
build "$work/sub"
"$work/sub/filter-consumer" && "$work/sub/consumer"

cmake -S "$source_dir" -B "$work/lib" -DMONOCOLOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/lib" --parallel 4 --target monocolor_filter monocolor_values \
  monocolor_imageio monocolor_pipeline >/dev/null
for component in filter values imageio pipeline; do
  cmake --install "$work/lib" --prefix "$work/prefix" --component $component >/dev/null
done
# Only the public headers are installed, and each compiles on its own.
installed=$(cd "$work/prefix/include" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
public="monocolor/dib_pixels.h monocolor/executor.h monocolor/gradient_files.h monocolor/gradients.h \
monocolor/imageio/buffers.h monocolor/imageio/clut.h monocolor/imageio/colour_space.h \
monocolor/imageio/image.h monocolor/imageio/image_file.h monocolor/imageio/metadata.h \
monocolor/imageio/raster.h monocolor/imageio/resize.h monocolor/imageio/row_feed.h monocolor/options.h \
monocolor/pipeline/kept_buffers.h monocolor/pipeline/place.h monocolor/pipeline/recolour.h monocolor/pixel_layout.h monocolor/presets.h monocolor/rgb.h monocolor/tone_map.h monocolor/two_tone_16.h monocolor/two_tone_image.h \
monocolor/two_tone_pass.h monocolor/two_tone_row.h monocolor/user_values.h "
if [ "$installed" != "$public" ]; then
  echo "installed headers: $installed" >&2
  echo "public headers:    $public" >&2
  exit 1
fi
for header in $installed; do
  echo "#include <$header>" | c++ -std=c++20 -fsyntax-only -I"$work/prefix/include" -x c++ - ||
    { echo "$header does not compile on its own" >&2; exit 1; }
done
cmake -S "$consumer" -B "$work/pkg" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
build "$work/pkg"
"$work/pkg/filter-consumer" && "$work/pkg/consumer"

# The libraries are static: --static brings in what they link.
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --exists --print-errors \
  monocolor-filter monocolor-values monocolor-imageio monocolor-pipeline
c++ -std=c++20 -o "$work/pc-consumer" "$consumer/main.cpp" $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" \
  pkg-config --static --cflags --libs monocolor-pipeline monocolor-imageio monocolor-values monocolor-filter)
"$work/pc-consumer"

cmake --install "$work/lib" --prefix "$work/filter-prefix" --component filter >/dev/null
cmake -S "$consumer" -B "$work/filter" -DCMAKE_PREFIX_PATH="$work/filter-prefix" \
  -DFILTER_ONLY=ON >/dev/null
build "$work/filter"
"$work/filter/filter-consumer"
if cmake -S "$consumer" -B "$work/without-formats" -DCMAKE_PREFIX_PATH="$work/filter-prefix" \
  >"$work/without-formats.log" 2>&1; then
  echo "find_package found monocolor::imageio in a tree installed without it" >&2
  exit 1
fi
grep -q "monocolor::pipeline is not installed" "$work/without-formats.log"
echo "consumer built and ran through add_subdirectory, find_package and pkg-config; only the public headers installed"
