// Maps as CLUT pictures: a row (or column) of colours read as stops, 16-bit
// ones rounded to 8, and the 256 x 1 picture a map writes read back exactly.
#include <gtest/gtest.h>
#include <monocolor/imageio/clut.h>
#include <monocolor/imageio/image_file.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace monocolor {
namespace {

// Leaves depth at the Raster default. Nothing here checks the size, so rgb must hold width *
// height * 3 bytes.
Raster Row(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& rgb) {
  Raster r;
  r.width = width;
  r.height = height;
  r.layout = PixelLayout::RGB;
  r.pixels = rgb;
  return r;
}

TEST(Clut, AStopAtEachPixelSpreadFromBlackToWhite) {
  ToneMap map;
  // Strength and space start at values the asserts can tell apart: reading a CLUT must put the
  // space to sRGB but keep the caller's strength.
  map.strength = 12;
  map.space = ToneSpace::Oklab;
  std::string error;
  ASSERT_TRUE(ClutToneMap(Row(3, 1, {10, 20, 30, 40, 50, 60, 200, 210, 220}), map, error)) << error;
  ASSERT_EQ(map.count, 3);
  EXPECT_EQ(map.space, ToneSpace::Srgb);
  EXPECT_EQ(map.strength, 12);
  // Pixel i of n sits at i * 255 / (n - 1) levels. Pixel 1 of 3 is at 127.5, which is 127,500,000
  // in millionths of a level.
  EXPECT_EQ(PositionOf(map.stops[1]), 127'500'000);
  EXPECT_EQ(PositionOf(map.stops[2]), 255 * kPositionUnit);
  EXPECT_EQ(map.stops[1].colour, (Rgb{40, 50, 60}));
  // A column reads as a row, top first.
  ToneMap column;
  ASSERT_TRUE(ClutToneMap(Row(1, 3, {10, 20, 30, 40, 50, 60, 200, 210, 220}), column, error));
  ASSERT_EQ(column.count, 3);
  EXPECT_EQ(column.stops[2].colour, (Rgb{200, 210, 220}));
  // One pixel: one colour.
  ASSERT_TRUE(ClutToneMap(Row(1, 1, {7, 8, 9}), column, error));
  ASSERT_EQ(column.count, 1);
  EXPECT_EQ(ToneColour(column, 200), (Rgb{7, 8, 9}));

  // More pixels than levels: each level's colour from the two pixels around it.
  std::vector<std::uint8_t> wide;
  // With 511 pixels, pixel x lies at level x / 2, so level y falls exactly on pixel 2y, whose red
  // is y. The last red is 510 / 2 = 255, which still fits a byte.
  for (int x = 0; x < 511; ++x) wide.insert(wide.end(), {static_cast<std::uint8_t>(x / 2), 0, 0});
  ASSERT_TRUE(ClutToneMap(Row(511, 1, wide), map, error)) << error;
  ASSERT_EQ(map.count, 256);
  for (int y = 0; y < 256; ++y) EXPECT_EQ(map.stops[y].colour.r, y) << y;  // pixel 2y
}

TEST(Clut, SixteenBitsRoundToTheNearestEightBitColour) {
  Raster r;
  r.width = 2;
  r.height = 1;
  r.depth = 16;
  r.layout = PixelLayout::RGBA;
  // The nearest 8-bit value is v / 257: 0x807F gives 127.996, so 128, and 0x7F80 gives 127.004, so
  // 127. Cutting the fraction off would fail the first, and adding 128 before dropping the low
  // byte would fail the second. The final 128 gives 0.498, so 0.
  const std::uint16_t samples[] = {0x8080, 0x807F, 0x7F80, 65535, 0, 1, 128, 0};
  // The pixels are raw bytes even at depth 16, so two RGBA pixels take 2 * 4 * 2 = 16 of them,
  // copied in the host's byte order.
  r.pixels.resize(sizeof samples);
  std::memcpy(r.pixels.data(), samples, sizeof samples);
  ToneMap map;
  std::string error;
  ASSERT_TRUE(ClutToneMap(r, map, error)) << error;
  ASSERT_EQ(map.count, 2);
  EXPECT_EQ(map.stops[0].colour, (Rgb{128, 128, 127}));
  EXPECT_EQ(map.stops[1].colour, (Rgb{0, 0, 0}));
}

TEST(Clut, TheMapsPictureReadsBackAsTheSameColours) {
  ToneMap map;  // 0:#201040,60,96:#b03060,255:#ffe0a0 in OKLCH
  map.count = 3;
  // The last value is the colour hint at level 60, stored in position units. It belongs to the
  // stop it follows.
  map.stops[0] = {0, {0x20, 0x10, 0x40}, 0, 60 * kPositionUnit};
  map.stops[1] = {96, {0xb0, 0x30, 0x60}};
  map.stops[2] = {255, {0xff, 0xe0, 0xa0}};
  map.space = ToneSpace::Oklch;
  std::string error;
  const ImageFile image = ClutImage(map);
  ASSERT_EQ(image.raster.width, 256);
  ASSERT_EQ(image.raster.height, 1);
  std::vector<std::uint8_t> png;
  ASSERT_TRUE(EncodeImageFile(image, FileFormat::Png, {}, png, error)) << error;
  ToneMap back;
  ASSERT_TRUE(ReadClut(png, back, error)) << error;
  ASSERT_EQ(back.count, 256);
  // The stops can't be compared, as map has 3 and back has 256. What must agree is the colour each
  // gives at every level.
  Rgb want[256], got[256];
  ToneTable(map, want);
  ToneTable(back, got);
  for (int y = 0; y < 256; ++y) EXPECT_EQ(got[y], want[y]) << y;

  // A map with alpha: an RGBA picture, read back with it.
  map.stops[0].alpha = 0;
  map.stops[1].alpha = 128;
  const ImageFile clear = ClutImage(map);
  ASSERT_EQ(clear.raster.layout, PixelLayout::RGBA);
  ASSERT_TRUE(EncodeImageFile(clear, FileFormat::Png, {}, png, error)) << error;
  ASSERT_TRUE(ReadClut(png, back, error)) << error;
  std::uint8_t wantAlpha[256], gotAlpha[256];
  ToneTable(map, want);
  ToneTable(back, got);
  ToneAlphaTable(map, wantAlpha);
  ToneAlphaTable(back, gotAlpha);
  // Level 0 has alpha 0, yet its colour must come back too, so writing and reading may not clear
  // the colour of transparent pixels.
  for (int y = 0; y < 256; ++y) {
    EXPECT_EQ(got[y], want[y]) << y;
    EXPECT_EQ(gotAlpha[y], wantAlpha[y]) << y;
  }
}

TEST(Clut, RefusesPicturesThatAreNotOneRow) {
  ToneMap map;
  const ToneMap before = map;
  std::string error;
  // Twelve bytes are just right for 2 x 2 RGB, so the shape is the one reason to refuse.
  EXPECT_FALSE(ClutToneMap(Row(2, 2, std::vector<std::uint8_t>(12)), map, error));
  EXPECT_EQ(error, "a CLUT is one row (or one column) of pixels, not 2 x 2");
  const std::uint8_t text[] = "GIMP Gradient\n";
  EXPECT_FALSE(ReadClut(text, map, error));
  EXPECT_FALSE(error.empty());
  // A refusal must leave the caller's map as it was.
  EXPECT_EQ(map.count, before.count);
  EXPECT_EQ(map.stops[1].colour, before.stops[1].colour);
}

}  // namespace
}  // namespace monocolor
