// One pixel as the tests compare them, whatever the layout it was read from,
// and what the filter makes of it.
#pragma once

#include <monocolor/imageio/raster.h>
#include <monocolor/two_tone_pass.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace monocolor::testing {

struct Rgba {
  std::uint8_t r, g, b, a = 255;
  bool operator==(const Rgba&) const = default;
};

// Opaque where the layout has no alpha.
inline Rgba PixelAt(const Raster& raster, std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = raster.row(y) + BytesPerPixel(raster.layout) * x;
  const int red = RedOffset(raster.layout);
  return {p[red], p[1], p[2 - red], HasAlpha(raster.layout) ? p[3] : std::uint8_t{255}};
}

// Every pixel, top row first.
inline std::vector<Rgba> Pixels(const Raster& raster) {
  std::vector<Rgba> out;
  for (std::int32_t y = 0; y < raster.height; ++y)
    for (std::int32_t x = 0; x < raster.width; ++x) out.push_back(PixelAt(raster, x, y));
  return out;
}

// What the filter makes of a pixel, alpha kept.
inline Rgba Filtered(Rgba p, COLORREF bright, COLORREF dark,
                     Precision precision = Precision::Double) {
  const COLORREF c = BlendColor(bright, dark, PixelLuminance(p.r, p.g, p.b, precision));
  return {static_cast<std::uint8_t>(RedOf(c)), static_cast<std::uint8_t>(GreenOf(c)),
          static_cast<std::uint8_t>(BlueOf(c)), p.a};
}

// The pixels of after that are not what the filter makes of before's, and
// at least one when the sizes differ.
inline std::size_t Unfiltered(const Raster& before, const Raster& after, COLORREF bright,
                              COLORREF dark, Precision precision = Precision::Double) {
  if (after.width != before.width || after.height != before.height)
    return std::max<std::size_t>(
        1, static_cast<std::size_t>(before.width) * static_cast<std::size_t>(before.height));
  std::size_t wrong = 0;
  for (std::int32_t y = 0; y < before.height; ++y)
    for (std::int32_t x = 0; x < before.width; ++x)
      wrong += PixelAt(after, x, y) != Filtered(PixelAt(before, x, y), bright, dark, precision);
  return wrong;
}

}  // namespace monocolor::testing
