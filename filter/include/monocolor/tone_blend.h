// How the mapped colour is laid over the picture's own: the blend modes of
// CSS compositing, the mapped colour the source and the picture's colour the
// backdrop, on sRGB values from 0 to 1. Every result is an exact rational (or
// for soft-light's square root decided exactly in integers) rounded to the
// nearest byte, half up, so that every platform gives the same bytes.
#pragma once

#include <cstdint>

#include "rgb.h"
#include "tone_map.h"
#include "two_tone_16.h"

namespace monocolor {

// x / 255 rounded to nearest for x from 0 to 65535; 255 is odd, so no x is
// half way between two results.
constexpr std::uint32_t Divide255Rounded(std::uint32_t x) {
  const std::uint32_t t = x + 128;
  return (t + (t >> 8)) >> 8;
}

// Whether the mode mixes each channel alone (all but color and luminosity).
constexpr bool IsSeparable(ToneBlend mode) {
  return mode != ToneBlend::Color && mode != ToneBlend::Luminosity;
}

// A separable mode's B(backdrop, source) times 255, rounded to nearest. For
// Normal the source.
std::uint8_t SeparableBlend(ToneBlend mode, std::uint32_t backdrop, std::uint32_t source);

// Any mode's B(backdrop, source), each channel times 255 rounded to nearest,
// half up: color and luminosity through Lum, SetLum and ClipColor with Lum's
// weights 0.3, 0.59 and 0.11, worked in hundredths of a level.
Rgb BlendColour(ToneBlend mode, Rgb backdrop, Rgb source);

// The blended channel laid over the backdrop at an opacity of strength / 255:
// (backdrop * (255 - strength) + blended * strength) / 255, rounded to nearest.
constexpr std::uint32_t OpacityChannel(std::uint32_t backdrop, std::uint32_t blended,
                                       std::uint32_t strength) {
  return Divide255Rounded(backdrop * (255 - strength) + blended * strength);
}

// The pixel the map writes: Normal by StrengthChannel's truncating rule, as
// the map has always mixed, the other modes by BlendColour and then
// OpacityChannel.
Rgb BlendedPixel(ToneBlend mode, Rgb backdrop, Rgb source, std::uint8_t strength);

// The pixel at 16 bits: Normal by StrengthChannel16's truncating rule; the
// other modes by the same formulas in doubles (IEEE's correctly rounded +,
// -, *, / and sqrt alone, so the same everywhere), each channel times 65535
// rounded half up, then the opacity (backdrop (255 - strength) + blended
// strength) / 255 rounded to nearest.
Colour16 BlendedPixel16(ToneBlend mode, Colour16 backdrop, Colour16 source, std::uint8_t strength);

// An alpha times the map's, rounded to nearest.
constexpr std::uint32_t AlphaTimes(std::uint32_t alpha, std::uint32_t mapAlpha) {
  return Divide255Rounded(alpha * mapAlpha);
}

// The same at 16 bits.
constexpr std::uint32_t AlphaTimes16(std::uint32_t alpha, std::uint32_t mapAlpha) {
  return static_cast<std::uint32_t>((std::uint64_t{alpha} * mapAlpha * 2 + kMax16) / (2 * kMax16));
}

}  // namespace monocolor
