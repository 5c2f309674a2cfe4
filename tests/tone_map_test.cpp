// The tone map against its definition: the luminance as PixelLuminance gives
// it, the colour between the stops, the strength mixed in with a true
// division; every kernel must write exactly those bytes and nothing else.
#include <gtest/gtest.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_image.h>
#include <monocolor/two_tone_pass.h>
#include <monocolor/two_tone_row.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernels_here.h"
#include "near_integer_colours.h"
#include "tone_maps.h"

namespace monocolor {
namespace {

constexpr Rgb kCream = {255, 224, 160}, kInk = {32, 16, 64}, kRose = {200, 60, 90},
              kTeal = {0, 128, 128}, kGold = {240, 190, 20};
// A colour of channels worked out in the test.
constexpr Rgb C(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  // The casts drop the higher bits, so a caller has to pass channels that are already below 256.
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}
constexpr PixelLayout kLayouts[] = {PixelLayout::BGR, PixelLayout::RGB, PixelLayout::BGRA,
                                    PixelLayout::RGBA};
constexpr Precision kPrecisions[] = {Precision::Single, Precision::Double, Precision::Extended};
// 60% of 255 is exactly 153.
constexpr std::uint8_t kSixtyPercent = 153;

using testing::Map;

const ToneMap kTritone = Map({{0, kInk}, {128, kRose}, {255, kCream}});
const ToneMap kFiveStops =
    Map({{20, kInk}, {70, kTeal}, {128, kRose}, {180, kGold}, {240, kCream}});
// Two stops at one position make a step. At luminance 99 the colour is still almost teal, (0, 126,
// 127); at 100 it is gold, with no blend between the two.
const ToneMap kHardEdge = Map({{0, kInk}, {100, kTeal}, {100, kGold}, {255, kCream}});
const ToneMap kOneStop = Map({{77, kRose}});

// Takes the map by value, so the shared constants above keep their own strength.
ToneMap WithStrength(ToneMap map, std::uint8_t strength) {
  map.strength = strength;
  return map;
}

// The definition, written out: truncating divisions, nothing shared with the
// library but PixelLuminance.
COLORREF Expected(COLORREF original, std::int32_t y, const ToneMap& map) {
  std::uint32_t mapped[3];
  const ToneStop* stops = map.stops;
  const int last = map.count - 1;
  for (int c = 0; c < 3; ++c) {
    auto channel = [c](Rgb colour) -> std::uint32_t {
      return c == 0 ? colour.r : c == 1 ? colour.g : colour.b;
    };
    // Below the first stop its colour holds. Returning early here also guarantees that the search
    // below ends, since stop 0 is then at or below Y.
    if (y < stops[0].position) {
      mapped[c] = channel(stops[0].colour);
      continue;
    }
    int i = last;  // the last stop at or below Y: of stops at one position, the later
    while (stops[i].position > y) --i;
    // From the last stop on its colour holds, and there is no stop i + 1 to read.
    if (i == last) {
      mapped[c] = channel(stops[last].colour);
    } else {
      // Stop i is the last one at or below Y, so p0 <= Y < p1 and the divisor cannot be zero, even
      // at a hard edge. With kTritone at Y = 64, red is (32 * 64 + 200 * 64) / 128 = 116.
      const std::uint32_t p0 = stops[i].position, p1 = stops[i + 1].position;
      const auto yy = static_cast<std::uint32_t>(y);
      mapped[c] =
          (channel(stops[i].colour) * (p1 - yy) + channel(stops[i + 1].colour) * (yy - p0)) /
          (p1 - p0);
    }
  }
  const std::uint32_t s = map.strength;
  // The weights add up to 255, so full strength gives m exactly and zero gives o. For o = 200, m =
  // 100 and s = 153 the sum is 20400 + 15300 = 35700, which makes 140.
  auto mix = [s](std::uint32_t o, std::uint32_t m) { return (o * (255 - s) + m * s) / 255; };
  return MakeColor(mix(RedOf(original), mapped[0]), mix(GreenOf(original), mapped[1]),
                   mix(BlueOf(original), mapped[2]));
}

// Works out the luminance first. The form above takes it ready made, which lets the test over all
// colours look it up in a table instead.
COLORREF Expected(COLORREF original, const ToneMap& map, Precision precision) {
  return Expected(original,
                  PixelLuminance(RedOf(original), GreenOf(original), BlueOf(original), precision),
                  map);
}

TEST(ToneMap, TwoStopsBlendLikeBlendChannelForEveryLuminanceAndChannelPair) {
  // The XOR with a constant only reorders the 256 values, and green swaps the two roles, so each
  // of the three channels on its own goes through all 65,536 pairs of bright and dark.
  for (std::uint32_t bright = 0; bright < 256; ++bright) {
    for (std::uint32_t dark = 0; dark < 256; ++dark) {
      // Each channel its own pair.
      const Rgb b = C(bright, dark, bright ^ 0x5A), d = C(dark, bright, dark ^ 0xA5);
      const ToneMap map = TwoToneMap(b, d);
      for (std::int32_t y = 0; y < 256; ++y) {
        const COLORREF got = ColorRefOf(ToneColour(map, y));
        ASSERT_EQ(got, BlendColor(ColorRefOf(b), ColorRefOf(d), y))
            << bright << " over " << dark << " at " << y;
      }
    }
  }
}

TEST(ToneMap, StrengthMixesLikeTheTruncatingDivision) {
  // 255 * 255 is the largest sum the mix can reach, because its two weights add up to 255;
  // Divide255 has to be exact up to there and no further.
  for (std::uint32_t x = 0; x <= 255 * 255; ++x) ASSERT_EQ(Divide255(x), x / 255) << x;
  for (std::uint32_t s = 0; s < 256; ++s)
    for (std::uint32_t o = 0; o < 256; ++o)
      for (std::uint32_t m = 0; m < 256; ++m)
        ASSERT_EQ(StrengthChannel(o, m, s), (o * (255 - s) + m * s) / 255)
            << o << " " << m << " " << s;
}

TEST(ToneMap, ColoursBetweenBeyondAndAtTheStops) {
  const Rgb red = {255, 0, 0}, green = {0, 255, 0}, black = {0, 0, 0}, white = {255, 255, 255};
  // Black to red, a step to green at 100, then green to white. At 99 red is 255 * 99 / 100 = 252;
  // at 101 the blend towards white has gone 1 part in 155, and 255 / 155 truncates to 1.
  const ToneMap edge = Map({{0, black}, {100, red}, {100, green}, {255, white}});
  const ToneMap edgeAtZero = Map({{0, red}, {0, green}, {255, white}});
  const ToneMap inner = Map({{64, kInk}, {192, kCream}});
  // The maps are held by reference, so they have to outlive the table. The expected colours are
  // written as the divisions themselves: one short of the last stop, red is (32 + 255 * 127) / 128
  // = 253.
  const struct {
    const char* what;
    const ToneMap& map;
    std::int32_t y;
    Rgb colour;
  } cases[] = {
      {"below the first stop", inner, 0, kInk},
      {"at the first stop", inner, 64, kInk},
      {"halfway", inner, 128, C((32 + 255) / 2, (16 + 224) / 2, (64 + 160) / 2)},
      {"one short of the last, truncated", inner, 191,
       C((32 * 1 + 255 * 127) / 128, (16 + 224 * 127) / 128, (64 + 160 * 127) / 128)},
      {"at the last stop", inner, 192, kCream},
      {"above the last stop", inner, 255, kCream},
      {"just below a hard edge", edge, 99, C(255 * 99 / 100, 0, 0)},
      {"at a hard edge the later stop", edge, 100, green},
      {"just above a hard edge", edge, 101, C(255 / 155, 255, 255 / 155)},
      {"a hard edge at 0 from 0 on", edgeAtZero, 0, green},
      {"one stop below it", kOneStop, 0, kRose},
      {"one stop above it", kOneStop, 255, kRose},
  };
  for (const auto& c : cases) EXPECT_EQ(ToneColour(c.map, c.y), c.colour) << c.what;
}

TEST(ToneMap, StrengthOfAPercentageIsRounded) {
  // The percentage is scaled to 255 and rounded: 0.1 is 0.255 and becomes 0, 0.2 is 0.51 and
  // becomes 1, 99.9 is 254.745 and becomes 255. Values outside 0 to 100 are clamped, infinity
  // included, and NaN counts as no strength.
  const struct {
    double percent;
    std::uint8_t strength;
  } cases[] = {{0, 0},
               {0.1, 0},
               {0.2, 1},
               {50, 128},
               {60, 153},
               {99.9, 255},
               {100, 255},
               {-5, 0},
               {150, 255},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {std::numeric_limits<double>::infinity(), 255}};
  for (const auto& c : cases) EXPECT_EQ(StrengthOfPercent(c.percent), c.strength) << c.percent;
}

const char* Name(Kernel k) { return KernelName(k); }

// Neighbours differ by 7 along a row and by 13 down a column, modulo 256, so an alpha byte that is
// overwritten or taken from the pixel beside it shows up in the comparison.
std::uint8_t AlphaAt(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint8_t>(x * 7 + y * 13);
}

// Packed pixels in any layout, with guard bytes around them and in the
// padding after each row: two pictures are the same only if every byte is.
struct Picture {
  static constexpr std::size_t kGuard = 64;
  static constexpr std::uint8_t kFill = 0xA5;

