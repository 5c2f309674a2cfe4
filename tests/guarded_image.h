// A DIB pixel buffer with guard bytes before and after it, to show that code
// under test touches nothing but the pixels it should.
#pragma once

#include <gtest/gtest.h>
#include <monocolor/dib_pixels.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace monocolor::testing {

inline constexpr std::uint8_t kGuard = 0xA5;

class GuardedImage {
 public:
  static constexpr std::size_t kGuardBytes = 64;

  GuardedImage(std::int32_t width, std::int32_t height, std::int64_t bytes)
      : width_(width),
        height_(height),
        bytes_(kGuardBytes * 2 + static_cast<std::size_t>(bytes), kGuard) {}

  // A bottom-up 24-bit DIB of width x height, pixels filled by fill(x, y),
  // padding set to the guard value.
  template <typename Fill>
  static GuardedImage Dib(std::int32_t width, std::int32_t height, Fill fill) {
    GuardedImage image(width, height, DibRowStride(width) * height);
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x)
        SetDibPixel(image.pixels(), width, height, x, y, fill(x, y));
    return image;
  }

  std::uint8_t* pixels() { return bytes_.data() + kGuardBytes; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // True when every byte outside the pixels themselves (guards and row
  // padding) still holds the guard value.
  bool PaddingAndGuardsIntact() const {
    const std::int64_t stride = DibRowStride(width_);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
      const auto offset = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(kGuardBytes);
      const bool inPixels =
          stride > 0 && offset >= 0 && offset < stride * height_ && offset % stride < 3 * width_;
      if (!inPixels && bytes_[i] != kGuard) return false;
    }
    return true;
  }

 private:
  std::int32_t width_, height_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace monocolor::testing
