// The two-tone pass: each pixel's luminance picks a blend between a bright and
// a dark colour.
#pragma once

#include <cstdint>

#include "dib_pixels.h"

namespace monocolor {

// Luminance weights. They add up to 1.000001, so white weighs 255.000255.
inline constexpr double kRedWeight = 0.298912;
inline constexpr double kGreenWeight = 0.586611;
inline constexpr double kBlueWeight = 0.114478;

// The significand width at which every product and sum of the luminance is
// rounded, as an x87 unit set to that precision computes: 24, 53 (IEEE
// double, the default) or 64 bits.
enum class Precision { Single, Double, Extended };

// Y from 0 to 255: ((red * kRedWeight + green * kGreenWeight) + blue *
// kBlueWeight) with each step rounded to nearest-even at the given precision,
// then truncated. Evaluated exactly in integers, so the result depends neither
// on code generation nor on the thread's floating-point state.
std::int32_t PixelLuminance(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                            Precision precision);
std::int32_t PixelLuminance(std::uint32_t red, std::uint32_t green, std::uint32_t blue);

// (bright * Y + (255 - Y) * dark) / 255, truncating.
constexpr std::uint32_t BlendChannel(std::uint32_t bright, std::uint32_t dark,
                                     std::int32_t luminance) {
  const auto y = static_cast<std::uint32_t>(luminance);
  return (bright * y + (255 - y) * dark) / 255;
}

// The new colour of every pixel whose luminance is Y.
constexpr COLORREF BlendColor(COLORREF brightColor, COLORREF darkColor, std::int32_t luminance) {
  return MakeColor(BlendChannel(RedOf(brightColor), RedOf(darkColor), luminance),
                   BlendChannel(GreenOf(brightColor), GreenOf(darkColor), luminance),
                   BlendChannel(BlueOf(brightColor), BlueOf(darkColor), luminance));
}

// Recolours a 24-bit bottom-up DIB in place, rows top to bottom, pixels left
// to right, one GetDibPixel and one SetDibPixel per pixel. A null pointer or a
// width or height of 0 or less leaves everything untouched.
void MonoColorPass(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                   COLORREF brightColor, COLORREF darkColor, Precision precision);
void MonoColorPass(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                   COLORREF brightColor, COLORREF darkColor);

}  // namespace monocolor
