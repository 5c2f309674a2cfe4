// The separable blend modes in integers, inline for the rows. Private to the
// filter.
#pragma once

#include <monocolor/tone_blend.h>

#include <cmath>
#include <cstdint>

namespace monocolor {

// n / d rounded to nearest, half up, for n >= 0 and d > 0 (an odd d leaves
// no halves).
constexpr std::int64_t RoundedHalfUp(std::int64_t n, std::int64_t d) {
  return (2 * n + d) / (2 * d);
}

// Lum's weights in hundredths, for color and luminosity.
inline constexpr std::int64_t kLumRed = 30, kLumGreen = 59, kLumBlue = 11;

// b + s - b s / 255: the screen of two bytes.
constexpr std::uint32_t Screen(std::uint32_t b, std::uint32_t s) {
  return b + s - Divide255Rounded(b * s);
}

// Hard light: multiply by 2 s below half, screen by 2 s - 1 above it.
constexpr std::uint32_t HardLight(std::uint32_t b, std::uint32_t s) {
  return s <= 127 ? Divide255Rounded(2 * b * s) : Screen(b, 2 * s - 255);
}

// Soft light. Below half: b - (1 - 2 s) b (1 - b). Above it, b + (2 s - 1)
// (D(b) - b), D(b) the cubic up to a quarter, the square root beyond.
inline std::uint32_t SoftLight(std::uint32_t b, std::uint32_t s) {
  const std::int64_t bb = b;
  if (s <= 127)
    return static_cast<std::uint32_t>(bb - RoundedHalfUp((255 - 2 * s) * bb * (255 - bb), 65025));
  const std::int64_t k = 2 * std::int64_t{s} - 255;  // 1 to 255
  if (b <= 63) {
    // 255 D(b) = (16 b^3 - 3060 b^2 + 260100 b) / 65025, so 255 B =
    // b + k (16 b^3 - 3060 b^2 + 195075 b) / 255^3.
    const std::int64_t lift = k * (16 * bb * bb * bb - 3060 * bb * bb + 195075 * bb);
    return static_cast<std::uint32_t>(bb + RoundedHalfUp(lift, 16581375));
  }
  // 255 B = b + q, q = k (sqrt(255 b) - b) / 255 >= 0: the most n with n <=
  // q + 1/2, that is (2n - 1) 255 + 2 k b <= 2 k sqrt(255 b), squared in
  // integers. The double estimate is off by at most one either way.
  const double q = static_cast<double>(k) * (std::sqrt(255.0 * b) - b) / 255;
  auto fits = [&](std::int64_t n) {
    if (n <= 0) return true;
    const std::int64_t left = (2 * n - 1) * 255 + 2 * k * bb;
    return left * left <= 4 * k * k * 255 * bb;
  };
  std::int64_t n = static_cast<std::int64_t>(std::floor(q + 0.5));
  while (!fits(n)) --n;
  while (fits(n + 1)) ++n;
  return static_cast<std::uint32_t>(bb + n);
}

// A separable mode's B times 255, rounded to nearest; Normal the source.
template <ToneBlend kMode>
inline std::uint32_t SeparableOf(std::uint32_t b, std::uint32_t s) {
  if constexpr (kMode == ToneBlend::Multiply) return Divide255Rounded(b * s);
  if constexpr (kMode == ToneBlend::Screen) return Screen(b, s);
  if constexpr (kMode == ToneBlend::Overlay) return HardLight(s, b);
  if constexpr (kMode == ToneBlend::HardLight) return HardLight(b, s);
  if constexpr (kMode == ToneBlend::SoftLight) return SoftLight(b, s);
  return s;
}

}  // namespace monocolor
