#include <monocolor/tone_blend.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace monocolor {
namespace {

constexpr bool Divide255RoundedExact() {
  for (std::uint32_t x = 0; x <= 65535; ++x)
    if (Divide255Rounded(x) != (2 * x + 255) / 510) return false;
  return true;
}
static_assert(Divide255RoundedExact());

// n / d rounded to nearest, half up, for n >= 0 and d > 0 (an odd d leaves
// no halves).
constexpr std::int64_t RoundedHalfUp(std::int64_t n, std::int64_t d) {
  return (2 * n + d) / (2 * d);
}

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
std::uint32_t SoftLight(std::uint32_t b, std::uint32_t s) {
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

// Lum's weights in hundredths.
constexpr std::int64_t kLumRed = 30, kLumGreen = 59, kLumBlue = 11;

// Lum of a colour in hundredths of a level.
constexpr std::int64_t Lum100(Rgb c) { return kLumRed * c.r + kLumGreen * c.g + kLumBlue * c.b; }

// SetLum(c, l) and then ClipColor, in hundredths of a level: each channel
// moved by the same d keeps Lum's weights summing to 100, so the moved
// colour's Lum is l exactly. Its channels differ by at most 255 levels, so at
// most one end falls outside.
Rgb SetLum(Rgb c, std::int64_t l) {
  const std::int64_t d = l - Lum100(c);
  const std::int64_t v[3] = {100 * c.r + d, 100 * c.g + d, 100 * c.b + d};
  const std::int64_t n = std::min({v[0], v[1], v[2]}), x = std::max({v[0], v[1], v[2]});
  std::uint8_t out[3];
  for (int i = 0; i < 3; ++i) {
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

std::uint8_t SeparableBlend(ToneBlend mode, std::uint32_t b, std::uint32_t s) {
  std::uint32_t v = s;
  switch (mode) {
    case ToneBlend::Multiply:
      v = Divide255Rounded(b * s);
      break;
    case ToneBlend::Screen:
      v = Screen(b, s);
      break;
    case ToneBlend::Overlay:
      v = HardLight(s, b);
      break;
    case ToneBlend::HardLight:
      v = HardLight(b, s);
      break;
    case ToneBlend::SoftLight:
      v = SoftLight(b, s);
      break;
    default:
      break;
  }
  return static_cast<std::uint8_t>(v);
}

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
          blended[i] = HardLight(s[i], b[i]);
          break;
        case ToneBlend::SoftLight:
          blended[i] = SoftLight(b[i], s[i]);
          break;
        default:
          blended[i] = HardLight(b[i], s[i]);
          break;
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    const auto v =
        static_cast<std::uint32_t>(std::clamp(std::floor(blended[i] * 65535 + 0.5), 0.0, 65535.0));
    out[i] = static_cast<std::uint32_t>(
        (2 * (std::uint64_t{o[i]} * (255 - strength) + std::uint64_t{v} * strength) + 255) / 510);
  }
  return {static_cast<std::uint16_t>(out[0]), static_cast<std::uint16_t>(out[1]),
          static_cast<std::uint16_t>(out[2])};
}

}  // namespace monocolor
