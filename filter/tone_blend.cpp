/*
 * Blends one colour over another under a chosen mode, in exact integers for 8-bit channels and
 * mostly in doubles for 16-bit ones. BlendedPixel mixes Normal directly; for another mode it takes
 * the full-strength colour from BlendColour, then weighs it against the backdrop by strength.
 * BlendColour works channel by channel through SeparableBlend, except for Color and Luminosity,
 * which need all three channels together in SetLum. BlendedPixel16 goes through the same two steps
 * with its own arithmetic. No state is kept between calls.
 */
#include <monocolor/tone_blend.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tone_blend_maths.h"

namespace monocolor {
namespace {

// Compares with floor(x / 255 + 1/2) in integers: 127 gives 509 / 510 = 0, 128 gives 511 / 510 =
// 1. The range covers 255 * 255 = 65025, the largest product of two bytes, and a mismatch stops
// the build.
constexpr bool Divide255RoundedExact() {
  for (std::uint32_t x = 0; x <= 65535; ++x)
    if (Divide255Rounded(x) != (2 * x + 255) / 510) return false;
  return true;
}
static_assert(Divide255RoundedExact());

// Lum of a colour in hundredths of a level.
constexpr std::int64_t Lum100(Rgb c) { return kLumRed * c.r + kLumGreen * c.g + kLumBlue * c.b; }

// SetLum(c, l) and then ClipColor, in hundredths of a level: each channel
// moved by the same d keeps Lum's weights summing to 100, so the moved
// colour's Lum is l exactly. Its channels differ by at most 255 levels, so at
// most one end falls outside.
Rgb SetLum(Rgb c, std::int64_t l) {
  // Pure red set to the Lum of grey 128: l = 12800, d = 12800 - 7650 = 5150, so v is 30650, 5150,
  // 5150. The largest exceeds 25500, and the channels are drawn towards l until red is 255 and the
  // others 74.
  const std::int64_t d = l - Lum100(c);
  const std::int64_t v[3] = {100 * c.r + d, 100 * c.g + d, 100 * c.b + d};
  const std::int64_t n = std::min({v[0], v[1], v[2]}), x = std::max({v[0], v[1], v[2]});
  std::uint8_t out[3];
  for (int i = 0; i < 3; ++i) {
    // Both divisors are positive, as l lies in 0 to 25500: l - n when n < 0, x - l when x > 25500.
    // The numerators stay at or above 0, which RoundedHalfUp requires.
    std::int64_t r;
    if (n < 0)  // l + (v - l) l / (l - n) = l (v - n) / (l - n)
      r = RoundedHalfUp(l * (v[i] - n), 100 * (l - n));
    else if (x > 25500)  // l + (v - l) (25500 - l) / (x - l)
      r = RoundedHalfUp(l * (x - l) + (v[i] - l) * (25500 - l), 100 * (x - l));
    else
      r = RoundedHalfUp(v[i], 100);
    out[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(r, 0, 255));
  }
  return {out[0], out[1], out[2]};
}

// The formulas in doubles, for 16 bits.
double Multiply(double b, double s) { return b * s; }
double Screen(double b, double s) { return b + s - b * s; }
double HardLight(double b, double s) {
  return s <= 0.5 ? Multiply(b, 2 * s) : Screen(b, 2 * s - 1);
}
// The halves meet at s = 0.5, where both give b. The cubic and the square root meet at b = 0.25,
// where both give 0.5.
double SoftLight(double b, double s) {
  if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
  const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
  return b + (2 * s - 1) * (d - b);
}

using Colour = std::array<double, 3>;

double Lum(const Colour& c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }

Colour SetLum(Colour c, double l) {
  const double d = l - Lum(c);
  for (double& v : c) v += d;
  l = Lum(c);
  const double n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  if (n < 0)
    for (double& v : c) v = l + (v - l) * l / (l - n);
  if (x > 1)
    for (double& v : c) v = l + (v - l) * (1 - l) / (x - l);
  return c;
}

}  // namespace

// Turns the run-time mode into SeparableOf's template argument, so single pixels and the scalar
// rows share one formula. Normal falls to the default and yields the source; BlendColour takes
// Color and Luminosity out beforehand.
std::uint8_t SeparableBlend(ToneBlend mode, std::uint32_t b, std::uint32_t s) {
  switch (mode) {
    case ToneBlend::Multiply:
      return static_cast<std::uint8_t>(SeparableOf<ToneBlend::Multiply>(b, s));
    case ToneBlend::Screen:
      return static_cast<std::uint8_t>(SeparableOf<ToneBlend::Screen>(b, s));
    case ToneBlend::Overlay:
      return static_cast<std::uint8_t>(SeparableOf<ToneBlend::Overlay>(b, s));
    case ToneBlend::HardLight:
      return static_cast<std::uint8_t>(SeparableOf<ToneBlend::HardLight>(b, s));
    case ToneBlend::SoftLight:
      return static_cast<std::uint8_t>(SeparableOf<ToneBlend::SoftLight>(b, s));
    default:
      return static_cast<std::uint8_t>(s);
  }
}

// Color keeps the source's channel differences and takes the backdrop's Lum; Luminosity is the
// same call with the roles swapped.
Rgb BlendColour(ToneBlend mode, Rgb backdrop, Rgb source) {
  if (mode == ToneBlend::Color) return SetLum(source, Lum100(backdrop));
  if (mode == ToneBlend::Luminosity) return SetLum(backdrop, Lum100(source));
  return {SeparableBlend(mode, backdrop.r, source.r), SeparableBlend(mode, backdrop.g, source.g),
          SeparableBlend(mode, backdrop.b, source.b)};
}

Rgb BlendedPixel(ToneBlend mode, Rgb backdrop, Rgb source, std::uint8_t strength) {
  auto channels = [](auto f) {
    return Rgb{static_cast<std::uint8_t>(f(0)), static_cast<std::uint8_t>(f(1)),
               static_cast<std::uint8_t>(f(2))};
  };
  auto at = [](Rgb c, int i) -> std::uint32_t { return i == 0 ? c.r : i == 1 ? c.g : c.b; };
  // Normal needs its own mix because it truncates where OpacityChannel rounds to nearest: backdrop
  // 0, source 1 and strength 254 give 0 here, but would give 1 there.
  if (mode == ToneBlend::Normal)
    return channels(
        [&](int i) { return StrengthChannel(at(backdrop, i), at(source, i), strength); });
  const Rgb blended = BlendColour(mode, backdrop, source);
  return channels([&](int i) { return OpacityChannel(at(backdrop, i), at(blended, i), strength); });
}

}  // namespace monocolor

