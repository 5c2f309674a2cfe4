// A decoded image: 8-bit channels, top-down rows without padding. All of its
// rows, or, while it streams from a decoder to an encoder, a ring of the
// last rowsHeld of them: row y then lives where row y - rowsHeld lived.
#pragma once

#include <monocolor/imageio/buffers.h>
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
  std::int32_t rowsHeld = 0;  // 0: every row

  std::ptrdiff_t stride() const {
    return static_cast<std::ptrdiff_t>(width) * BytesPerPixel(layout);
  }
  std::uint8_t* row(std::int32_t y) { return pixels.data() + stride() * slot(y); }
  const std::uint8_t* row(std::int32_t y) const { return pixels.data() + stride() * slot(y); }
  std::int32_t slot(std::int32_t y) const { return rowsHeld == 0 ? y : y % rowsHeld; }
};

// Makes r's rows, zeroed: all of them, or the ring of the last rowsHeld.
inline void AllocateRows(Raster& r) {
  const std::int32_t rows = r.rowsHeld == 0 || r.rowsHeld > r.height ? r.height : r.rowsHeld;
  const auto bytes = static_cast<std::size_t>(r.stride() * rows);
  ReserveLarge(r.pixels, bytes);
  r.pixels.assign(bytes, 0);
}

// The decoders' one message for an image larger than they were allowed,
// "500 x 500 pixels is more than the 249999 pixels allowed": a program whose
// user sets the limit may say how after it, a message ending in
// kPixelLimitEnd.
inline constexpr std::string_view kPixelLimitEnd = " pixels allowed";
inline std::string PixelLimitMessage(std::uint64_t width, std::uint64_t height,
                                     std::uint64_t maxPixels) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels is more than the " +
         std::to_string(maxPixels) + std::string(kPixelLimitEnd);
}

// False when width x height exceeds maxPixels, with the message in error.
inline bool WithinPixelLimit(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels,
                             std::string& error) {
  if (width * height <= maxPixels) return true;
  error = PixelLimitMessage(width, height, maxPixels);
  return false;
}

}  // namespace monocolor
