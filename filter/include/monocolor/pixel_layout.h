// Byte orders of 8-bit-per-channel pixels.
#pragma once

namespace monocolor {

// Alpha bytes, where a layout has them, are never changed by the filter.
enum class PixelLayout { BGR, RGB, BGRA, RGBA };

constexpr int BytesPerPixel(PixelLayout layout) {
  return layout == PixelLayout::BGR || layout == PixelLayout::RGB ? 3 : 4;
}
constexpr bool HasAlpha(PixelLayout layout) { return BytesPerPixel(layout) == 4; }
// Offset of the red byte within a pixel; blue sits at 2 minus it.
constexpr int RedOffset(PixelLayout layout) {
  return layout == PixelLayout::RGB || layout == PixelLayout::RGBA ? 0 : 2;
}

}  // namespace monocolor
