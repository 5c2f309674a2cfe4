#include "tone_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <vector>

namespace monocolor {
namespace {

// The platform's pow, cbrt, atan2, sin and cos differ in their last bits from
// one C library to the next; these are made of operations that do not. They
// are accurate to a few units in the last place over the ranges used here,
// far closer than the tables need.

// ln 2 in two parts: the first has enough trailing zeros that its product
// with any exponent of a double is exact.
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr double kInverseLn2 = 1.44269504088896340736;
constexpr double kSqrtHalf = 0.70710678118654752440;
constexpr double kPi = 3.14159265358979323846;
// pi / 2 in two parts, as ln 2.
constexpr double kHalfPiHigh = 1.57079632673412561417e+00;
constexpr double kHalfPiLow = 6.07710050650619224932e-11;

// 2 / (2k + 1) for k from 1, and 1 / n! for n from 0, as the nearest doubles,
// written out so that no compiler works them out its own way.
constexpr double kLogSeries[] = {0.6666666666666666,  0.4,
                                 0.2857142857142857,  0.2222222222222222,
                                 0.18181818181818182, 0.15384615384615385,
                                 0.13333333333333333, 0.11764705882352941,
                                 0.10526315789473684, 0.09523809523809523};
constexpr double kExpSeries[] = {1.0,
                                 1.0,
                                 0.5,
                                 0.16666666666666666,
                                 0.041666666666666664,
                                 0.008333333333333333,
                                 0.001388888888888889,
                                 0.0001984126984126984,
                                 2.48015873015873e-05,
                                 2.7557319223985893e-06,
                                 2.755731922398589e-07,
                                 2.505210838544172e-08,
                                 2.08767569878681e-09,
                                 1.6059043836821613e-10,
                                 1.1470745597729725e-11};

// x > 0.
double Log(double x) {
  int exponent;
  double m = std::frexp(x, &exponent);  // exact: m in [0.5, 1)
  if (m < kSqrtHalf) {
    m *= 2;
    --exponent;
  }
  // ln m = 2 atanh(s) = 2s + s^3 (2/3 + s^2 (2/5 + ...)), |s| below 0.172.
  const double s = (m - 1) / (m + 1), s2 = s * s;
  double series = 0;
  for (int k = std::size(kLogSeries) - 1; k >= 0; --k) series = series * s2 + kLogSeries[k];
  const double e = exponent;
  return e * kLn2High + (e * kLn2Low + (2 * s + s * s2 * series));
}

double Exp(double x) {
  if (x < -1100) return 0;  // below the least double, and k fits an int
  const double k = std::floor(x * kInverseLn2 + 0.5);
  const double r = (x - k * kLn2High) - k * kLn2Low;  // |r| at most about ln 2 / 2
  // The series to r^14, its even and odd terms apart.
  const double r2 = r * r;
  double even = 0, odd = 0;
  for (int n = 14; n >= 0; n -= 2) even = even * r2 + kExpSeries[n];
  for (int n = 13; n >= 1; n -= 2) odd = odd * r2 + kExpSeries[n];
  return std::ldexp(even + r * odd, static_cast<int>(k));  // exact
}

// x^y for x >= 0.
double Power(double x, double y) { return x > 0 ? Exp(y * Log(x)) : 0; }

// The real cube root, sign and all, with a Newton step after the estimate.
double CubeRoot(double x) {
  if (x == 0) return 0;
  const double a = std::abs(x);
  double r = Exp(Log(a) / 3);
  r -= (r - a / (r * r)) / 3;
  return x < 0 ? -r : r;
}

// atan x for 0 <= x <= 1: two halvings of the angle, atan x = 2 atan(x / (1
// + sqrt(1 + x^2))), leave x at most tan(pi / 16), where the series to x^27
// is enough.
double AtanOfUnit(double x) {
  for (int i = 0; i < 2; ++i) x = x / (1 + std::sqrt(1 + x * x));
  const double x2 = x * x;
  double series = 0;
  for (int k = 27; k >= 3; k -= 2) series = ((k % 4 == 1) ? 1.0 / k : -1.0 / k) + series * x2;
  return 4 * (x + x * x2 * series);
}

// The angle of (x, y) from -pi to pi.
double Atan2(double y, double x) {
  const double ax = std::abs(x), ay = std::abs(y);
  if (ax == 0 && ay == 0) return 0;
  double angle = ay <= ax ? AtanOfUnit(ay / ax) : kPi / 2 - AtanOfUnit(ax / ay);
  if (x < 0) angle = kPi - angle;
  return y < 0 ? -angle : angle;
}

// (-1)^k / (2k + 1)! and (-1)^k / (2k)!, as the nearest doubles.
constexpr double kSinSeries[] = {1.0,
                                 -0.16666666666666666,
                                 0.008333333333333333,
                                 -0.0001984126984126984,
                                 2.7557319223985893e-06,
                                 -2.505210838544172e-08,
                                 1.6059043836821613e-10,
                                 -7.647163731819816e-13,
                                 2.8114572543455206e-15,
                                 -8.22063524662433e-18};
constexpr double kCosSeries[] = {1.0,
                                 -0.5,
                                 0.041666666666666664,
                                 -0.001388888888888889,
                                 2.48015873015873e-05,
                                 -2.755731922398589e-07,
                                 2.08767569878681e-09,
                                 -1.1470745597729725e-11,
                                 4.779477332387385e-14,
                                 -1.5619206968586225e-16};

// sin and cos of an angle of a few turns at most.
void SinCos(double angle, double& sine, double& cosine) {
  const double q = std::floor(angle / (kPi / 2) + 0.5);
  const double r = (angle - q * kHalfPiHigh) - q * kHalfPiLow;  // |r| <= pi / 4
  const double r2 = r * r;
  double s = 0, c = 0;
  for (int k = std::size(kSinSeries) - 1; k >= 0; --k) s = s * r2 + kSinSeries[k];
  for (int k = std::size(kCosSeries) - 1; k >= 0; --k) c = c * r2 + kCosSeries[k];
  s *= r;
  switch (static_cast<int>(q - 4 * std::floor(q / 4))) {
    case 0:
      sine = s, cosine = c;
      break;
    case 1:
      sine = c, cosine = -s;
      break;
    case 2:
      sine = -s, cosine = -c;
      break;
    default:
      sine = -c, cosine = s;
      break;
  }
}

// IEC 61966-2-1's transfer function undone: an encoded value from 0 to 1 to
// linear light.
double Decode(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : Power((encoded + 0.055) / 1.055, 2.4);
}

// Linear light back to the nearest of levels + 1 encoded values, by where it
// falls among the linear values half way between them: decode((n + 0.5) /
// levels) for n from 0 to levels - 1. Only the decoding needs a power.
class Encoder {
 public:
  // Levels beyond kMostThresholds (the 16-bit map's in 256ths) would make a
  // table of a hundred megabytes: each value is then estimated by the
  // transfer function and the estimate walked to the answer.
  static constexpr std::uint32_t kMostThresholds = 1 << 20;

