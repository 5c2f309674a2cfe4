#include <monocolor/dib_pixels.h>

namespace monocolor {
namespace {

bool Inside(std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y) {
  return x >= 0 && x < width && y >= 0 && y < height;
}

// Offset of the pixel's blue byte; rows are stored bottom-up. Worked out in
// 64 bits, which cannot overflow; for an image that lies in memory the result
// fits a pointer offset.
std::ptrdiff_t PixelOffset(std::int32_t width, std::int32_t height, std::int32_t x,
                           std::int32_t y) {
  const std::int64_t row = static_cast<std::int64_t>(height) - 1 - y;
  return static_cast<std::ptrdiff_t>(DibRowStride(width) * row + 3 * static_cast<std::int64_t>(x));
}

}  // namespace

COLORREF GetDibPixel(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                     std::int32_t x, std::int32_t y) {
  if (pixels == nullptr || !Inside(width, height, x, y)) return 0;
  const std::uint8_t* p = pixels + PixelOffset(width, height, x, y);
  return MakeColor(p[2], p[1], p[0]);
}

std::int32_t SetDibPixel(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                         std::int32_t x, std::int32_t y, COLORREF colour) {
  if (pixels == nullptr || !Inside(width, height, x, y)) return 0;
  std::uint8_t* p = pixels + PixelOffset(width, height, x, y);
  p[0] = static_cast<std::uint8_t>(BlueOf(colour));
  p[1] = static_cast<std::uint8_t>(GreenOf(colour));
  p[2] = static_cast<std::uint8_t>(RedOf(colour));
  return 1;
}

}  // namespace monocolor
