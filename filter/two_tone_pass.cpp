#include <monocolor/two_tone_pass.h>

#include <bit>

namespace monocolor {
namespace {

// Every value of the luminance is held exactly as an unsigned integer count of
// 2^-56: the smallest weight's last significand bit is worth 2^-56, and
// 256 * 2^56 = 2^64 bounds every product and sum (white weighs 255.000255).
constexpr int kFractionBits = 56;

constexpr std::uint64_t FixedWeight(double weight) {
  const auto bits = std::bit_cast<std::uint64_t>(weight);
  const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1}
                                                                                  << 52;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023 - 52;
  return significand << (exponent + kFractionBits);
}

constexpr std::uint64_t kRed = FixedWeight(kRedWeight);
constexpr std::uint64_t kGreen = FixedWeight(kGreenWeight);
constexpr std::uint64_t kBlue = FixedWeight(kBlueWeight);

static_assert(std::bit_cast<std::uint64_t>(kRedWeight) == 0x3FD3215FCC1871E7);
static_assert(std::bit_cast<std::uint64_t>(kGreenWeight) == 0x3FE2C5846E8F29D4);
static_assert(std::bit_cast<std::uint64_t>(kBlueWeight) == 0x3FBD4E6E221C8A7A);
static_assert(static_cast<double>(kBlue) * 0x1p-56 == kBlueWeight);
static_assert(255 * (kRed + kGreen + kBlue) < 0xFF01ull << 48, "sums stay below 255.004");

constexpr int SignificandBits(Precision precision) {
  switch (precision) {
    case Precision::Single:
      return 24;
    case Precision::Extended:
      return 64;
    case Precision::Double:
      break;
  }
  return 53;
}

// v rounded to `bits` significant bits, ties to even.
constexpr std::uint64_t Round(std::uint64_t v, int bits) {
  const int excess = std::bit_width(v) - bits;
  if (excess <= 0) return v;
  const std::uint64_t unit = std::uint64_t{1} << excess;
  const std::uint64_t rest = v & (unit - 1);
  const std::uint64_t half = unit >> 1;
  v -= rest;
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
  const std::uint64_t sum = Round(Round(r + g, bits) + b, bits);
  const auto y = static_cast<std::int32_t>(sum >> kFractionBits);
  return y > 255 ? 255 : y;
}

std::int32_t PixelLuminance(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return PixelLuminance(red, green, blue, Precision::Double);
}

void MonoColorPass(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                   COLORREF brightColor, COLORREF darkColor, Precision precision) {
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
