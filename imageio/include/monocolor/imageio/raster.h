// A decoded image: 8-bit channels, top-down rows without padding.
#pragma once

#include <monocolor/pixel_layout.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace monocolor {

struct Raster {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelLayout layout = PixelLayout::RGB;
  std::vector<std::uint8_t> pixels;

  std::ptrdiff_t stride() const {
    return static_cast<std::ptrdiff_t>(width) * BytesPerPixel(layout);
  }
  std::uint8_t* row(std::int32_t y) { return pixels.data() + stride() * y; }
  const std::uint8_t* row(std::int32_t y) const { return pixels.data() + stride() * y; }
};

// The decoders' one message for an image larger than they were allowed,
// "500 x 500 pixels is more than the 249999 pixels allowed"; a program whose
// user sets the limit may name how, and limitName "--max-pixels" gives
// "500 x 500 pixels is more than --max-pixels 249999 allows".
inline std::string PixelLimitMessage(std::uint64_t width, std::uint64_t height,
                                     std::uint64_t maxPixels, std::string_view limitName = {}) {
  const std::string size =
      std::to_string(width) + " x " + std::to_string(height) + " pixels is more than ";
  if (limitName.empty()) return size + "the " + std::to_string(maxPixels) + " pixels allowed";
  return size + std::string(limitName) + " " + std::to_string(maxPixels) + " allows";
}

// False when width x height exceeds maxPixels, with the message in error.
inline bool WithinPixelLimit(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels,
                             std::string& error, std::string_view limitName = {}) {
  if (width * height <= maxPixels) return true;
  error = PixelLimitMessage(width, height, maxPixels, limitName);
  return false;
}

}  // namespace monocolor
