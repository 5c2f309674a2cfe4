/*
 * Copies pixels between a Raster, whose rows run top down, and a DIB buffer, whose rows run bottom
 * up at their own stride.
 */
#include <monocolor/dib_pixels.h>
#include <monocolor/imageio/dib_raster.h>

#include <cstring>

namespace monocolor {

std::vector<std::uint8_t> RasterToDib(const Raster& image) {
  const auto stride = static_cast<std::ptrdiff_t>(DibRowStride(image.width));
  // Zeroed, so what lies past image.stride() in each row stays 0.
  std::vector<std::uint8_t> dib(static_cast<std::size_t>(stride * image.height), 0);
  for (std::int32_t y = 0; y < image.height; ++y)
    std::memcpy(dib.data() + stride * (image.height - 1 - y), image.row(y), image.stride());
  return dib;
}

// The caller sets the size and allocates the rows of image first.
void DibToRaster(const std::uint8_t* dib, Raster& image) {
  const auto stride = static_cast<std::ptrdiff_t>(DibRowStride(image.width));
  for (std::int32_t y = 0; y < image.height; ++y)
    std::memcpy(image.row(y), dib + stride * (image.height - 1 - y), image.stride());
}

}  // namespace monocolor