  Encoder(std::uint32_t levels, bool whole) : levels_(levels) {
    if (!whole) return;
    if (levels > kMostThresholds) {
      estimate_ = true;
      return;
    }
    thresholds_.resize(levels);
    for (std::uint32_t n = 0; n < levels; ++n) thresholds_[n] = Threshold(n);
  }

  // From guess, the answer for the last value near this one, the answer
  // is a few steps away in a whole table; else a binary search.
  std::uint32_t operator()(double linear, std::uint32_t* guess) const {
    if (guess != nullptr && !thresholds_.empty()) {
      std::uint32_t n = *guess;
      while (n > 0 && thresholds_[n - 1] > linear) --n;
      while (n < levels_ && thresholds_[n] <= linear) ++n;
      return *guess = n;
    }
    if (estimate_) {
      // The first n whose threshold lies above linear, as the search finds.
      const double encoded =
          linear <= 0.0031308 ? linear * 12.92 : 1.055 * Power(linear, 1 / 2.4) - 0.055;
      std::uint32_t n = static_cast<std::uint32_t>(
          std::clamp(std::floor(encoded * levels_), 0.0, static_cast<double>(levels_)));
      while (n > 0 && Threshold(n - 1) > linear) --n;
      while (n < levels_ && Threshold(n) <= linear) ++n;
      return n;
    }
    std::uint32_t low = 0, high = levels_;  // the answer lies in [low, high]
    while (low < high) {
      const std::uint32_t mid = low + (high - low) / 2;
      if ((thresholds_.empty() ? Threshold(mid) : thresholds_[mid]) <= linear)
        low = mid + 1;
      else
        high = mid;
    }
    return low;
  }

 private:
  double Threshold(std::uint32_t n) const {
    return Decode(static_cast<double>(2 * n + 1) / (2.0 * levels_));
  }

