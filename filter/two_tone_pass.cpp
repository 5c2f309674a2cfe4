/*
 * Recolours a picture in place, one pixel at a time, blending two colours by luminance. The
 * weighted sum is kept in integers and rounded after each product and addition, which reproduces
 * floating-point arithmetic of the chosen precision.
 */
#include <monocolor/two_tone_pass.h>

#include <bit>

#include "exact_weights.h"

namespace monocolor {
namespace {

using namespace exact_sum;

// v rounded to `bits` significant bits, ties to even.
constexpr std::uint64_t Round(std::uint64_t v, int bits) {
  const int excess = std::bit_width(v) - bits;
  if (excess <= 0) return v;
  const std::uint64_t unit = std::uint64_t{1} << excess;
  const std::uint64_t rest = v & (unit - 1);
  const std::uint64_t half = unit >> 1;
  v -= rest;
  // With 3 bits, 11 is a tie above 10, whose unit bit is set, so it becomes 12; 9 is a tie above 8
  // and stays 8.
  if (rest > half || (rest == half && (v & unit) != 0)) v += unit;
  return v;
}

}  // namespace

std::int32_t PixelLuminance(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                            Precision precision) {
  const int bits = SignificandBits(precision);
  const std::uint64_t r = Round(red * kRed, bits);
  const std::uint64_t g = Round(green * kGreen, bits);
  const std::uint64_t b = Round(blue * kBlue, bits);
  // Red and green are added and rounded before blue joins; another order could round differently
  // and change the truncated result.
  const std::uint64_t sum = Round(Round(r + g, bits) + b, bits);
  const auto y = static_cast<std::int32_t>(sum >> kFractionBits);
  return y > 255 ? 255 : y;
}

std::int32_t PixelLuminance(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return PixelLuminance(red, green, blue, Precision::Double);
}

void MonoColorPass(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                   COLORREF brightColor, COLORREF darkColor, Precision precision) {
  // Only the pointer needs a test: a zero or negative size leaves the loops without a pass.
  if (pixels == nullptr) return;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const COLORREF c = GetDibPixel(pixels, width, height, x, y);
      const std::int32_t luminance = PixelLuminance(RedOf(c), GreenOf(c), BlueOf(c), precision);
      SetDibPixel(pixels, width, height, x, y, BlendColor(brightColor, darkColor, luminance));
    }
  }
}

void MonoColorPass(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                   COLORREF brightColor, COLORREF darkColor) {
  MonoColorPass(pixels, width, height, brightColor, darkColor, Precision::Double);
}

}  // namespace monocolor
