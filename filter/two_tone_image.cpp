/*
 * Recolours a picture in place: after the size checks, one set of row parameters and one row
 * kernel are made once and then shared by the bands of rows.
 */
#include <monocolor/two_tone_image.h>
#include <monocolor/two_tone_row.h>

#include <cstdlib>

#include "row_bands.h"

namespace monocolor {

bool MonoColorImage(const ImageView& image, Rgb brightColor, Rgb darkColor,
                    const TwoToneOptions& options) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return false;
  const std::int64_t rowBytes = std::int64_t{image.width} * BytesPerPixel(image.layout);
  // A negative stride passes by its magnitude: five BGR pixels need 15 bytes, so -16 is enough.
  // Widening first keeps abs from overflowing on the lowest 32-bit value.
  if (std::abs(static_cast<std::int64_t>(image.stride)) < rowBytes) return false;

  const TwoToneRowParams params =
      MakeTwoToneRowParams(image.layout, ColorRefOf(brightColor), ColorRefOf(darkColor),
                           options.precision);
  const TwoToneRowFunction row = TwoToneRowFor(ResolveKernel(options.kernel));
  RunInBands(image.height, rowBytes, options.threads, options.executor,
             [&](std::int32_t first, std::int32_t last) {
               // last is exclusive; rows count from pixels, backwards in memory when the stride is
               // negative.
               for (std::int32_t y = first; y < last; ++y)
                 row(image.pixels + image.stride * y, image.width, params);
             });
  return true;
}

}  // namespace monocolor
