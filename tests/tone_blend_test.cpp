// The tone map's blend modes, dither and alpha against their definitions
// written out here in doubles: CSS compositing's formulas on values from 0
// to 1, rounded to nearest, half up. The library works them in integers; the
// two agree wherever a result is not within 1e-9 of a half, and the exact
// results are rationals of small denominators (or soft-light's square
// roots), far from that but for true halves, which both take up.
#include <gtest/gtest.h>
#include <monocolor/equalize.h>
#include <monocolor/tone_blend.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_16.h>
#include <monocolor/two_tone_image.h>
#include <monocolor/two_tone_pass.h>
#include <monocolor/two_tone_row.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kernels_here.h"
#include "tone_maps.h"

namespace monocolor {
namespace {

using testing::Map;

constexpr Rgb kInk = {32, 16, 64}, kRose = {200, 60, 90}, kCream = {255, 224, 160};
constexpr ToneBlend kModes[] = {ToneBlend::Normal,  ToneBlend::Multiply,  ToneBlend::Screen,
                                ToneBlend::Overlay, ToneBlend::SoftLight, ToneBlend::HardLight,
                                ToneBlend::Color,   ToneBlend::Luminosity};
constexpr const char* kModeNames[] = {"normal",     "multiply",   "screen", "overlay",
                                      "soft-light", "hard-light", "color",  "luminosity"};

std::uint32_t RoundHalfUp(double v) {
  return static_cast<std::uint32_t>(std::floor(v + 0.5 + 1e-9));
}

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

double Separable(ToneBlend mode, double b, double s) {
  switch (mode) {
    case ToneBlend::Multiply:
      return Multiply(b, s);
    case ToneBlend::Screen:
      return Screen(b, s);
    case ToneBlend::Overlay:
      return HardLight(s, b);
    case ToneBlend::SoftLight:
      return SoftLight(b, s);
    case ToneBlend::HardLight:
      return HardLight(b, s);
    default:
      return s;
  }
}

using Colour = std::array<double, 3>;

double Lum(const Colour& c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }

Colour ClipColor(Colour c) {
  const double l = Lum(c);
  const double n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  if (n < 0)
    for (double& v : c) v = l + (v - l) * l / (l - n);
  if (x > 1)
    for (double& v : c) v = l + (v - l) * (1 - l) / (x - l);
  return c;
}

Colour SetLum(Colour c, double l) {
  const double d = l - Lum(c);
  for (double& v : c) v += d;
  return ClipColor(c);
}

Colour Of(Rgb c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0}; }

// The definition: B, then the strength as opacity; Normal by the map's
// truncating rule.
Rgb Reference(ToneBlend mode, Rgb backdrop, Rgb source, std::uint32_t strength) {
  const Colour b = Of(backdrop), s = Of(source);
  Colour blended;
  if (mode == ToneBlend::Color)
    blended = SetLum(s, Lum(b));
  else if (mode == ToneBlend::Luminosity)
    blended = SetLum(b, Lum(s));
  else
    for (int i = 0; i < 3; ++i) blended[i] = Separable(mode, b[i], s[i]);
  const std::uint32_t o[3] = {backdrop.r, backdrop.g, backdrop.b},
                      m[3] = {source.r, source.g, source.b};
  std::uint8_t out[3];
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t v = RoundHalfUp(255 * blended[i]);
    out[i] = static_cast<std::uint8_t>(
        mode == ToneBlend::Normal ? (o[i] * (255 - strength) + m[i] * strength) / 255
                                  : RoundHalfUp((o[i] * (255 - strength) + v * strength) / 255.0));
  }
  return {out[0], out[1], out[2]};
}

TEST(ToneBlend, SeparableModesForEveryPairOfBytesAndSomeStrengths) {
  for (const std::uint32_t strength : {255u, 153u, 1u}) {
    for (const ToneBlend mode : kModes) {
      if (!IsSeparable(mode)) continue;
      for (std::uint32_t b = 0; b < 256; ++b)
        for (std::uint32_t s = 0; s < 256; ++s) {
          const Rgb backdrop = {static_cast<std::uint8_t>(b), 0, 255},
                    source = {static_cast<std::uint8_t>(s), 255, 0};
          ASSERT_EQ(BlendedPixel(mode, backdrop, source, static_cast<std::uint8_t>(strength)),
                    Reference(mode, backdrop, source, strength))
              << kModeNames[static_cast<int>(mode)] << " of " << s << " over " << b << " at "
              << strength;
        }
    }
  }
}

TEST(ToneBlend, AModeItDoesNotKnowIsRefusedAndTouchesNothing) {
  ToneMap map = Map({{0, kInk}, {255, kCream}});
  map.blend = static_cast<ToneBlend>(8);
  EXPECT_STREQ(ToneMapProblem(map), "the tone map's blend mode is not one it knows");
  std::uint8_t pixel[3] = {1, 2, 3};
  EXPECT_FALSE(ToneMapImage({pixel, 1, 1, 3, PixelLayout::RGB}, map));
  EXPECT_EQ(pixel[0], 1);
}