  std::uint32_t levels_;
  bool estimate_ = false;
  std::vector<double> thresholds_;
};

using Point = std::array<double, 3>;
using Matrix = std::array<double, 9>;

Point Times(const Matrix& m, const Point& p) {
  return {m[0] * p[0] + m[1] * p[1] + m[2] * p[2], m[3] * p[0] + m[4] * p[1] + m[5] * p[2],
          m[6] * p[0] + m[7] * p[1] + m[8] * p[2]};
}

// CSS Color 4's matrices: linear sRGB to XYZ (D65), XYZ to LMS, LMS' to
// OKLab, and back.
constexpr Matrix kSrgbToXyz = {506752.0 / 1228815, 87881.0 / 245763,  12673.0 / 70218,
                               87098.0 / 409605,   175762.0 / 245763, 12673.0 / 175545,
                               7918.0 / 409605,    87881.0 / 737289,  1001167.0 / 1053270};
constexpr Matrix kXyzToLms = {0.819022437996703,  0.3619062600528904, -0.1288737815209879,
                              0.0329836539323885, 0.9292868615863434, 0.0361446663506424,
                              0.0481771893596242, 0.2642395317527308, 0.6335478284694309};
constexpr Matrix kLmsToOklab = {0.210454268309314,  0.7936177747023054, -0.0040720430116193,
                                1.9779985324311684, -2.42859224204858,  0.450593709617411,
                                0.0259040424655478, 0.7827717124575296, -0.8086757549230774};
constexpr Matrix kOklabToLms = {1, 0.3963377773761749,  0.2158037573099136,
                                1, -0.1055613458156586, -0.0638541728258133,
                                1, -0.0894841775298119, -1.2914855480194092};
constexpr Matrix kLmsToXyz = {1.2268798758459243,  -0.5578149944602171, 0.2813910456659647,
                              -0.0405757452148008, 1.112286803280317,   -0.0717110580655164,
                              -0.0763729366746601, -0.4214933324022432, 1.5869240198367816};
constexpr Matrix kXyzToSrgb = {12831.0 / 3959,     -329.0 / 214,       -1974.0 / 3959,
                               -851781.0 / 878810, 1648619.0 / 878810, 36519.0 / 878810,
                               705.0 / 12673,      -2585.0 / 12673,    705.0 / 667};

// A chroma below this has no hue worth keeping.
constexpr double kNoChroma = 0.0001;

// The stop's colour in the space the map mixes in.
Point PointOf(Rgb c, ToneSpace space) {
  const Point linear = {Decode(c.r / 255.0), Decode(c.g / 255.0), Decode(c.b / 255.0)};
  if (space == ToneSpace::Linear) return linear;
  const Point lms = Times(kXyzToLms, Times(kSrgbToXyz, linear));
  const Point lab = Times(kLmsToOklab, {CubeRoot(lms[0]), CubeRoot(lms[1]), CubeRoot(lms[2])});
  if (space == ToneSpace::Oklab) return lab;
  return {lab[0], std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]), Atan2(lab[2], lab[1])};
}

Point Mixed(Point from, Point to, double t, ToneSpace space, ToneHue hue) {
  if (space == ToneSpace::Oklch) {
    if (from[1] < kNoChroma && to[1] >= kNoChroma) from[2] = to[2];
    if (to[1] < kNoChroma && from[1] >= kNoChroma) to[2] = from[2];
    // As CSS Color 4 turns the hues apart; both are in (-pi, pi].
    const double turn = to[2] - from[2];
    switch (hue) {
      case ToneHue::Shorter:
        if (turn > kPi) to[2] -= 2 * kPi;
        if (turn < -kPi) to[2] += 2 * kPi;
        break;
      case ToneHue::Longer:
        if (turn > 0 && turn < kPi) to[2] -= 2 * kPi;
        if (turn > -kPi && turn <= 0) to[2] += 2 * kPi;
        break;
      case ToneHue::Increasing:
        if (turn < 0) to[2] += 2 * kPi;
        break;
      case ToneHue::Decreasing:
        if (turn > 0) to[2] -= 2 * kPi;
        break;
    }
  }
  return {from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t,
          from[2] + (to[2] - from[2]) * t};
}

