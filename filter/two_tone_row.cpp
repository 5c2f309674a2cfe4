#include <monocolor/two_tone_row.h>

#include "two_tone_simd.h"

namespace monocolor {

TwoToneRowParams MakeTwoToneRowParams(PixelLayout layout, COLORREF brightColor, COLORREF darkColor,
                                      Precision precision) {
  TwoToneRowParams params = {layout, precision, brightColor & 0xFFFFFF, darkColor & 0xFFFFFF, {}};
  for (std::int32_t y = 0; y < 256; ++y) params.colours[y] = BlendColor(brightColor, darkColor, y);
  return params;
}

void TwoToneRow_C(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params) {
  const int bpp = BytesPerPixel(params.layout);
  const int red = RedOffset(params.layout), blue = 2 - red;
  for (std::int32_t x = 0; x < width; ++x, row += bpp) {
    const COLORREF c =
        params.colours[PixelLuminance(row[red], row[1], row[blue], params.precision)];
    row[red] = static_cast<std::uint8_t>(RedOf(c));
    row[1] = static_cast<std::uint8_t>(GreenOf(c));
    row[blue] = static_cast<std::uint8_t>(BlueOf(c));
  }
}

#if defined(MONOCOLOR_HAVE_SIMD_ROWS)
namespace {

constexpr std::uint32_t FixedWeight(double weight, int bits) {
  return static_cast<std::uint32_t>(weight * (1 << bits));
}
constexpr double FixedWeightShortfall(double weight, int bits) {
  return weight * (1 << bits) - FixedWeight(weight, bits);
}

// The true weighted sum exceeds A by less than this, in units of 2^-bits.
constexpr std::int32_t FixedSlack(int bits) {
  return static_cast<std::int32_t>(255 * (FixedWeightShortfall(kRedWeight, bits) +
                                          FixedWeightShortfall(kGreenWeight, bits) +
                                          FixedWeightShortfall(kBlueWeight, bits))) +
         1;
}

// How far the sum rounded at each precision may stray from the true sum, in
// units of 2^-23: three roundings of values below 256 at 24 bits cost at most
// 384; at 53 or 64 bits far less than one.
constexpr std::int32_t RoundingMargin(Precision precision) {
  return precision == Precision::Single ? 640 : 1;
}

std::int32_t Pair(std::uint32_t low, std::uint32_t high) {
  return static_cast<std::int32_t>((low & 0xFFFF) | high << 16);
}

constexpr bool Divide255Exact() {
  for (std::uint32_t x = 0; x <= 255 * 255; ++x)
    if ((x * kDivide255) >> kDivide255Shift != x / 255) return false;
  return true;
}
static_assert(Divide255Exact());

}  // namespace

SimdConstants MakeSimdConstants(const TwoToneRowParams& params, int fixedBits) {
  const bool redFirst = RedOffset(params.layout) == 0;
  const std::uint32_t w0 = FixedWeight(redFirst ? kRedWeight : kBlueWeight, fixedBits);
  const std::uint32_t w1 = FixedWeight(kGreenWeight, fixedBits);
  const std::uint32_t w2 = FixedWeight(redFirst ? kBlueWeight : kRedWeight, fixedBits);
  const int half = fixedBits / 2;
  const std::uint32_t low = (1u << half) - 1;
  auto first = [&](COLORREF c) { return redFirst ? RedOf(c) : BlueOf(c); };
  auto last = [&](COLORREF c) { return redFirst ? BlueOf(c) : RedOf(c); };
  const COLORREF b = params.brightColor, d = params.darkColor;
  const std::int32_t margin = RoundingMargin(params.precision) << (fixedBits - 23);
  return {static_cast<std::int32_t>(w0),
          static_cast<std::int32_t>(w1),
          static_cast<std::int32_t>(w2),
          Pair(w0 >> half, w2 >> half),
          Pair(w0 & low, w2 & low),
          Pair(w1 >> half, 0),
          Pair(w1 & low, 0),
          Pair(255 * first(d), 255 * last(d)),
          Pair(first(b) - first(d), last(b) - last(d)),
          Pair(255 * GreenOf(d), 0),
          Pair(GreenOf(b) - GreenOf(d), 0),
          FixedSlack(fixedBits) + margin,
          margin};
}
#endif

}  // namespace monocolor