TEST(ToneBlend, TrueHalvesRoundUp) {
  // 0, 5, 5 has Lum 3.5 levels, 10, 0, 0 has 3: moved up half a level each
  // channel is 10.5, 0.5, 0.5.
  EXPECT_EQ(BlendColour(ToneBlend::Color, {0, 5, 5}, {10, 0, 0}), (Rgb{11, 1, 1}));
  EXPECT_EQ(BlendColour(ToneBlend::Luminosity, {10, 0, 0}, {0, 5, 5}), (Rgb{11, 1, 1}));
}

std::vector<std::pair<ToneBlend, bool>> EachModeDitheredOrNot() {
  std::vector<std::pair<ToneBlend, bool>> cases;
  for (const ToneBlend mode : kModes)
    for (const bool dither : {true, false}) cases.emplace_back(mode, dither);
  return cases;
}
const std::vector<std::pair<ToneBlend, bool>> kEachModeDitheredOrNot = EachModeDitheredOrNot();

// Every colour of a 4096 x 4096 picture under one map in each mode, through
// the whole image call, by every kernel's rows; dithered, each kernel's
// bytes are the scalar rows'.
TEST(ToneBlend, EveryColourUnderOneMapInEveryMode) {
  constexpr std::int32_t kSide = 4096;
  const ToneMap base = Map({{0, kInk}, {128, kRose}, {255, kCream}}, 153);
  std::vector<std::uint8_t> original(std::size_t{kSide} * kSide * 3);
  std::vector<Rgb> source(std::size_t{1} << 24);
  Rgb colours[256];
  ToneTable(base, colours);
  for (std::uint32_t c = 0; c < (1u << 24); ++c) {
    const Rgb rgb = RgbFromHex(c);
    original[3 * c] = rgb.r, original[3 * c + 1] = rgb.g, original[3 * c + 2] = rgb.b;
    source[c] = colours[PixelLuminance(rgb.r, rgb.g, rgb.b)];
  }
  std::vector<std::uint8_t> image, expected(original.size());
  const std::vector<Kernel> kernels = KernelsThatRunHere();
  for (const ToneBlend mode : kModes) {
    for (const std::uint8_t strength : {std::uint8_t{255}, std::uint8_t{153}}) {
      ToneMap map = base;
      map.blend = mode;
      map.strength = strength;
      // Separable modes by a table of the pairs, the others pixel by pixel.
      std::vector<std::uint8_t> pairs;
      if (IsSeparable(mode)) {
        pairs.resize(65536);
        for (std::uint32_t b = 0; b < 256; ++b)
          for (std::uint32_t s = 0; s < 256; ++s)
            pairs[b << 8 | s] = Reference(mode, {static_cast<std::uint8_t>(b), 0, 0},
                                          {static_cast<std::uint8_t>(s), 0, 0}, strength)
                                    .r;
      }
      for (std::uint32_t c = 0; c < (1u << 24); ++c) {
        const Rgb b = RgbFromHex(c), s = source[c];
        const Rgb out = IsSeparable(mode) ? Rgb{pairs[b.r << 8 | s.r], pairs[b.g << 8 | s.g],
                                                pairs[b.b << 8 | s.b]}
                                          : Reference(mode, b, s, strength);
        expected[3 * c] = out.r, expected[3 * c + 1] = out.g, expected[3 * c + 2] = out.b;
      }
      for (const bool dither : {false, true}) {
        map.dither = dither;
        if (dither) {
          expected = original;
          ASSERT_TRUE(ToneMapImage({expected.data(), kSide, kSide, kSide * 3, PixelLayout::RGB},
                                   map, {Precision::Double, Kernel::Scalar}));
        }
        for (const Kernel kernel : kernels) {
          image = original;
          ASSERT_TRUE(ToneMapImage({image.data(), kSide, kSide, kSide * 3, PixelLayout::RGB}, map,
                                   {Precision::Double, kernel}));
          const auto at = std::mismatch(image.begin(), image.end(), expected.begin()).first;
          ASSERT_TRUE(at == image.end())
              << kModeNames[static_cast<int>(mode)] << " at " << int{strength}
              << (dither ? " dithered, " : ", ") << KernelName(kernel) << ": byte "
              << (at - image.begin()) << " is " << int{*at} << ", not "
              << int{expected[static_cast<std::size_t>(at - image.begin())]};
        }
      }
    }
  }
}