// guesses: the channels' last answers, for a whole table; else null.
Colour32 Encoded(Point p, ToneSpace space, const Encoder& encode, std::uint32_t* guesses) {
  if (space == ToneSpace::Oklch) {
    double sine, cosine;
    SinCos(p[2], sine, cosine);
    p = {p[0], p[1] * cosine, p[1] * sine};
  }
  if (space != ToneSpace::Linear) {
    const Point lms = Times(kOklabToLms, p);
    p = Times(kXyzToSrgb, Times(kLmsToXyz, {lms[0] * lms[0] * lms[0], lms[1] * lms[1] * lms[1],
                                            lms[2] * lms[2] * lms[2]}));
  }
  auto channel = [&](int c) {
    return encode(std::clamp(p[c], 0.0, 1.0), guesses == nullptr ? nullptr : guesses + c);
  };
  return {channel(0), channel(1), channel(2)};
}

// A map made ready for its entries. For one entry only the two stops around
// it are converted; for a whole table every stop is, once. Positions sit at
// levels / 255 a level, colours at colourLevels / 255 (finer, for dither).
class Entries {
 public:
  Entries(const ToneMap& map, std::uint32_t levels, std::uint32_t colourLevels, bool whole)
      : map_(map),
        count_(std::clamp(map.count, 1, kMaxToneStops)),
        widen_(levels / 255),
        colourWiden_(colourLevels / 255),
        encode_(colourLevels, whole && map.space != ToneSpace::Srgb) {
    for (int i = 0; i < count_; ++i) at_[i] = PositionOf(map.stops[i]) * widen_;
    if (!whole) return;
    points_.resize(static_cast<std::size_t>(count_));
    exponents_.resize(static_cast<std::size_t>(count_));
    for (int i = 0; i < count_; ++i) {
      if (map.space != ToneSpace::Srgb) points_[i] = PointOf(map.stops[i].colour, map.space);
      exponents_[i] = Exponent(i);
    }
  }

  // guesses as Encoded takes them; the alpha, from 0 to levels, into alpha.
  Colour32 operator()(std::uint32_t y, std::uint32_t* guesses, std::uint16_t& alpha) const {
    const std::int64_t at = std::int64_t{y} * kPositionUnit;
    // The last stop at or below Y; the first stop when there is none.
    const int i =
        std::max<int>(0, static_cast<int>(std::upper_bound(at_, at_ + count_, at) - at_) - 1);
    const Rgb from = map_.stops[i].colour;
    const std::uint32_t a0 = map_.stops[i].alpha;
    alpha = static_cast<std::uint16_t>(a0 * widen_);
    if (i + 1 == count_ || at <= at_[i]) return Widened(from);
    const Rgb to = map_.stops[i + 1].colour;
    const std::uint32_t a1 = map_.stops[i + 1].alpha;
    alpha = static_cast<std::uint16_t>(a1 * widen_);
    const auto span = static_cast<std::uint64_t>(at_[i + 1] - at_[i]);  // above Y, so not 0
    const auto towards = static_cast<std::uint64_t>(at - at_[i]);
    const double exponent = exponents_.empty() ? Exponent(i) : exponents_[i];
    const bool opaque = a0 == 255 && a1 == 255;
    if (map_.space == ToneSpace::Srgb && exponent == 1) {
      // Premultiplied: colour times alpha mixed, then divided by the alpha
      // mixed; opaque stops divide by 255 span, which is the plain mix.
      const std::uint64_t w0 = opaque ? 1 : a0, w1 = opaque ? 1 : a1;
      const std::uint64_t weight = w0 * (span - towards) + w1 * towards;
      alpha = static_cast<std::uint16_t>((a0 * (span - towards) + a1 * towards) * widen_ / span);
      // The colour's widening taken out of the sum and put back by the
      // quotient and remainder, which stay within 64 bits at 65535 * 256
      // levels: floor(s c / w) = (s / w) c + (s % w) c / w.
      auto between = [&](std::uint64_t a, std::uint64_t b) {
        if (weight == 0) return std::uint32_t{0};  // transparent: no colour to keep
        const std::uint64_t sum = a * w0 * (span - towards) + b * w1 * towards;
        return static_cast<std::uint32_t>(sum / weight * colourWiden_ +
                                          sum % weight * colourWiden_ / weight);
      };
      return {between(from.r, to.r), between(from.g, to.g), between(from.b, to.b)};
    }
    double t = static_cast<double>(towards) / static_cast<double>(span);
    if (exponent != 1) t = Power(t, exponent);
    const double alphaAt = a0 + (static_cast<double>(a1) - a0) * t;
    if (map_.space == ToneSpace::Srgb) {
      alpha =
          static_cast<std::uint16_t>(std::clamp(std::floor(alphaAt * widen_), 0.0, 255.0 * widen_));
      auto between = [&](std::uint32_t a, std::uint32_t b) {
        const double low = a * colourWiden_, high = b * colourWiden_;
        const double v = opaque ? std::floor(low + (high - low) * t)
                         : alphaAt > 0
                             ? std::floor((low * a0 + (high * a1 - low * a0) * t) / alphaAt)
                             : 0;
        return static_cast<std::uint32_t>(std::clamp(v, std::min(low, high), std::max(low, high)));
      };
      return {between(from.r, to.r), between(from.g, to.g), between(from.b, to.b)};
    }
    alpha = static_cast<std::uint16_t>(
        std::clamp(std::floor(alphaAt * widen_ + 0.5), 0.0, 255.0 * widen_));
    Point a = points_.empty() ? PointOf(from, map_.space) : points_[i];
    Point b = points_.empty() ? PointOf(to, map_.space) : points_[i + 1];
    if (opaque) return Encoded(Mixed(a, b, t, map_.space, map_.hue), map_.space, encode_, guesses);
    // Premultiplied as CSS does: every coordinate but a hue.
    // A transparent stop's chroma becomes 0, and so its hue the other's.
    const int premultiplied = map_.space == ToneSpace::Oklch ? 2 : 3;
    for (int c = 0; c < premultiplied; ++c) {
      a[c] *= a0 / 255.0;
      b[c] *= a1 / 255.0;
    }
    Point mixed = Mixed(a, b, t, map_.space, map_.hue);
    if (alphaAt <= 0) return {0, 0, 0};
    for (int c = 0; c < premultiplied; ++c) mixed[c] /= alphaAt / 255.0;
    return Encoded(mixed, map_.space, encode_, guesses);
  }