  // Takes the colours row by row from the top, width * height of them. The whole buffer starts as
  // kFill, so guard bytes and padding are the same in pictures of the same shape until something
  // writes to them.
  Picture(PixelLayout layout, std::int32_t width, std::int32_t height, std::int32_t padding,
          const std::vector<COLORREF>& colours)
      : layout(layout),
        width(width),
        height(height),
        stride(std::ptrdiff_t{width} * BytesPerPixel(layout) + padding),
        bytes(2 * kGuard + static_cast<std::size_t>(stride * height), kFill) {
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        Set(x, y, colours[static_cast<std::size_t>(y) * width + x]);
        if (HasAlpha(layout)) pixel(x, y)[3] = AlphaAt(x, y);
      }
  }

  // Skips the guard in front, so pixel (0, 0) is kGuard bytes into the buffer.
  std::uint8_t* pixel(std::int32_t x, std::int32_t y) {
    return bytes.data() + kGuard + stride * y + BytesPerPixel(layout) * x;
  }
  COLORREF Get(std::int32_t x, std::int32_t y) {
    const std::uint8_t* p = pixel(x, y);
    // Green is at offset 1 in all four layouts, and red and blue take offsets 0 and 2 between
    // them, so blue is at 2 minus the offset of red.
    return MakeColor(p[RedOffset(layout)], p[1], p[2 - RedOffset(layout)]);
  }
  void Set(std::int32_t x, std::int32_t y, COLORREF c) {
    std::uint8_t* p = pixel(x, y);
    p[RedOffset(layout)] = static_cast<std::uint8_t>(RedOf(c));
    p[1] = static_cast<std::uint8_t>(GreenOf(c));
    p[2 - RedOffset(layout)] = static_cast<std::uint8_t>(BlueOf(c));
  }
  // The view points into this picture's own bytes, so it must not be used after the picture is
  // gone or its buffer has been reallocated.
  ImageView View() { return {pixel(0, 0), width, height, stride, layout}; }

