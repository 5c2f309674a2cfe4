// Pixel access for uncompressed 24-bit bottom-up DIBs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rgb.h"

namespace monocolor {

// 0x00BBGGRR: red in the low byte.
using COLORREF = std::uint32_t;

constexpr std::uint32_t RedOf(COLORREF c) { return c & 0xFF; }
constexpr std::uint32_t GreenOf(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr std::uint32_t BlueOf(COLORREF c) { return (c >> 16) & 0xFF; }
constexpr COLORREF MakeColor(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return red | green << 8 | blue << 16;
}
// The library's colour as the module's, and back (the top byte ignored).
constexpr COLORREF ColorRefOf(Rgb c) { return MakeColor(c.r, c.g, c.b); }
constexpr Rgb RgbOfColorRef(COLORREF c) {
  return {static_cast<std::uint8_t>(RedOf(c)), static_cast<std::uint8_t>(GreenOf(c)),
          static_cast<std::uint8_t>(BlueOf(c))};
}

// Bytes per row: three per pixel, padded to a multiple of four. Computed in
// 64 bits so that no width can overflow it.
constexpr std::int64_t DibRowStride(std::int32_t width) {
  const std::int64_t bytes = 3 * static_cast<std::int64_t>(width);
  return bytes + ((4 - bytes % 4) & 3);
}

// Pixel (x, y), y counted from the top of the picture; 0 outside the image or
// when pixels is null, and then no memory is read.
COLORREF GetDibPixel(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                     std::int32_t x, std::int32_t y);

// Stores colour (its top byte ignored) into pixel (x, y) and returns 1; returns
// 0 and writes nothing outside the image or when pixels is null.
std::int32_t SetDibPixel(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                         std::int32_t x, std::int32_t y, COLORREF colour);

}  // namespace monocolor
