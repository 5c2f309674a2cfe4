// A decoded image: 8-bit channels, top-down rows without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel_layout.h"

namespace monocolor {

// Keeps the picture in one buffer and finds rows by multiplying, so whoever changes width, height
// or layout must resize pixels to match.
struct Raster {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelLayout layout = PixelLayout::RGB;
  std::vector<std::uint8_t> pixels;

  std::ptrdiff_t stride() const {
    // Widened before multiplying, so this product and row()'s offsets are computed in ptrdiff_t
    // rather than int.
    return static_cast<std::ptrdiff_t>(width) * BytesPerPixel(layout);
  }
  std::uint8_t* row(std::int32_t y) { return pixels.data() + stride() * y; }
  const std::uint8_t* row(std::int32_t y) const { return pixels.data() + stride() * y; }
};

}  // namespace monocolor