  // The same picture with every pixel's colour mapped, the rest as it was.
  Picture Mapped(const ToneMap& map, Precision precision) const {
    // Starts from a full copy, so alpha, padding and guard bytes are carried over as they are;
    // then only the three colour channels of each pixel are rewritten.
    Picture out = *this;
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x)
        out.Set(x, y, Expected(out.Get(x, y), map, precision));
    return out;
  }

  PixelLayout layout;
  std::int32_t width, height;
  // Has to stay declared before bytes: members are initialised in the order of their declaration,
  // and the size of bytes is worked out from stride.
  std::ptrdiff_t stride;
  std::vector<std::uint8_t> bytes;
};

// Where got first differs from expected, for the failure message.
std::string FirstDifference(Picture& got, Picture& expected) {
  // Both pictures must have the same shape, as one index walks both buffers.
  for (std::size_t i = 0; i < got.bytes.size(); ++i) {
    if (got.bytes[i] == expected.bytes[i]) continue;
    // Signed, because a byte in the guard before the first pixel has a negative offset. With a
    // stride of 12 and three bytes a pixel, byte 81 is offset 17, which is pixel (1, 1). An x at
    // or beyond the width means the padding of that row.
    const auto offset =
        static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(Picture::kGuard);
    const std::ptrdiff_t y = offset / got.stride,
                         x = offset % got.stride / BytesPerPixel(got.layout);
    char text[160];
    std::snprintf(text, sizeof text, "byte %zu (pixel %td, %td): %d, not %d", i, x, y, got.bytes[i],
                  expected.bytes[i]);
    return text;
  }
  return "none";
}

struct MapCase {
  const char* name;
  ToneMap map;
  Precision precision;
};

// GoogleTest finds this by argument lookup and prints the name of the case; otherwise it would
// dump the bytes of the struct.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class ToneMapEveryColour : public ::testing::TestWithParam<MapCase> {};

