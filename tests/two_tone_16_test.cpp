// The filter at 16 bits a channel against its definition: the luminance as
// double arithmetic gives it, the blend over 65535, the tone map between the
// widened stops, and the rows writing exactly those samples and no other.
#include <gtest/gtest.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_16.h>
#include <monocolor/two_tone_pass.h>

#include <cfloat>
#include <cstdint>
#include <random>
#include <vector>

#include "near_integer_colours.h"
#include "tone_maps.h"

namespace monocolor {
namespace {

constexpr Precision kPrecisions[] = {Precision::Single, Precision::Double, Precision::Extended};
constexpr PixelLayout kLayouts[] = {PixelLayout::BGR, PixelLayout::RGB, PixelLayout::BGRA,
                                    PixelLayout::RGBA};

struct Sample {
  std::uint16_t r, g, b;
};

// Random samples, greys of every level, and the 8-bit colours whose sums lie
// nearest a whole number, widened: they test the last bits of the arithmetic.
std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  std::mt19937 random(16);
  std::uniform_int_distribution<std::uint32_t> any(0, kMax16);
  for (int i = 0; i < 200000; ++i)
    samples.push_back({static_cast<std::uint16_t>(any(random)),
                       static_cast<std::uint16_t>(any(random)),
                       static_cast<std::uint16_t>(any(random))});
  for (std::uint32_t v = 0; v <= kMax16; ++v) {
    const auto s = static_cast<std::uint16_t>(v);
    samples.push_back({s, s, s});
  }
  for (const testing::NearIntegerColour& c : testing::kNearIntegerColours)
    samples.push_back({static_cast<std::uint16_t>(Widen(c.r)),
                       static_cast<std::uint16_t>(Widen(c.g)),
                       static_cast<std::uint16_t>(Widen(c.b))});
  return samples;
}

#if FLT_EVAL_METHOD == 0
// The definition as it reads, where double arithmetic is IEEE double's (this
// file is built without contracting products into fused additions).
std::int32_t DoubleLuminance(double r, double g, double b) {
  const double sum = (r * kRedWeight + g * kGreenWeight) + b * kBlueWeight;
  const auto y = static_cast<std::int32_t>(sum);
  return y > 65535 ? 65535 : y;
}

TEST(Luminance16, IsTheDoubleSumTruncated) {
  for (const Sample& s : Samples())
    ASSERT_EQ(PixelLuminance16(s.r, s.g, s.b), DoubleLuminance(s.r, s.g, s.b))
        << s.r << ", " << s.g << ", " << s.b;
  // Every widened 8-bit colour, among which the sums nearest a whole number.
  for (std::uint32_t c = 0; c < (1u << 24); c += 1) {
    const std::uint32_t r = Widen(RedOf(c)), g = Widen(GreenOf(c)), b = Widen(BlueOf(c));
    ASSERT_EQ(PixelLuminance16(r, g, b), DoubleLuminance(r, g, b)) << r << ", " << g << ", " << b;
  }
}
#endif

TEST(Luminance16, EqualsTheEightBitLuminanceOnEightBitChannelsAtEveryPrecision) {
  for (Precision p : kPrecisions)
    for (std::uint32_t c = 0; c < (1u << 24); c += p == Precision::Double ? 1 : 7)
      ASSERT_EQ(PixelLuminance16(RedOf(c), GreenOf(c), BlueOf(c), p),
                PixelLuminance(RedOf(c), GreenOf(c), BlueOf(c), p))
          << std::hex << c;
}

// White over black leaves Y in every channel: the rows' own estimate of it,
// against the definition, on every widened 8-bit colour and the samples.
TEST(Luminance16, TheRowsEstimateGivesTheDefinitionsLuminance) {
  std::vector<Sample> samples = Samples();
  for (std::uint32_t c = 0; c < (1u << 24); ++c)
    samples.push_back({static_cast<std::uint16_t>(Widen(RedOf(c))),
                       static_cast<std::uint16_t>(Widen(GreenOf(c))),
                       static_cast<std::uint16_t>(Widen(BlueOf(c)))});
  std::vector<std::uint16_t> pixels;
  for (const Sample& s : samples) pixels.insert(pixels.end(), {s.r, s.g, s.b});
  const auto width = static_cast<std::int32_t>(samples.size());
  for (Precision p : kPrecisions) {
    std::vector<std::uint16_t> rows = pixels;
    ASSERT_TRUE(ToneMapImage16({rows.data(), width, 1, 3 * std::ptrdiff_t{width}, PixelLayout::RGB},
                               TwoToneMap({255, 255, 255}, {0, 0, 0}), {p, Kernel::Auto, 1}));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const Sample& s = samples[i];
      ASSERT_EQ(rows[3 * i], PixelLuminance16(s.r, s.g, s.b, p))
          << s.r << ", " << s.g << ", " << s.b << " at precision " << int(p);
    }
  }
}

TEST(Luminance16, WhiteAndBlackAreTheEnds) {
  for (Precision p : kPrecisions) {
    EXPECT_EQ(PixelLuminance16(kMax16, kMax16, kMax16, p), 65535);
    EXPECT_EQ(PixelLuminance16(0, 0, 0, p), 0);
  }
}

