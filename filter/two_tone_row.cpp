#include <monocolor/two_tone_row.h>

#include <bit>
#include <initializer_list>

#include "exact_weights.h"
#include "two_tone_simd.h"

namespace monocolor {

TwoToneRowParams MakeTwoToneRowParams(PixelLayout layout, COLORREF brightColor, COLORREF darkColor,
                                      Precision precision) {
  TwoToneRowParams params = {layout, precision, brightColor & 0xFFFFFF, darkColor & 0xFFFFFF, {}};
  for (std::int32_t y = 0; y < 256; ++y) params.colours[y] = BlendColor(brightColor, darkColor, y);
  return params;
}

namespace {

using namespace exact_sum;

// floor(weight * 2^bits), from the exact weights: the module builds these
// constants in its caller's thread, whose x87 unit may round to 24 bits.
constexpr std::uint32_t FixedWeight(std::uint64_t exactWeight, int bits) {
  return static_cast<std::uint32_t>(exactWeight >> (kFractionBits - bits));
}

// The true weighted sum exceeds A by less than this, in units of 2^-bits.
constexpr std::int32_t FixedSlack(int bits) {
  const int shift = kFractionBits - bits;
  std::uint64_t shortfall = 0;  // units of 2^-56, below 3 * 2^shift
  for (std::uint64_t w : {kRed, kGreen, kBlue}) shortfall += w - (w >> shift << shift);
  return static_cast<std::int32_t>((255 * shortfall) >> shift) + 1;
}

// How far the sum rounded at each precision may stray from the true sum, in
// units of 2^-23: five roundings of values below 256 at 24 bits cost at most
// 320; at 53 or 64 bits far less than one.
constexpr std::int32_t RoundingMargin(Precision precision) {
  return precision == Precision::Single ? 640 : 1;
}

// How far below A the rounded sum may fall, in units of 2^-23. At 24 bits by
// the margin. At 53 or 64 bits not at all: black sums to exactly 0, and any
// other colour has a true sum above A by at least the smallest shortfall of a
// weight, far more than five roundings of values below 256 at 53 bits take
// away (under 2^-43). Kernels then need not hold the interval's lower end at 0.
constexpr bool ShortfallsExceedDoubleRounding(int bits) {
  const int shift = kFractionBits - bits;
  for (std::uint64_t w : {kRed, kGreen, kBlue})
    if ((w & ((std::uint64_t{1} << shift) - 1)) <= std::uint64_t{1} << (kFractionBits - 43))
      return false;
  return true;
}
static_assert(ShortfallsExceedDoubleRounding(22) && ShortfallsExceedDoubleRounding(23) &&
              ShortfallsExceedDoubleRounding(24));
constexpr std::int32_t RoundingMarginBelow(Precision precision) {
  return precision == Precision::Single ? RoundingMargin(precision) : 0;
}

template <Precision P>
constexpr int kSignificandBits = SignificandBits(P);

// v rounded to nearest-even at the precision's significand width, without
// branches: half a unit less one, plus the unit's own bit, carries into the
// unit exactly when v rounds up.
template <Precision P>
std::uint64_t RoundTo(std::uint64_t v) {
  const int excess = std::bit_width(v) - kSignificandBits<P>;
  if constexpr (P == Precision::Extended) return v;  // never more than 64 bits
  const int e = excess > 0 ? excess : 0;
  const std::uint64_t unit = std::uint64_t{1} << e;
  const std::uint64_t bias = e > 0 ? (unit >> 1) - 1 + ((v >> e) & 1) : 0;
  return (v + bias) & ~(unit - 1);
}

// The exact sum of the exact products lies within this of the sum rounded
// at the precision, in units of 2^-56: five roundings (three products, two
// sums) of values below 256, each off by at most half a unit in the last of
// the significand's bits. Extended rounds nothing: products take at most 61
// bits, sums at most 64.
template <Precision P>
constexpr std::uint64_t kMargin = P == Precision::Extended
                                      ? 0
                                      : 5 * (std::uint64_t{1} << (63 - kSignificandBits<P>));

// Y as PixelLuminance gives it, from the exact sum S: S is the answer
// wherever the whole of [S - margin, S + margin] truncates to one integer (the
// rounded sum is never below 0); only the rare sums that close to an integer
// go through the rounding step by step.
template <Precision P>
[[gnu::noinline]] std::uint32_t ExactLuminance(std::uint32_t red, std::uint32_t green,
                                               std::uint32_t blue) {
  const std::uint64_t r = red * kRed, g = green * kGreen, b = blue * kBlue;
  const std::uint64_t sum = r + g + b;
  if constexpr (P != Precision::Extended) {
    const std::uint64_t low = sum - (sum < kMargin<P> ? sum : kMargin<P>);
    if (((low ^ (sum + kMargin<P>)) >> kFractionBits) != 0) {
      const std::uint64_t rounded =
          RoundTo<P>(RoundTo<P>(RoundTo<P>(r) + RoundTo<P>(g)) + RoundTo<P>(b));
      const auto y = static_cast<std::uint32_t>(rounded >> kFractionBits);
      return y > 255 ? 255 : y;
    }
  }
  return static_cast<std::uint32_t>(sum >> kFractionBits);  // white: 255.000255
}

// First the 32-bit estimate the SIMD rows make (two_tone_simd.h), in units of
// 2^-24: t = A + upper bounds the rounded sum from above, t - width from
// below, so wherever the fraction of t is at least width, or t is below 1, t
// truncates like the rounded sum. Cheaper than the exact sum, above all on
// 32-bit x86.
constexpr int kEstimateBits = 24;
template <Precision P>
constexpr std::uint32_t kUpper = FixedSlack(kEstimateBits) + (RoundingMargin(P) << 1);
template <Precision P>
constexpr std::uint32_t kWidth = kUpper<P> + (RoundingMarginBelow(P) << 1);

template <Precision P>
std::uint32_t Luminance(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  constexpr std::uint32_t kR = FixedWeight(kRed, kEstimateBits);
  constexpr std::uint32_t kG = FixedWeight(kGreen, kEstimateBits);
  constexpr std::uint32_t kB = FixedWeight(kBlue, kEstimateBits);
  constexpr std::uint32_t kOne = 1u << kEstimateBits;
  const std::uint32_t t = red * kR + green * kG + blue * kB + kUpper<P>;
  if ((t & (kOne - 1)) >= kWidth<P> || t < kOne) return t >> kEstimateBits;
  return ExactLuminance<P>(red, green, blue);
}

template <Precision P, int kBytesPerPixel, int kRed>
void Row(std::uint8_t* row, std::int32_t width, const COLORREF* colours) {
  constexpr int kBlue = 2 - kRed;
  for (std::int32_t x = 0; x < width; ++x, row += kBytesPerPixel) {
    const COLORREF c = colours[Luminance<P>(row[kRed], row[1], row[kBlue])];
    row[kRed] = static_cast<std::uint8_t>(RedOf(c));
    row[1] = static_cast<std::uint8_t>(GreenOf(c));
    row[kBlue] = static_cast<std::uint8_t>(BlueOf(c));
  }
}

template <Precision P>
void RowAt(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params) {
  switch (params.layout) {
    case PixelLayout::BGR:
      return Row<P, 3, 2>(row, width, params.colours);
    case PixelLayout::RGB:
      return Row<P, 3, 0>(row, width, params.colours);
    case PixelLayout::BGRA:
      return Row<P, 4, 2>(row, width, params.colours);
    case PixelLayout::RGBA:
      return Row<P, 4, 0>(row, width, params.colours);
  }
}

}  // namespace

void TwoToneRow_C(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params) {
  switch (params.precision) {
    case Precision::Single:
      return RowAt<Precision::Single>(row, width, params);
    case Precision::Double:
      return RowAt<Precision::Double>(row, width, params);
    case Precision::Extended:
      return RowAt<Precision::Extended>(row, width, params);
  }
}

#if defined(MONOCOLOR_HAVE_SIMD_ROWS)
namespace {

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
  const std::uint32_t w0 = FixedWeight(redFirst ? kRed : kBlue, fixedBits);
  const std::uint32_t w1 = FixedWeight(kGreen, fixedBits);
  const std::uint32_t w2 = FixedWeight(redFirst ? kBlue : kRed, fixedBits);
  const int half = fixedBits / 2;
  const std::uint32_t low = (1u << half) - 1;
  auto first = [&](COLORREF c) { return redFirst ? RedOf(c) : BlueOf(c); };
  auto last = [&](COLORREF c) { return redFirst ? BlueOf(c) : RedOf(c); };
  const COLORREF b = params.brightColor, d = params.darkColor;
  // Margins in units of 2^-fixedBits, rounded up.
  auto units = [&](std::int32_t m) {
    return fixedBits >= 23 ? m << (fixedBits - 23) : (m + 1) >> (23 - fixedBits);
  };
  const std::int32_t margin = units(RoundingMargin(params.precision));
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
          units(RoundingMarginBelow(params.precision))};
}
#endif

}  // namespace monocolor