// The luminance of every colour at a precision, worked out once for all cases.
const std::vector<std::uint8_t>& EveryLuminance(Precision precision) {
  // One table for each precision, indexed by the value of the enumerator, so those values must
  // stay below the number of entries in kPrecisions. Being static, the tables last until the
  // program ends and the returned reference stays valid.
  static std::vector<std::uint8_t> luminance[std::size(kPrecisions)];
  std::vector<std::uint8_t>& y = luminance[static_cast<int>(precision)];
  // An empty table means it has not been filled yet. It takes 16 MiB, one byte for each 24-bit
  // colour, with the COLORREF itself as the index.
  if (y.empty()) {
    y.resize(std::size_t{1} << 24);
    for (COLORREF c = 0; c < y.size(); ++c)
      y[c] = static_cast<std::uint8_t>(PixelLuminance(RedOf(c), GreenOf(c), BlueOf(c), precision));
  }
  return y;
}

TEST_P(ToneMapEveryColour, EveryLayoutEveryKernel) {
  // 4096 * 4096 is 2 to the power of 24, so each colour has exactly one pixel.
  constexpr std::int32_t kSide = 4096;
  const MapCase c = GetParam();
  const std::vector<std::uint8_t>& luminance = EveryLuminance(c.precision);
  std::vector<COLORREF> all(kSide * kSide), mapped(all.size());
  for (COLORREF colour = 0; colour < all.size(); ++colour) {
    all[colour] = colour;
    mapped[colour] = Expected(colour, luminance[colour], c.map);
  }
  for (PixelLayout layout : kLayouts) {
    const Picture original(layout, kSide, kSide, 0, all);
    Picture expected(layout, kSide, kSide, 0, mapped), image = original;
    for (Kernel kernel : KernelsThatRunHere()) {
      // ToneMapImage works in place, so the picture is put back before the next kernel; otherwise
      // that kernel would map colours already mapped.
      image.bytes = original.bytes;
      ASSERT_TRUE(ToneMapImage(image.View(), c.map, {c.precision, kernel}));
      // Compared inside EXPECT_TRUE, since EXPECT_EQ would try to print both vectors. The streamed
      // message, with its search for the first difference, is evaluated only on failure.
      EXPECT_TRUE(image.bytes == expected.bytes)
          << Name(kernel) << " layout " << static_cast<int>(layout) << ": "
          << FirstDifference(image, expected);
    }
  }
}