TEST(Blend16, KeepsTheEndsAndTheSymmetryOfTheEightBitBlend) {
  for (std::uint32_t bright : {0u, 1u, 257u, 40000u, 65535u})
    for (std::uint32_t dark : {0u, 2u, 12345u, 65535u}) {
      EXPECT_EQ(BlendChannel16(bright, dark, 65535), bright);
      EXPECT_EQ(BlendChannel16(bright, dark, 0), dark);
      for (std::int32_t y = 0; y <= 65535; y += 97)
        ASSERT_EQ(BlendChannel16(bright, dark, y), BlendChannel16(dark, bright, 65535 - y));
    }
  for (std::int32_t y = 0; y <= 65535; ++y)
    ASSERT_EQ(BlendChannel16(65535, 0, y), std::uint32_t(y));
}

using testing::Map;

constexpr Rgb kCream = {255, 224, 160}, kInk = {32, 16, 64}, kRose = {200, 60, 90},
              kGold = {240, 190, 20};

// The definition written out, sharing nothing with the library but the
// luminance: stops at p * 257, colours at c * 257, truncating divisions.
std::vector<std::uint16_t> Expected(const std::vector<std::uint16_t>& pixels, PixelLayout layout,
                                    const ToneMap& map, Precision precision) {
  std::vector<std::uint16_t> out = pixels;
  const int n = BytesPerPixel(layout), red = RedOffset(layout);
  for (std::size_t i = 0; i < out.size(); i += n) {
    std::uint16_t* p = &out[i];
    const std::uint32_t original[3] = {p[red], p[1], p[2 - red]};
    const std::uint32_t y = static_cast<std::uint32_t>(
        PixelLuminance16(original[0], original[1], original[2], precision));
    for (int c = 0; c < 3; ++c) {
      auto channel = [c](Rgb colour) -> std::uint32_t {
        return (c == 0 ? colour.r : c == 1 ? colour.g : colour.b) * 257u;
      };
      int k = map.count - 1;
      while (k > 0 && map.stops[k].position * 257u > y) --k;
      std::uint32_t mapped;
      const std::uint32_t p0 = map.stops[k].position * 257u;
      if (k == map.count - 1 || y <= p0) {
        mapped = channel(map.stops[y < p0 ? 0 : k].colour);
      } else {
        const std::uint32_t p1 = map.stops[k + 1].position * 257u;
        mapped = (channel(map.stops[k].colour) * (p1 - y) +
                  channel(map.stops[k + 1].colour) * (y - p0)) /
                 (p1 - p0);
      }
      const std::uint32_t s = map.strength;
      const std::uint32_t v = (original[c] * (255 - s) + mapped * s) / 255;
      p[c == 0 ? red : c == 1 ? 1 : 2 - red] = static_cast<std::uint16_t>(v);
    }
  }
  return out;
}

TEST(ToneMapImage16, WritesTheDefinitionInEveryLayoutPrecisionAndMap) {
  const ToneMap maps[] = {TwoToneMap(kCream, kInk), TwoToneMap(kCream, kInk) /* strength below */,
                          Map({{0, kInk}, {128, kRose}, {255, kCream}}),
                          Map({{20, kInk}, {100, kRose}, {100, kGold}, {240, kCream}}, 153),
                          Map({{77, kRose}})};
  // Random colours, then greys of every level, which reach every Y.
  std::vector<Sample> samples = Samples();
  samples.erase(samples.begin() + 20000, samples.end() - 65536 - 6);
  samples.resize(samples.size() / 100 * 100);
  for (PixelLayout layout : kLayouts) {
    const int n = BytesPerPixel(layout), red = RedOffset(layout);
    std::vector<std::uint16_t> pixels;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const Sample& s = samples[i];
      std::uint16_t px[4] = {};
      px[red] = s.r, px[1] = s.g, px[2 - red] = s.b, px[3] = static_cast<std::uint16_t>(i * 7);
      pixels.insert(pixels.end(), px, px + n);
    }
    for (int m = 0; m < 5; ++m) {
      ToneMap map = maps[m];
      if (m == 1) map.strength = 100;
      for (Precision precision : kPrecisions) {
        std::vector<std::uint16_t> got = pixels;
        const std::int32_t width = 100, height = static_cast<std::int32_t>(samples.size() / 100);
        ASSERT_TRUE(ToneMapImage16({got.data(), width, height, width * n, layout}, map,
                                   {precision, Kernel::Auto, 3}));
        ASSERT_EQ(got, Expected(pixels, layout, map, precision))
            << "layout " << int(layout) << ", map " << m << ", precision " << int(precision);
      }
    }
  }
}

TEST(ToneMapImage16, TouchesNothingBetweenRowsAndRefusesBadViews) {
  // Rows of 3 pixels 11 samples apart: the two samples between are guards.
  std::vector<std::uint16_t> pixels(4 * 11, 0xBEEF);
  const ImageView16 view{pixels.data(), 3, 4, 11, PixelLayout::RGB};
  ASSERT_TRUE(ToneMapImage16(view, TwoToneMap(kCream, kInk)));
  for (std::size_t y = 0; y < 4; ++y)
    for (std::size_t x = 9; x < 11; ++x) EXPECT_EQ(pixels[y * 11 + x], 0xBEEF);
  EXPECT_FALSE(
      ToneMapImage16({pixels.data(), 4, 4, 11, PixelLayout::RGB}, TwoToneMap(kCream, kInk)));
  EXPECT_FALSE(ToneMapImage16({nullptr, 3, 4, 11, PixelLayout::RGB}, TwoToneMap(kCream, kInk)));
  EXPECT_FALSE(
      ToneMapImage16({pixels.data(), 0, 4, 11, PixelLayout::RGB}, TwoToneMap(kCream, kInk)));
}

}  // namespace
}  // namespace monocolor