// Rows of every width up to 70 and a few longer, in each layout, with the
// map's alpha and without, in every mode dithered or not and at two
// strengths: each kernel writes the scalar rows' bytes and touches neither
// the row padding nor the guard bytes around the picture.
TEST(ToneBlend, EveryWidthEveryKernelTouchesOnlyItsPixels) {
  constexpr std::size_t kGuard = 64;
  constexpr std::int32_t kHeight = 3;
  std::vector<std::int32_t> widths;
  for (std::int32_t w = 1; w <= 70; ++w) widths.push_back(w);
  widths.insert(widths.end(), {127, 128, 129, 1025});
  const std::vector<Kernel> kernels = KernelsThatRunHere();
  struct Case {
    PixelLayout layout;
    std::uint8_t alpha;  // of the map's middle stop
  };
  for (const Case c : {Case{PixelLayout::RGB, 255}, Case{PixelLayout::BGR, 255},
                       Case{PixelLayout::BGRA, 255}, Case{PixelLayout::RGBA, 100}}) {
    ToneMap map = Map({{0, kInk}, {128, kRose}, {255, kCream}});
    map.stops[1].alpha = c.alpha;
    for (const auto& [mode, dither] : kEachModeDitheredOrNot)
      for (const std::uint8_t strength : {std::uint8_t{255}, std::uint8_t{153}}) {
        map.blend = mode;
        map.dither = dither;
        map.strength = strength;
        for (const std::int32_t width : widths) {
          const int bpp = BytesPerPixel(c.layout);
          const std::ptrdiff_t stride = std::ptrdiff_t{width} * bpp + 1 + width % 5;
          std::vector<std::uint8_t> original(
              2 * kGuard + static_cast<std::size_t>(stride) * kHeight, 0xA5);
          std::uint32_t seed = static_cast<std::uint32_t>(width);
          for (std::int32_t y = 0; y < kHeight; ++y)
            for (std::int32_t i = 0; i < width * bpp; ++i)
              original[kGuard + static_cast<std::size_t>(stride * y + i)] =
                  static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
          std::vector<std::uint8_t> expected = original, image;
          ASSERT_TRUE(ToneMapImage({expected.data() + kGuard, width, kHeight, stride, c.layout},
                                   map, {Precision::Double, Kernel::Scalar}));
          for (std::size_t i = 0; i < kGuard; ++i)
            ASSERT_TRUE(expected[i] == 0xA5 && expected[expected.size() - 1 - i] == 0xA5);
          for (const Kernel kernel : kernels) {
            image = original;
            ASSERT_TRUE(ToneMapImage({image.data() + kGuard, width, kHeight, stride, c.layout}, map,
                                     {Precision::Double, kernel}));
            const auto at = std::mismatch(image.begin(), image.end(), expected.begin()).first;
            ASSERT_TRUE(at == image.end())
                << kModeNames[static_cast<int>(mode)] << " at " << int{strength}
                << (dither ? " dithered" : "") << ", layout " << static_cast<int>(c.layout)
                << ", map alpha " << int{c.alpha} << ", width " << width << ", "
                << KernelName(kernel) << ": byte " << (at - image.begin()) << " is " << int{*at}
                << ", not " << int{expected[static_cast<std::size_t>(at - image.begin())]};
          }
        }
      }
  }
}

// The 16 x 16 ordered matrix by its recursion: each quarter of the 2n x 2n
// matrix is 4 M plus 0, 2, 3 and 1.
std::array<std::array<std::uint32_t, 16>, 16> Bayer() {
  std::array<std::array<std::uint32_t, 16>, 16> m{};
  for (int n = 1; n < 16; n *= 2) {
    const auto before = m;
    constexpr std::uint32_t kAdd[2][2] = {{0, 2}, {3, 1}};  // [row][column]
    for (int y = 0; y < 2 * n; ++y)
      for (int x = 0; x < 2 * n; ++x) m[y][x] = 4 * before[y % n][x % n] + kAdd[y / n][x / n];
  }
  return m;
}