// The last argument turns the name of each case into part of the test's name, so names must be
// unique and made of letters and digits. Strength 1 is the smallest that changes anything, where
// truncation in the mix matters most.
INSTANTIATE_TEST_SUITE_P(
    ToneMap, ToneMapEveryColour,
    ::testing::Values(
        MapCase{"Tritone", kTritone, Precision::Double},
        MapCase{"TritoneSingle", kTritone, Precision::Single},
        MapCase{"TritoneExtended", kTritone, Precision::Extended},
        MapCase{"FiveStops", kFiveStops, Precision::Double},
        MapCase{"FiveStopsAtSixtyPercent", WithStrength(kFiveStops, kSixtyPercent),
                Precision::Double},
        MapCase{"HardEdge", kHardEdge, Precision::Double},
        MapCase{"HardEdgeAtSixtyPercentSingle", WithStrength(kHardEdge, kSixtyPercent),
                Precision::Single},
        MapCase{"OneStop", kOneStop, Precision::Double},
        MapCase{"OneStopAtStrengthOneExtended", WithStrength(kOneStop, 1), Precision::Extended},
        MapCase{"TwoTone", TwoToneMap(kCream, kInk), Precision::Double},
        MapCase{"TwoToneAtSixtyPercent", WithStrength(TwoToneMap(kCream, kInk), kSixtyPercent),
                Precision::Double}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

// Both ways through the rows: the luminance written into the row itself at
// full strength, into a copy below it.
const ToneMap kBothStrengths[] = {kFiveStops, WithStrength(kFiveStops, kSixtyPercent)};

TEST(ToneMapImage, EveryWidthTouchesOnlyItsPixels) {
  // The widths from 1 to 70 cover rows shorter than a vector register and many lengths of leftover
  // pixels at the end of a row; the four large ones lie around and beyond 1024.
  std::vector<std::int32_t> widths;
  for (std::int32_t w = 1; w <= 70; ++w) widths.push_back(w);
  widths.insert(widths.end(), {1023, 1024, 1025, 2061});  // rows taken in pieces
  for (Kernel kernel : KernelsThatRunHere()) {
    for (PixelLayout layout : kLayouts) {
      for (Precision precision : kPrecisions) {
        for (const ToneMap& map : kBothStrengths) {
          for (std::int32_t width : widths) {
            // The padding is 1 to 5 bytes, never none, so a write past the end of a row lands in
            // bytes that are compared. Width 7 in RGB gets 3 bytes and a stride of 24. Three rows
            // put padding between rows as well as after the last.
            const Picture original(
                layout, width, 3, 1 + width % 5,
                testing::MixedColours(static_cast<std::size_t>(width) * 3, width));
            Picture expected = original.Mapped(map, precision), image = original;
            ASSERT_TRUE(ToneMapImage(image.View(), map, {precision, kernel}));
            EXPECT_TRUE(image.bytes == expected.bytes)
                << Name(kernel) << " layout " << static_cast<int>(layout) << " width " << width
                << " strength " << int{map.strength} << ": " << FirstDifference(image, expected);
          }
        }
      }
    }
  }
}

// Pixels that end exactly where their allocation ends, so that under
// AddressSanitizer a kernel that reads or writes past the last pixel is
// caught.
TEST(ToneMapImage, NoAccessPastTheLastPixel) {
  for (Kernel kernel : KernelsThatRunHere()) {
    for (PixelLayout layout : kLayouts) {
      for (const ToneMap& map : kBothStrengths) {
        for (std::int32_t width = 1; width <= 40; ++width) {
          const std::vector<COLORREF> colours = testing::MixedColours(width, width + 1000);
          const int bpp = BytesPerPixel(layout), red = RedOffset(layout);
          // Allocated to the exact byte and without a guard: spare bytes at the end would belong
          // to the allocation, and AddressSanitizer would not report an access to them.
          auto pixels = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width * bpp));
          for (std::int32_t x = 0; x < width; ++x) {
            pixels[x * bpp + red] = static_cast<std::uint8_t>(RedOf(colours[x]));
            pixels[x * bpp + 1] = static_cast<std::uint8_t>(GreenOf(colours[x]));
            pixels[x * bpp + 2 - red] = static_cast<std::uint8_t>(BlueOf(colours[x]));
          }
          const ImageView view{pixels.get(), width, 1, width * bpp, layout};
          ASSERT_TRUE(ToneMapImage(view, map, {Precision::Double, kernel}));
          for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &pixels[x * bpp];
            EXPECT_EQ(MakeColor(p[red], p[1], p[2 - red]),
                      Expected(colours[x], map, Precision::Double))
                << Name(kernel) << " " << width;
          }
        }
      }
    }
  }
}

TEST(ToneMapImage, TheTwoToneMapWritesWhatMonoColorImageWrites) {
  const std::int32_t width = 61, height = 9;
  const Picture original(PixelLayout::BGRA, width, height, 2,
                         testing::MixedColours(static_cast<std::size_t>(width) * height, 5));
  for (Kernel kernel : KernelsThatRunHere()) {
    for (Precision precision : kPrecisions) {
      // Two copies of one picture, one for each function. Whole buffers are compared afterwards,
      // so alpha and padding have to agree as well as the colours.
      Picture mono = original, tone = original;
      ASSERT_TRUE(MonoColorImage(mono.View(), kCream, kInk, {precision, kernel}));
      ASSERT_TRUE(ToneMapImage(tone.View(), TwoToneMap(kCream, kInk), {precision, kernel}));
      EXPECT_TRUE(tone.bytes == mono.bytes) << Name(kernel);
    }
  }
}

TEST(ToneMapImage, NoStrengthLeavesEveryByte) {
  const Picture original(PixelLayout::RGB, 33, 4, 1, testing::MixedColours(33 * 4, 3));
  Picture image = original;
  // At strength 0 the mix gives back the original channel, so a valid picture must still be
  // accepted with true and come out unchanged.
  ASSERT_TRUE(ToneMapImage(image.View(), WithStrength(kTritone, 0)));
  EXPECT_TRUE(image.bytes == original.bytes);
}

