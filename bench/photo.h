// The benchmarks' picture: photo-like content with smooth light and colour
// gradients, fine grain, and clipped highlights and shadows.
#pragma once

#include <monocolor/dib_pixels.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace monocolor {

// A 24-bit bottom-up DIB of width x height, rows padded as a DIB's are.
inline std::vector<std::uint8_t> MakePhotoDib(std::int32_t width, std::int32_t height) {
  const auto stride = static_cast<std::size_t>(DibRowStride(width));
  std::vector<std::uint8_t> p(stride * static_cast<std::size_t>(height));
  std::uint32_t seed = 12345;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      seed = seed * 1664525 + 1013904223;
      const double light = 0.5 + 0.6 * std::sin(x * 0.0011) * std::cos(y * 0.0017);
      const int grain = static_cast<int>(seed >> 28) - 8;
      auto channel = [&](double tint) {
        const int v = static_cast<int>(255 * light * tint) + grain;
        return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      };
      std::uint8_t* px = &p[static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x)];
      px[0] = channel(0.7 + 0.3 * std::sin(y * 0.003));
      px[1] = channel(0.9);
      px[2] = channel(0.8 + 0.2 * std::cos(x * 0.002));
    }
  }
  return p;
}

// The same picture as top-down BGR rows without padding, as a raster holds it.
inline std::vector<std::uint8_t> MakePhotoRows(std::int32_t width, std::int32_t height) {
  const std::vector<std::uint8_t> dib = MakePhotoDib(width, height);
  const auto stride = static_cast<std::size_t>(DibRowStride(width));
  const std::size_t row = 3 * static_cast<std::size_t>(width);
  std::vector<std::uint8_t> rows;
  rows.reserve(row * static_cast<std::size_t>(height));
  for (std::int32_t y = height - 1; y >= 0; --y) {
    const auto from = dib.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride);
    rows.insert(rows.end(), from, from + static_cast<std::ptrdiff_t>(row));
  }
  return rows;
}

}  // namespace monocolor