// A grey ramp across width columns, as bytes of layout RGB.
std::vector<std::uint8_t> Ramp(std::int32_t width, std::int32_t height) {
  std::vector<std::uint8_t> bytes(std::size_t(width) * height * 3);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        bytes[(std::size_t(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(x * 255 / (width - 1));
  return bytes;
}

// Sixteen levels from 64 to 80 across the whole luminance: most pixels fall
// between two levels.
const ToneMap kLowContrast = Map({{0, {64, 64, 64}}, {255, {80, 80, 80}}});

TEST(ToneDither, EveryByteIsTheExactValueOverItsThreshold) {
  constexpr std::int32_t kWidth = 1024, kHeight = 40;
  std::vector<std::uint8_t> image = Ramp(kWidth, kHeight);
  const std::vector<std::uint8_t> original = image;
  ToneMap map = kLowContrast;
  map.dither = true;
  ASSERT_TRUE(ToneMapImage({image.data(), kWidth, kHeight, kWidth * 3, PixelLayout::RGB}, map));
  const auto bayer = Bayer();
  for (std::int32_t y = 0; y < kHeight; ++y)
    for (std::int32_t x = 0; x < kWidth; ++x) {
      const std::size_t at = (std::size_t(y) * kWidth + x) * 3;
      const std::uint32_t g = original[at];
      const auto luminance = static_cast<std::uint32_t>(PixelLuminance(g, g, g));
      // The exact value in 256ths, truncated: (64 (255 - Y) + 80 Y) 256 / 255.
      const std::uint32_t value = (64 * (255 - luminance) + 80 * luminance) * 256 / 255;
      ASSERT_EQ(image[at], (value + bayer[y % 16][x % 16]) >> 8) << x << ", " << y;
      ASSERT_EQ(image[at + 1], image[at]);
      ASSERT_EQ(image[at + 2], image[at]);
    }
}

// Over a smooth ramp every aligned 16 x 16 box averages to the exact mapped
// values within 0.15 of a level; truncated, the boxes fall short by up to a
// level, the bands the dither is for.
TEST(ToneDither, KeepsTheLocalMeansWhereTruncationBands) {
  constexpr std::int32_t kWidth = 1024, kHeight = 64;
  const std::vector<std::uint8_t> original = Ramp(kWidth, kHeight);
  double worstDithered = 0, worstTruncated = 0;
  for (const bool dither : {true, false}) {
    std::vector<std::uint8_t> image = original;
    ToneMap map = kLowContrast;
    map.dither = dither;
    ASSERT_TRUE(ToneMapImage({image.data(), kWidth, kHeight, kWidth * 3, PixelLayout::RGB}, map));
    for (std::int32_t by = 0; by < kHeight; by += 16)
      for (std::int32_t bx = 0; bx < kWidth; bx += 16) {
        double got = 0, exact = 0;
        for (std::int32_t y = by; y < by + 16; ++y)
          for (std::int32_t x = bx; x < bx + 16; ++x) {
            const std::size_t at = (std::size_t(y) * kWidth + x) * 3;
            const std::uint32_t g = original[at];
            got += image[at];
            exact += 64 + 16.0 * PixelLuminance(g, g, g) / 255;
          }
        double& worst = dither ? worstDithered : worstTruncated;
        worst = std::max(worst, std::abs(got - exact) / 256);
      }
  }
  EXPECT_LE(worstDithered, 0.15);
  EXPECT_GE(worstTruncated, 0.5);
}

// The threshold is the pixel's place in the picture, not in a band or a row
// of a kernel: the same bytes on 1 and 15 threads, for every kernel here,
// with every blend mode laid over the dithered colour (and, for the kernels'
// blend rows, over the colour undithered), alpha multiplied or kept.
TEST(ToneDither, TheSameBytesOnOneAndFifteenThreadsAndEveryKernel) {
  constexpr std::int32_t kWidth = 1100, kHeight = 700;
  std::vector<std::uint8_t> original(std::size_t(kWidth) * kHeight * 4);
  std::uint32_t seed = 12345;
  for (std::uint8_t& b : original)
    b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
  ToneMap map = Map({{0, kInk}, {128, kRose}, {255, kCream}}, 200);
  map.dither = true;
  for (const std::uint8_t alpha : {std::uint8_t{100}, std::uint8_t{255}})
    for (const auto& [mode, dither] : kEachModeDitheredOrNot) {
      map.stops[1].alpha = alpha;
      map.blend = mode;
      map.dither = dither;
      std::vector<std::uint8_t> first;
      for (const KernelInfo& k : Kernels()) {
        if (!k.cpuRuns()) continue;
        for (const int threads : {1, 15}) {
          std::vector<std::uint8_t> image = original;
          ASSERT_TRUE(ToneMapImage({image.data(), kWidth, kHeight, kWidth * 4, PixelLayout::BGRA},
                                   map, {Precision::Double, k.kernel, threads}));
          if (first.empty())
            first = image;
          else
            ASSERT_TRUE(image == first)
                << kModeNames[static_cast<int>(mode)] << (dither ? " dithered, " : ", ")
                << "map alpha " << int{alpha} << ", " << k.name << " on " << threads;
        }
      }
    }
}

// A picture done in bands, each told where it starts, is the picture done
// whole; an equalizing map counts the view it is given.
TEST(ToneDither, BandsToldTheirFirstRowGiveTheWholePicturesBytes) {
  constexpr std::int32_t kWidth = 100, kHeight = 50;
  const std::vector<std::uint8_t> original = Ramp(kWidth, kHeight);
  ToneMap map = kLowContrast;
  map.dither = true;
  std::vector<std::uint8_t> whole = original, banded = original;
  ASSERT_TRUE(ToneMapImage({whole.data(), kWidth, kHeight, kWidth * 3, PixelLayout::RGB}, map));
  for (const auto& [first, end] : {std::pair{0, 7}, std::pair{7, 30}, std::pair{30, 50}})
    ASSERT_TRUE(ToneMapImage(
        {banded.data() + first * kWidth * 3, kWidth, end - first, kWidth * 3, PixelLayout::RGB},
        map, {}, {}, first));
  EXPECT_TRUE(whole == banded);

  ToneMap equalized = kLowContrast;
  equalized.equalize = true;
  std::vector<std::uint8_t> own = original, given = original;
  ASSERT_TRUE(ToneMapImage({own.data(), kWidth, kHeight, kWidth * 3, PixelLayout::RGB}, equalized));
  const ImageView view = {given.data(), kWidth, kHeight, kWidth * 3, PixelLayout::RGB};
  std::vector<std::uint64_t> histogram(256);
  ASSERT_TRUE(AddLuminanceHistogram(view, 8, Precision::Double, histogram));
  ASSERT_TRUE(ToneMapImage(view, equalized, {}, EqualizeRemap(histogram)));
  EXPECT_TRUE(own == given);
}

// A grey ramp across width columns at 16 bits, as samples of layout RGB.
std::vector<std::uint16_t> Ramp16(std::int32_t width, std::int32_t height) {
  std::vector<std::uint16_t> samples(std::size_t(width) * height * 3);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        samples[(std::size_t(y) * width + x) * 3 + c] =
            static_cast<std::uint16_t>(x * 65535 / (width - 1));
  return samples;
}

bool ToneMap16(std::vector<std::uint16_t>& samples, std::int32_t width, PixelLayout layout,
               const ToneMap& map, const TwoToneOptions& options = {}, std::int32_t first = 0,
               std::int32_t end = -1) {
  const int n = BytesPerPixel(layout);
  const auto height = static_cast<std::int32_t>(samples.size() / n / width);
  if (end < 0) end = height;
  return ToneMapImageOfDepth({reinterpret_cast<std::uint8_t*>(samples.data() + first * width * n),
                              width, end - first, width * n * 2, layout},
                             16, map, options, {}, first);
}

// At 16 bits the exact value is in 256ths of a 16-bit level, and every blend
// mode and the strength are laid over the dithered colour as at 8 bits.
TEST(ToneDither16, EverySampleIsTheExactValueOverItsThresholdUnderEveryMode) {
  constexpr std::int32_t kWidth = 700, kHeight = 20;
  const std::vector<std::uint16_t> original = Ramp16(kWidth, kHeight);
  const Rgb low = {64, 70, 90}, high = {80, 74, 100};
  const auto bayer = Bayer();
  for (const ToneBlend mode : kModes)
    for (const std::uint8_t strength : {std::uint8_t{255}, std::uint8_t{200}}) {
      ToneMap map = Map({{0, low}, {255, high}}, strength);
      map.blend = mode;
      map.dither = true;
      std::vector<std::uint16_t> image = original;
      ASSERT_TRUE(ToneMap16(image, kWidth, PixelLayout::RGB, map));
      for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
          const std::size_t at = (std::size_t(y) * kWidth + x) * 3;
          const std::uint32_t g = original[at];
          const auto luminance = static_cast<std::uint32_t>(PixelLuminance16(g, g, g));
          // (low (65535 - Y) + high Y) 256 / 255, truncated, over the threshold.
          auto dithered = [&](std::uint64_t a, std::uint64_t b) {
            const std::uint64_t v = (a * (65535 - luminance) + b * luminance) * 256 / 255;
            return static_cast<std::uint16_t>((v + bayer[y % 16][x % 16]) >> 8);
          };
          const Colour16 source = {dithered(low.r, high.r), dithered(low.g, high.g),
                                   dithered(low.b, high.b)};
          const Colour16 backdrop = {original[at], original[at + 1], original[at + 2]};
          const Colour16 want =
              mode == ToneBlend::Normal
                  ? Colour16{static_cast<std::uint16_t>(StrengthChannel16(g, source.red, strength)),
                             static_cast<std::uint16_t>(
                                 StrengthChannel16(g, source.green, strength)),
                             static_cast<std::uint16_t>(
                                 StrengthChannel16(g, source.blue, strength))}
                  : BlendedPixel16(mode, backdrop, source, strength);
          ASSERT_EQ((Colour16{image[at], image[at + 1], image[at + 2]}), want)
              << kModeNames[static_cast<int>(mode)] << " at " << int{strength} << ", " << x << ", "
              << y;
        }
    }
}

// Over a smooth 16-bit ramp every aligned 16 x 16 box averages to the exact
// mapped values within 0.15 of a 16-bit level; truncated, the boxes fall
// short by about half a level.
TEST(ToneDither16, KeepsTheLocalMeansWhereTruncationFallsShort) {
  constexpr std::int32_t kWidth = 4096, kHeight = 64;
  const std::vector<std::uint16_t> original = Ramp16(kWidth, kHeight);
  double worstDithered = 0, worstTruncated = 0, meanTruncated = 0;
  int boxes = 0;
  for (const bool dither : {true, false}) {
    std::vector<std::uint16_t> image = original;
    ToneMap map = kLowContrast;
    map.dither = dither;
    ASSERT_TRUE(ToneMap16(image, kWidth, PixelLayout::RGB, map));
    for (std::int32_t by = 0; by < kHeight; by += 16)
      for (std::int32_t bx = 0; bx < kWidth; bx += 16) {
        double got = 0, exact = 0;
        for (std::int32_t y = by; y < by + 16; ++y)
          for (std::int32_t x = bx; x < bx + 16; ++x) {
            const std::size_t at = (std::size_t(y) * kWidth + x) * 3;
            const std::uint32_t g = original[at];
            got += image[at];
            exact += (64.0 * 257) + 16.0 * 257 * PixelLuminance16(g, g, g) / 65535;
          }
        const double off = std::abs(got - exact) / 256;
        double& worst = dither ? worstDithered : worstTruncated;
        worst = std::max(worst, off);
        if (!dither) meanTruncated += off, ++boxes;
      }
  }
  EXPECT_LE(worstDithered, 0.15);
  EXPECT_GE(meanTruncated / boxes, 0.4);
  EXPECT_GE(worstTruncated, 0.5);
}

// The thresholds go by the pixel's place in the picture at 16 bits too: the
// same samples on 1 and 15 threads and for bands told their first row, in
// every mode with the map's alpha or without; dithered they differ from the
// map undithered.
TEST(ToneDither16, TheSameSamplesOnOneAndFifteenThreadsAndInBands) {
  constexpr std::int32_t kWidth = 300, kHeight = 170;
  std::vector<std::uint16_t> original(std::size_t(kWidth) * kHeight * 4);
  std::uint32_t seed = 777;
  for (std::uint16_t& v : original)
    v = static_cast<std::uint16_t>((seed = seed * 1103515245 + 12345) >> 16);
  ToneMap map = Map({{0, kInk}, {128, kRose}, {255, kCream}}, 200);
  for (const std::uint8_t alpha : {std::uint8_t{100}, std::uint8_t{255}})
    for (const ToneBlend mode : kModes) {
      map.stops[1].alpha = alpha;
      map.blend = mode;
      map.dither = true;
      const std::string name =
          std::string(kModeNames[static_cast<int>(mode)]) + ", map alpha " + std::to_string(alpha);
      std::vector<std::uint16_t> one = original, fifteen = original, banded = original;
      ASSERT_TRUE(
          ToneMap16(one, kWidth, PixelLayout::RGBA, map, {Precision::Double, Kernel::Auto, 1}));
      ASSERT_TRUE(ToneMap16(fifteen, kWidth, PixelLayout::RGBA, map,
                            {Precision::Double, Kernel::Auto, 15}));
      EXPECT_TRUE(one == fifteen) << name;
      for (const auto& [first, end] : {std::pair{0, 7}, std::pair{7, 100}, std::pair{100, 170}})
        ASSERT_TRUE(ToneMap16(banded, kWidth, PixelLayout::RGBA, map, {}, first, end));
      EXPECT_TRUE(one == banded) << name;
      std::vector<std::uint16_t> plain = original;
      map.dither = false;
      ASSERT_TRUE(ToneMap16(plain, kWidth, PixelLayout::RGBA, map));
      EXPECT_FALSE(one == plain) << name;
    }
}

// In the spaces that mix away from sRGB the exact value is encoded at 65535 x
// 256 levels without a table of their thresholds: each dithered sample lies
// within a level of the undithered one, and the two agree on most.
TEST(ToneDither16, MapsMixedInOtherSpacesDitherAroundTheirUnditheredSamples) {
  constexpr std::int32_t kWidth = 1024, kHeight = 16;
  const std::vector<std::uint16_t> original = Ramp16(kWidth, kHeight);
  for (const ToneSpace space : {ToneSpace::Linear, ToneSpace::Oklab, ToneSpace::Oklch}) {
    ToneMap map = Map({{0, kInk}, {128, kRose}, {255, kCream}});
    map.space = space;
    std::vector<std::uint16_t> plain = original, dithered = original;
    ASSERT_TRUE(ToneMap16(plain, kWidth, PixelLayout::RGB, map));
    map.dither = true;
    ASSERT_TRUE(ToneMap16(dithered, kWidth, PixelLayout::RGB, map));
    std::size_t same = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      ASSERT_LE(std::abs(int{plain[i]} - int{dithered[i]}), 1)
          << static_cast<int>(space) << " " << i;
      same += plain[i] == dithered[i];
    }
    EXPECT_GT(same, plain.size() / 4) << static_cast<int>(space);
    EXPECT_LT(same, plain.size()) << static_cast<int>(space);
  }
}

TEST(ToneAlpha, StopsMixPremultipliedAndTheTableCarriesAlpha) {
  const Rgb red = {255, 0, 0}, blue = {0, 0, 255};
  for (const ToneSpace space :
       {ToneSpace::Srgb, ToneSpace::Linear, ToneSpace::Oklab, ToneSpace::Oklch}) {
    ToneMap map = Map({{0, red}, {255, blue}});
    map.stops[1].alpha = 0;
    map.space = space;
    Rgb colours[256];
    std::uint8_t alphas[256];
    ToneTable(map, colours);
    ToneAlphaTable(map, alphas);
    // Blue of no alpha weighs nothing: red all the way, fading out.
    for (int y = 0; y < 255; ++y) {
      ASSERT_EQ(colours[y], red) << static_cast<int>(space) << " at " << y;
      ASSERT_EQ(alphas[y], 255 - y) << y;
    }
    EXPECT_EQ(alphas[255], 0);
  }
  // Half alpha at both ends is the plain mix, at half alpha.
  ToneMap half = Map({{0, red}, {255, blue}});
  half.stops[0].alpha = half.stops[1].alpha = 128;
  const ToneMap opaque = Map({{0, red}, {255, blue}});
  Rgb a[256], b[256];
  std::uint8_t alphas[256];
  ToneTable(half, a);
  ToneTable(opaque, b);
  ToneAlphaTable(half, alphas);
  for (int y = 0; y < 256; ++y) {
    ASSERT_EQ(a[y], b[y]) << y;
    ASSERT_EQ(alphas[y], 128) << y;
  }
  EXPECT_FALSE(HasToneAlpha(opaque));
  EXPECT_TRUE(HasToneAlpha(half));
}

// The pixel's alpha times the map's; a layout without alpha takes the same
// colour alone.
TEST(ToneAlpha, OutputAlphaIsThePixelsTimesTheMaps) {
  ToneMap map = Map({{0, kInk}, {255, kCream}}, 153);
  map.stops[0].alpha = 0;
  std::uint8_t alphas[256];
  ToneAlphaTable(map, alphas);
  constexpr std::int32_t kWidth = 256, kHeight = 256;
  std::vector<std::uint8_t> rgba(kWidth * kHeight * 4), rgb(kWidth * kHeight * 3);
  for (std::int32_t i = 0; i < kWidth * kHeight; ++i) {
    const std::uint8_t grey = static_cast<std::uint8_t>(i % 256),
                       alpha = static_cast<std::uint8_t>(i / 256);
    rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = grey;
    rgba[4 * i + 3] = alpha;
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey;
  }
  std::vector<std::uint8_t> toned = rgba, plain = rgb;
  ASSERT_TRUE(ToneMapImage({toned.data(), kWidth, kHeight, kWidth * 4, PixelLayout::RGBA}, map));
  ASSERT_TRUE(ToneMapImage({plain.data(), kWidth, kHeight, kWidth * 3, PixelLayout::RGB}, map));
  for (std::int32_t i = 0; i < kWidth * kHeight; ++i) {
    const std::uint32_t grey = rgba[4 * i], alpha = rgba[4 * i + 3];
    const auto y = static_cast<std::uint32_t>(PixelLuminance(grey, grey, grey));
    ASSERT_EQ(toned[4 * i + 3], (2 * alpha * alphas[y] + 255) / 510) << grey << " " << alpha;
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(toned[4 * i + c], plain[3 * i + c]) << grey << " " << alpha;
  }
}

// The remap written out: (cdf(Y) - cdf_min) L / (N - cdf_min), rounded half
// up, in doubles.
TEST(ToneEqualize, TheRemapOfAHistogramByItsDefinition) {
  const struct {
    const char* what;
    std::vector<std::uint64_t> counts;  // from Y = 0; the rest 0
  } cases[] = {
      {"two luminances apart", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
      {"a ramp of counts", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"most pixels at one end", {0, 1000, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> histogram(256);
    std::copy(c.counts.begin(), c.counts.end(), histogram.begin());
    const std::vector<std::uint16_t> remap = EqualizeRemap(histogram);
    ASSERT_EQ(remap.size(), 256u);
    std::uint64_t n = 0, least = 0, cdf = 0;
    for (const std::uint64_t count : histogram) n += count;
    for (const std::uint64_t count : histogram)
      if (least == 0) least = count;
    for (std::size_t y = 0; y < 256; ++y) {
      cdf += histogram[y];
      const double v = cdf < least ? 0 : (double(cdf) - double(least)) * 255 / double(n - least);
      EXPECT_EQ(remap[y], RoundHalfUp(v)) << c.what << " at " << y;
    }
  }
  // The least luminance present to 0, the greatest to the top.
  std::vector<std::uint64_t> wide(kTable16Size);
  wide[1000] = 3, wide[2000] = 1, wide[60000] = 4;
  const std::vector<std::uint16_t> remap = EqualizeRemap(wide);
  EXPECT_EQ(remap[999], 0);
  EXPECT_EQ(remap[1000], 0);
  EXPECT_EQ(remap[2000], (2 * 1 * 65535 + 5) / 10);
  EXPECT_EQ(remap[60000], 65535);
  // One luminance alone keeps every Y.
  std::vector<std::uint64_t> one(256);
  one[77] = 10;
  const std::vector<std::uint16_t> same = EqualizeRemap(one);
  for (std::size_t y = 0; y < 256; ++y) ASSERT_EQ(same[y], y);
}

// Through the picture: its histogram of exact luminances, then the map of the
// remapped Y, at 8 and 16 bits.
TEST(ToneEqualize, TheHistogramAndTheRemapThroughThePicture) {
  constexpr std::int32_t kWidth = 300, kHeight = 20;
  // A dull picture: greys from 100 to 120 only.
  std::vector<std::uint8_t> image(kWidth * kHeight * 4);
  for (std::size_t i = 0; i < image.size(); i += 4) {
    const auto grey = static_cast<std::uint8_t>(100 + (i / 4) % 21);
    image[i] = image[i + 1] = image[i + 2] = grey;
    image[i + 3] = 255;
  }
  const ImageView view = {image.data(), kWidth, kHeight, kWidth * 4, PixelLayout::RGBA};
  std::vector<std::uint64_t> histogram(256);
  ASSERT_TRUE(AddLuminanceHistogram(view, 8, Precision::Double, histogram));
  std::vector<std::uint64_t> expected(256);
  for (std::size_t i = 0; i < image.size(); i += 4)
    ++expected[static_cast<std::size_t>(PixelLuminance(image[i], image[i + 1], image[i + 2]))];
  EXPECT_EQ(histogram, expected);
  std::vector<std::uint64_t> wrongSize(255);
  EXPECT_FALSE(AddLuminanceHistogram(view, 8, Precision::Double, wrongSize));

  const std::vector<std::uint16_t> remap = EqualizeRemap(histogram);
  const ToneMap map = Map({{0, kInk}, {255, kCream}});
  Rgb colours[256];
  ToneTable(map, colours);
  const std::vector<std::uint8_t> original = image;
  ASSERT_TRUE(ToneMapImage(view, map, {}, remap));
  for (std::size_t i = 0; i < image.size(); i += 4) {
    const Rgb c = colours[remap[static_cast<std::size_t>(
        PixelLuminance(original[i], original[i + 1], original[i + 2]))]];
    ASSERT_EQ((Rgb{image[i], image[i + 1], image[i + 2]}), c) << i / 4;
  }
  // The darkest grey now takes the first colour, the lightest the last.
  EXPECT_EQ((Rgb{image[0], image[1], image[2]}), kInk);
  EXPECT_EQ((Rgb{image[80], image[81], image[82]}), kCream);
  const std::uint16_t shortRemap[10] = {};
  EXPECT_FALSE(ToneMapImage(view, map, {}, shortRemap));

  // At 16 bits, the same greys widened.
  std::vector<std::uint16_t> wide(original.begin(), original.end());
  for (std::uint16_t& v : wide) v = static_cast<std::uint16_t>(Widen(v));
  const ImageView wideView = {reinterpret_cast<std::uint8_t*>(wide.data()), kWidth, kHeight,
                              kWidth * 8, PixelLayout::RGBA};
  std::vector<std::uint64_t> histogram16(kTable16Size);
  ASSERT_TRUE(AddLuminanceHistogram(wideView, 16, Precision::Double, histogram16));
  const std::vector<std::uint16_t> remap16 = EqualizeRemap(histogram16);
  ASSERT_TRUE(ToneMapImageOfDepth(wideView, 16, map, {}, remap16));
  EXPECT_EQ(wide[0], Widen(kInk.r));
  EXPECT_EQ(wide[80], Widen(kCream.r));
}

// At 16 bits: Normal keeps the truncating rule, multiply over white is the
// source and over black black, and alpha multiplies.
TEST(ToneBlend, SixteenBits) {
  const Colour16 white = {65535, 65535, 65535}, black = {0, 0, 0}, some = {1234, 40000, 65000};
  EXPECT_EQ(BlendedPixel16(ToneBlend::Multiply, white, some, 255), some);
  EXPECT_EQ(BlendedPixel16(ToneBlend::Multiply, black, some, 255), black);
  EXPECT_EQ(BlendedPixel16(ToneBlend::Screen, black, some, 255), some);
  EXPECT_EQ(BlendedPixel16(ToneBlend::Luminosity, some, some, 255), some);
  EXPECT_EQ(BlendedPixel16(ToneBlend::Normal, white, black, 153),
            (Colour16{65535 * 102 / 255, 65535 * 102 / 255, 65535 * 102 / 255}));
  // Half opacity over black: half the blended value, rounded.
  EXPECT_EQ(BlendedPixel16(ToneBlend::Screen, black, {1, 3, 65535}, 128), (Colour16{1, 2, 32896}));
  EXPECT_EQ(AlphaTimes16(65535, 32768), 32768u);
  EXPECT_EQ(AlphaTimes16(1, 32768), 1u);

  ToneMap map = Map({{0, kInk}, {255, kCream}});
  map.stops[0].alpha = 0;
  map.blend = ToneBlend::Multiply;
  std::uint16_t pixel[4] = {0, 0, 0, 65535};  // black: Y 0, the map's alpha 0
  ASSERT_TRUE(ToneMapImage16({pixel, 1, 1, 4, PixelLayout::RGBA}, map));
  EXPECT_EQ(pixel[3], 0);
}

}  // namespace
}  // namespace monocolor
