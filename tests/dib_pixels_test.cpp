/*
 * Checks reading and writing one pixel of a bitmap stored blue, green, red, with rows bottom-up
 * and padded to four bytes, and the colour conversions around it. The tests write with
 * SetDibPixel, then look at the raw bytes or read back with GetDibPixel. The setter returns 1 for
 * a write and 0 for a refusal, while a refused read gives 0, the same as black. Padding is filled
 * with kGuard so that a stray write shows.
 */
#include <gtest/gtest.h>
#include <monocolor/dib_pixels.h>

#include <cstdint>
#include <vector>

#include "guarded_image.h"

namespace monocolor {
namespace {

using testing::GuardedImage;
using testing::kGuard;

TEST(DibRowStride, PadsThreeBytesPerPixelToMultipleOfFour) {
  // Width 5 needs 15 bytes and so gets 16; width 4 needs 12 and gets no padding. A negative width
  // counts as an empty row.
  const struct {
    std::int32_t width;
    std::int64_t stride;
  } cases[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {7, 24}, {8, 24}, {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(DibRowStride(c.width), c.stride) << c.width;
  // No 32-bit overflow for the widest widths.
  EXPECT_EQ(DibRowStride(INT32_MAX), 3 * std::int64_t{INT32_MAX} + 3);
}

TEST(DibPixels, BytesAreBlueGreenRedAndColourRefIsRedLow) {
  std::vector<std::uint8_t> row = {0x10, 0x20, 0x30, kGuard};
  EXPECT_EQ(GetDibPixel(row.data(), 1, 1, 0, 0), 0x00102030u);

  // The top byte 0xFF is dropped: the colour reads back as 0x00123456, and the padding byte keeps
  // its value.
  EXPECT_EQ(SetDibPixel(row.data(), 1, 1, 0, 0, 0xFF123456u), 1);
  EXPECT_EQ(row, (std::vector<std::uint8_t>{0x12, 0x34, 0x56, kGuard}));
  EXPECT_EQ(GetDibPixel(row.data(), 1, 1, 0, 0), 0x00123456u);
}

TEST(DibPixels, WebColoursBecomeColourRefsAndBack) {
  const struct {
    std::uint32_t rrggbb;
    Rgb rgb;
    COLORREF colour;
  } cases[] = {{0xFFE0A0, {255, 224, 160}, 0xA0E0FF}, {0x201040, {32, 16, 64}, 0x401020},
               {0xFF0000, {255, 0, 0}, 0x0000FF},     {0x000000, {0, 0, 0}, 0x000000},
               {0xFFFFFF, {255, 255, 255}, 0xFFFFFF}, {0xAB123456, {0x12, 0x34, 0x56}, 0x563412}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rrggbb);
    EXPECT_EQ(RgbFromHex(c.rrggbb), c.rgb);
    EXPECT_EQ(HexOf(c.rgb), c.rrggbb & 0xFFFFFF);
    EXPECT_EQ(ColorRefOf(c.rgb), c.colour);
    EXPECT_EQ(RgbOfColorRef(c.colour | 0xFF000000), c.rgb);  // the top byte ignored
  }
  // Fails the build, not the run, if a conversion stops being constexpr.
  static_assert(ColorRefOf(RgbFromHex(0x123456)) == MakeColor(0x12, 0x34, 0x56));
}

TEST(DibPixels, RowsAreStoredBottomUp) {
  // 5 x 3: stride 16; (0,0) starts the last stored row, (4,2) ends the first.
  GuardedImage image(5, 3, 48);
  ASSERT_EQ(SetDibPixel(image.pixels(), 5, 3, 0, 0, 0x030201), 1);
  ASSERT_EQ(SetDibPixel(image.pixels(), 5, 3, 4, 2, 0x060504), 1);
  const std::uint8_t* p = image.pixels();
  // Stride 16 puts (0,0) at (3 - 1 - 0) * 16 = 32, and (4,2) at 0 * 16 + 4 * 3 = 12.
  EXPECT_EQ(p[32], 0x03);
  EXPECT_EQ(p[33], 0x02);
  EXPECT_EQ(p[34], 0x01);
  EXPECT_EQ(p[12], 0x06);
  EXPECT_EQ(p[14], 0x04);
  for (int padding : {15, 31, 47}) EXPECT_EQ(p[padding], kGuard) << padding;

  // Width 4 has no padding: the second stored row (y = height - 2) is at 12.
  GuardedImage four(4, 2, 24);
  ASSERT_EQ(SetDibPixel(four.pixels(), 4, 2, 0, 0, 0xABCDEF), 1);
  EXPECT_EQ(four.pixels()[12], 0xAB);
}

TEST(DibPixels, EveryPixelRoundTripsAndPaddingIsNeverTouched) {
  // Widths 1 to 4 already give 1, 2, 3 and 0 bytes of padding.
  for (std::int32_t width = 1; width <= 9; ++width) {
    auto image =
        GuardedImage::Dib(width, 3, [](int x, int y) { return 0xFF000000u | (x << 8) | y; });
    for (std::int32_t y = 0; y < 3; ++y)
      for (std::int32_t x = 0; x < width; ++x)
        EXPECT_EQ(GetDibPixel(image.pixels(), width, 3, x, y), COLORREF(x << 8 | y));
    EXPECT_TRUE(image.PaddingAndGuardsIntact()) << width;
  }
}

TEST(DibPixels, OutsideTheImageTouchesNothing) {
  // The first column and row past the edge, negative positions, empty or negative sizes, and
  // extremes that would overflow if multiplied before being checked.
  const struct {
    std::int32_t width, height, x, y;
  } cases[] = {{5, 3, 5, 0},         {5, 3, 0, 3},        {5, 3, -1, 0}, {5, 3, 0, -1},
               {0, 3, 0, 0},         {5, 0, 0, 0},        {5, -3, 0, 0}, {-5, 3, 0, 0},
               {5, 3, INT32_MIN, 0}, {5, 3, 0, INT32_MAX}};
  for (const auto& c : cases) {
    // A pointer past a buffer of guard bytes: any access is caught by ASan
    // or shows as a changed guard byte.
    GuardedImage image(0, 0, 0);
    EXPECT_EQ(GetDibPixel(image.pixels(), c.width, c.height, c.x, c.y), 0u);
    EXPECT_EQ(SetDibPixel(image.pixels(), c.width, c.height, c.x, c.y, 0x123456), 0);
    EXPECT_TRUE(image.PaddingAndGuardsIntact());
  }
}

TEST(DibPixels, NullPixelsAreRefused) {
  EXPECT_EQ(GetDibPixel(nullptr, 1, 1, 0, 0), 0u);
  EXPECT_EQ(SetDibPixel(nullptr, 1, 1, 0, 0, 0x123456), 0);
}

}  // namespace
}  // namespace monocolor