 private:
  Colour32 Widened(Rgb c) const {
    return {c.r * colourWiden_, c.g * colourWiden_, c.b * colourWiden_};
  }

  // The power a hint bends t by between stop i and the next: ln 0.5 / ln H
  // for a hint H of the way, 1 for none or one half way.
  double Exponent(int i) const {
    const std::uint32_t hint = map_.stops[i].hint;
    if (hint == 0 || i + 1 >= count_) return 1;
    const std::int64_t from = PositionOf(map_.stops[i]), to = PositionOf(map_.stops[i + 1]);
    // One half way, or one not between the stops, as a map ToneMapProblem
    // names may hold, leaves t as it is.
    if (2 * std::int64_t{hint} == from + to || hint <= from || hint >= to) return 1;
    const double h = static_cast<double>(hint - from) / static_cast<double>(to - from);
    return Log(0.5) / Log(h);
  }

  const ToneMap& map_;
  int count_;
  std::uint32_t widen_, colourWiden_;
  Encoder encode_;
  std::int64_t at_[kMaxToneStops] = {};
  std::vector<Point> points_;
  std::vector<double> exponents_;
};

Colour16 Narrowed(Colour32 c) {
  return {static_cast<std::uint16_t>(c.red), static_cast<std::uint16_t>(c.green),
          static_cast<std::uint16_t>(c.blue)};
}

template <typename Entry, typename Store>
void EachEntry(const ToneMap& map, std::uint32_t levels, std::uint32_t colourLevels, Entry* entries,
               std::uint16_t* alphas, Store store) {
  const Entries entry(map, levels, colourLevels == 0 ? levels : colourLevels, true);
  std::uint32_t guesses[3] = {};
  std::uint16_t alpha;
  for (std::uint32_t y = 0; y <= levels; ++y) {
    entries[y] = store(entry(y, guesses, alpha));
    if (alphas != nullptr) alphas[y] = alpha;
  }
}

}  // namespace

Colour16 ToneEntry(const ToneMap& map, std::uint32_t y, std::uint32_t levels) {
  std::uint16_t alpha;
  return Narrowed(Entries(map, levels, levels, false)(std::min(y, levels), nullptr, alpha));
}

void ToneEntries(const ToneMap& map, std::uint32_t levels, Colour16* entries, std::uint16_t* alphas,
                 std::uint32_t colourLevels) {
  EachEntry(map, levels, colourLevels, entries, alphas, Narrowed);
}

void ToneEntries(const ToneMap& map, std::uint32_t levels, Colour32* entries, std::uint16_t* alphas,
                 std::uint32_t colourLevels) {
  EachEntry(map, levels, colourLevels, entries, alphas, [](Colour32 c) { return c; });
}

}  // namespace monocolor