TEST(ToneMapImage, BottomUpStridesAndThreadsGiveTheSameBytes) {
  const std::int32_t width = 97, height = 61;
  const Picture original(PixelLayout::BGRA, width, height, 3,
                         testing::MixedColours(static_cast<std::size_t>(width) * height, 99));
  for (const ToneMap& map : kBothStrengths) {
    Picture expected = original.Mapped(map, Precision::Double);
    // 200 threads are more than the 61 rows, so the split has to cope with threads that have no
    // row to do.
    for (int threads : {1, 2, 7, 200}) {
      Picture image = original;
      ImageView view = image.View();
      if (threads == 2) {  // walk it from the last row up
        // The view starts at the last row and steps backwards through the same memory. Each pixel
        // is mapped by itself, so the expected bytes are the same as for the walk downwards.
        view.pixels = image.pixel(0, height - 1);
        view.stride = -view.stride;
      }
      ASSERT_TRUE(ToneMapImage(view, map, {Precision::Double, Kernel::Auto, threads}));
      EXPECT_TRUE(image.bytes == expected.bytes)
          << threads << " threads: " << FirstDifference(image, expected);
    }
  }
}

TEST(ToneMapImage, InvalidMapsAreRefusedAndTouchNothing) {
  ToneMap none = kTritone, tooMany = kTritone, negative = kTritone;
  // Only the count is changed, so the stops themselves are in order and the count alone must cause
  // the refusal.
  none.count = 0;
  tooMany.count = kMaxToneStops + 1;
  negative.count = -1;
  // The last position is one below the middle one. Equal positions are allowed, as the good maps
  // below show.
  const ToneMap backwards = Map({{0, kInk}, {200, kRose}, {199, kCream}});
  const struct {
    const ToneMap& map;
    const char* problem;
  } cases[] = {
      {none, "a tone map takes from 1 to 256 colour stops"},
      {tooMany, "a tone map takes from 1 to 256 colour stops"},
      {negative, "a tone map takes from 1 to 256 colour stops"},
      {backwards, "the tone map's colour stops are not in order of their positions"},
  };
  const Picture original(PixelLayout::RGB, 4, 2, 0, testing::MixedColours(8, 1));
  for (const auto& c : cases) {
    EXPECT_STREQ(ToneMapProblem(c.map), c.problem);
    Picture image = original;
    EXPECT_FALSE(ToneMapImage(image.View(), c.map)) << c.problem;
    EXPECT_TRUE(image.bytes == original.bytes) << c.problem;
  }
  // A null result means there is no problem. The list includes a hard edge made of a whole map at
  // position 9 and a map of sixteen stops at neighbouring positions.
  for (const ToneMap& good :
       {kTritone, kFiveStops, kHardEdge, kOneStop, Map({{9, C(0, 0, 0)}, {9, C(1, 0, 0)}}),
        Map({{0, kInk},
             {1, kInk},
             {2, kInk},
             {3, kInk},
             {4, kInk},
             {5, kInk},
             {6, kInk},
             {7, kInk},
             {8, kInk},
             {9, kInk},
             {10, kInk},
             {11, kInk},
             {12, kInk},
             {13, kInk},
             {14, kInk},
             {15, kInk}})})
    EXPECT_EQ(ToneMapProblem(good), nullptr);
}

TEST(ToneMapImage, InvalidViewsAreRefusedAndTouchNothing) {
  Picture image(PixelLayout::RGB, 4, 2, 0, testing::MixedColours(8, 2));
  const std::vector<std::uint8_t> before = image.bytes;
  const ImageView good = image.View();
  // A row of 4 RGB pixels takes 12 bytes, so 11 is one too few in either direction. Three RGBA
  // pixels also take 12, which checks that the length of a row is worked out from the layout.
  const struct {
    const char* what;
    ImageView view;
  } cases[] = {
      {"null pixels", {nullptr, 4, 2, 12, PixelLayout::RGB}},
      {"zero width", {good.pixels, 0, 2, 12, PixelLayout::RGB}},
      {"negative height", {good.pixels, 4, -2, 12, PixelLayout::RGB}},
      {"stride shorter than a row", {good.pixels, 4, 2, 11, PixelLayout::RGB}},
      {"negative stride shorter than a row", {good.pixels, 4, 2, -11, PixelLayout::RGB}},
      {"stride too short for four bytes a pixel", {good.pixels, 3, 2, 11, PixelLayout::RGBA}},
  };
  for (const auto& c : cases) {
    // The view has to be checked before any shortcut: at strength 0 there is nothing to write, yet
    // a bad view must still be refused, and the two-tone map must refuse it as well.
    for (const ToneMap& map : {kTritone, WithStrength(kTritone, 0), TwoToneMap(kCream, kInk)}) {
      EXPECT_FALSE(ToneMapImage(c.view, map)) << c.what;
      EXPECT_EQ(image.bytes, before) << c.what;
    }
  }
}

}  // namespace
}  // namespace monocolor
