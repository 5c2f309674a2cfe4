/*
 * Checks two-tone recolouring from its arithmetic up to whole images: a pixel's luminance sets the
 * mix of a bright and a dark colour. Luminance and blending are first compared with fixed numbers
 * and general rules. The image tests then fill a DIB, run MonoColorPass on it in place and read
 * pixels back, while GuardedImage reports writes outside the pixels. As the pass overwrites its
 * input, expected colours come from the fill function or a value read beforehand.
 */
#include <gtest/gtest.h>
#include <monocolor/two_tone_pass.h>

#include <cstdint>
#include <vector>

#include "guarded_image.h"

namespace monocolor {
namespace {

using testing::GuardedImage;

constexpr COLORREF kWhite = 0xFFFFFF, kBlack = 0;
constexpr COLORREF kCream = MakeColor(255, 224, 160), kInk = MakeColor(32, 16, 64);

struct WorkedPixel {
  COLORREF pixel, bright, dark;
  std::int32_t luminance;
  COLORREF result;
};

// Fractions are dropped, not rounded. In the third row Y is 140, so blue is (160 * 140 + 64 * 115)
// / 255 = 116.7, stored as 116. Swapping black and white mirrors the result: red gives 76 one way
// and 255 - 76 = 179 the other.
const WorkedPixel kWorkedPixels[] = {
    {MakeColor(255, 255, 255), kCream, kInk, 255, MakeColor(255, 224, 160)},
    {MakeColor(0, 0, 0), kCream, kInk, 0, MakeColor(32, 16, 64)},
    {MakeColor(100, 150, 200), kCream, kInk, 140, MakeColor(154, 130, 116)},
    {MakeColor(200, 120, 40), kCream, kInk, 134, MakeColor(149, 125, 114)},
    {MakeColor(128, 128, 128), kWhite, kBlack, 128, MakeColor(128, 128, 128)},
    {MakeColor(255, 0, 0), kWhite, kBlack, 76, MakeColor(76, 76, 76)},
    {MakeColor(0, 255, 0), kWhite, kBlack, 149, MakeColor(149, 149, 149)},
    {MakeColor(0, 0, 255), kWhite, kBlack, 29, MakeColor(29, 29, 29)},
    {MakeColor(255, 0, 0), kBlack, kWhite, 76, MakeColor(179, 179, 179)},
    {MakeColor(100, 150, 200), MakeColor(10, 20, 30), MakeColor(10, 20, 30), 140,
     MakeColor(10, 20, 30)},
    // The decimal weights would give exactly 121 here; the double ones fall short.
    {MakeColor(66, 142, 157), kWhite, kBlack, 120, MakeColor(120, 120, 120)},
};

TEST(TwoTonePass, WorkedPixels) {
  for (const auto& w : kWorkedPixels) {
    EXPECT_EQ(PixelLuminance(RedOf(w.pixel), GreenOf(w.pixel), BlueOf(w.pixel)), w.luminance)
        << std::hex << w.pixel;
    // A row of one pixel is three bytes padded to four, so the last byte is padding and its 0x77
    // must survive.
    std::uint8_t bgr[4] = {0, 0, 0, 0x77};
    SetDibPixel(bgr, 1, 1, 0, 0, w.pixel);
    MonoColorPass(bgr, 1, 1, w.bright, w.dark);
    EXPECT_EQ(GetDibPixel(bgr, 1, 1, 0, 0), w.result) << std::hex << w.pixel;
    EXPECT_EQ(bgr[3], 0x77);
  }
}

TEST(TwoTonePass, GreysKeepTheirValue) {
  // With fractions dropped, a weighted sum that lands just under v would come out as v - 1, so the
  // whole range is tried in each precision.
  for (std::uint32_t v = 0; v < 256; ++v)
    for (Precision p : {Precision::Single, Precision::Double, Precision::Extended})
      EXPECT_EQ(PixelLuminance(v, v, v, p), static_cast<std::int32_t>(v)) << v;
}

TEST(TwoTonePass, BlendProperties) {
  const std::uint32_t channels[] = {0, 1, 16, 64, 127, 128, 200, 254, 255};
  for (std::uint32_t bright : channels) {
    for (std::uint32_t dark : channels) {
      EXPECT_EQ(BlendChannel(bright, dark, 255), bright);
      EXPECT_EQ(BlendChannel(bright, dark, 0), dark);
      // Y = 0 must give dark, so the monotonic check can start from there.
      std::uint32_t previous = dark;
      for (std::int32_t y = 0; y < 256; ++y) {
        const std::uint32_t c = BlendChannel(bright, dark, y);
        // Swapping the colours and mirroring Y leaves the same weighted sum, so even the dropped
        // fraction must agree.
        EXPECT_EQ(c, BlendChannel(dark, bright, 255 - y));
        EXPECT_GE(c, std::min(bright, dark));
        EXPECT_LE(c, std::max(bright, dark));
        EXPECT_TRUE(bright >= dark ? c >= previous : c <= previous);  // monotonic in Y
        previous = c;
      }
    }
  }
}

TEST(TwoTonePass, TopBytesOfColoursChangeNothing) {
  auto fill = [](int x, int y) { return MakeColor(37 * x, 91 * y, 255 - 13 * x); };
  auto plain = GuardedImage::Dib(7, 3, fill);
  auto topped = GuardedImage::Dib(7, 3, fill);
  MonoColorPass(plain.pixels(), 7, 3, kCream, kInk);
  MonoColorPass(topped.pixels(), 7, 3, 0xFF000000 | kCream, 0xFF000000 | kInk);
  EXPECT_EQ(plain.bytes(), topped.bytes());
  EXPECT_TRUE(topped.PaddingAndGuardsIntact());
}

TEST(TwoTonePass, RecoloursEveryPixelAndNoPadding) {
  // Rows take 3 * width bytes, so widths 1 to 4 already need 1, 2, 3 and 0 bytes of padding.
  for (std::int32_t width = 1; width <= 9; ++width) {
    auto colourAt = [](int x, int y) { return MakeColor(29 * x, 83 * y, 7 * x * y); };
    auto image = GuardedImage::Dib(width, 4, colourAt);
    MonoColorPass(image.pixels(), width, 4, kCream, kInk);
    for (std::int32_t y = 0; y < 4; ++y) {
      for (std::int32_t x = 0; x < width; ++x) {
        const COLORREF c = colourAt(x, y);
        const COLORREF want =
            BlendColor(kCream, kInk, PixelLuminance(RedOf(c), GreenOf(c), BlueOf(c)));
        EXPECT_EQ(GetDibPixel(image.pixels(), width, 4, x, y), want) << x << "," << y;
      }
    }
    EXPECT_TRUE(image.PaddingAndGuardsIntact()) << width;
  }
}

TEST(TwoTonePass, EmptyOrTopDownImagesAreLeftAlone) {
  // INT32_MIN is included because negating it overflows, so a size check must not depend on a sign
  // change.
  const struct {
    std::int32_t width, height;
  } cases[] = {{0, 3}, {-4, 3}, {4, 0}, {4, -3}, {0, 0}, {INT32_MIN, INT32_MIN}};
  for (const auto& c : cases) {
    GuardedImage image(0, 0, 0);  // nothing but guard bytes around the pointer
    MonoColorPass(image.pixels(), c.width, c.height, kCream, kInk);
    EXPECT_TRUE(image.PaddingAndGuardsIntact()) << c.width << "x" << c.height;
  }
  MonoColorPass(nullptr, 4, 4, kCream, kInk);  // must not crash
}

TEST(TwoTonePass, SecondPassRecoloursTheFirstResult) {
  auto image = GuardedImage::Dib(3, 2, [](int x, int y) { return MakeColor(80 * x, 40, 120 * y); });
  MonoColorPass(image.pixels(), 3, 2, kCream, kInk);
  // Read before the second pass, which overwrites it; that pass must start from this colour, not
  // from the original one.
  const COLORREF once = GetDibPixel(image.pixels(), 3, 2, 2, 1);
  MonoColorPass(image.pixels(), 3, 2, kCream, kInk);
  EXPECT_EQ(GetDibPixel(image.pixels(), 3, 2, 2, 1),
            BlendColor(kCream, kInk, PixelLuminance(RedOf(once), GreenOf(once), BlueOf(once))));
}

}  // namespace
}  // namespace monocolor