namespace monocolor {

Colour16 BlendedPixel16(ToneBlend mode, Colour16 backdrop, Colour16 source, std::uint8_t strength) {
  const std::uint32_t o[3] = {backdrop.red, backdrop.green, backdrop.blue},
                      m[3] = {source.red, source.green, source.blue};
  std::uint32_t out[3];
  if (mode == ToneBlend::Normal) {
    for (int i = 0; i < 3; ++i) out[i] = StrengthChannel16(o[i], m[i], strength);
    return {static_cast<std::uint16_t>(out[0]), static_cast<std::uint16_t>(out[1]),
            static_cast<std::uint16_t>(out[2])};
  }
  const Colour b = {o[0] / 65535.0, o[1] / 65535.0, o[2] / 65535.0},
               s = {m[0] / 65535.0, m[1] / 65535.0, m[2] / 65535.0};
  Colour blended;
  if (mode == ToneBlend::Color) {
    blended = SetLum(s, Lum(b));
  } else if (mode == ToneBlend::Luminosity) {
    blended = SetLum(b, Lum(s));
  } else {
    for (int i = 0; i < 3; ++i) {
      switch (mode) {
        case ToneBlend::Multiply:
          blended[i] = Multiply(b[i], s[i]);
          break;
        case ToneBlend::Screen:
          blended[i] = Screen(b[i], s[i]);
          break;
        case ToneBlend::Overlay:
          // Overlay is hard light with its arguments swapped: the backdrop decides between
          // multiply and screen.
          blended[i] = HardLight(s[i], b[i]);
          break;
        case ToneBlend::SoftLight:
          blended[i] = SoftLight(b[i], s[i]);
          break;
        // Only HardLight is left by now, since Normal, Color and Luminosity were handled above.
        default:
          blended[i] = HardLight(b[i], s[i]);
          break;
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    // Rounds half up, and clamps before the cast, because converting a negative double to an
    // unsigned integer is undefined.
    const auto v =
        static_cast<std::uint32_t>(std::clamp(std::floor(blended[i] * 65535 + 0.5), 0.0, 65535.0));
    // Rounded mix of two 16-bit numbers: strength 0 gives back o, 255 gives v, and 128 between 0
    // and 65535 gives 32896.
    out[i] = static_cast<std::uint32_t>(
        (2 * (std::uint64_t{o[i]} * (255 - strength) + std::uint64_t{v} * strength) + 255) / 510);
  }
  return {static_cast<std::uint16_t>(out[0]), static_cast<std::uint16_t>(out[1]),
          static_cast<std::uint16_t>(out[2])};
}

}  // namespace monocolor
