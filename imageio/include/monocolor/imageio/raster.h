// A decoded image: 8-bit channels (or 16-bit ones, where the file has them and
// the output keeps them), top-down rows without padding. All of its
// rows, or, while it streams from a decoder to an encoder, a ring of the
// last rowsHeld of them: row y then lives where row y - rowsHeld lived.
#pragma once

#include <monocolor/imageio/buffers.h>
#include <monocolor/pixel_layout.h>
#include <monocolor/two_tone_16.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace monocolor {

struct Raster {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelLayout layout = PixelLayout::RGB;
  std::vector<std::uint8_t> pixels;
  std::int32_t rowsHeld = 0;  // 0: every row
  // Bits a channel: 8, or 16 with each sample a std::uint16_t in the
  // machine's byte order.
  int depth = 8;

  int pixelBytes() const { return BytesPerPixel(layout) * (depth / 8); }
  std::ptrdiff_t stride() const { return static_cast<std::ptrdiff_t>(width) * pixelBytes(); }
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

// Makes an 8-bit raster's channels 16-bit, each v becoming Widen(v), so
// that 255 is 65535.
inline void WidenRaster(Raster& r) {
  if (r.depth != 8) return;
  std::vector<std::uint8_t> wide(r.pixels.size() * 2);
  auto* to = reinterpret_cast<std::uint16_t*>(wide.data());
  for (std::size_t i = 0; i < r.pixels.size(); ++i)
    to[i] = static_cast<std::uint16_t>(Widen(r.pixels[i]));
  r.pixels = std::move(wide);
  r.depth = 16;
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
