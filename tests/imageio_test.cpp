// The formats library on its own: decoders against hand-made files, encoders
// through their decoders, and the fuzzers' findings.
#include <gtest/gtest.h>
#include <monocolor/imageio/bmp.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/two_tone_image.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bmp_fixtures.h"

namespace monocolor {
namespace {

namespace fs = std::filesystem;
using testing::Rgba;

const fs::path kRegressions = MONOCOLOR_REGRESSIONS;
constexpr std::uint64_t kMaxPixels = 1u << 24;

Rgba At(const Raster& raster, std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = raster.row(y) + BytesPerPixel(raster.layout) * x;
  const int red = RedOffset(raster.layout);
  return {p[red], p[1], p[2 - red], HasAlpha(raster.layout) ? p[3] : std::uint8_t{255}};
}

std::vector<Rgba> Pixels(const Raster& raster) {
  std::vector<Rgba> out;
  for (std::int32_t y = 0; y < raster.height; ++y)
    for (std::int32_t x = 0; x < raster.width; ++x) out.push_back(At(raster, x, y));
  return out;
}

TEST(Bmp, EveryVariantGivesItsPixels) {
  for (const testing::BmpFixture& f : testing::BmpFixtures()) {
    SCOPED_TRACE(f.name);
    ImageFile image;
    std::string error;
    ASSERT_TRUE(DecodeImageFile(f.bytes, kMaxPixels, image, error)) << error;
    EXPECT_EQ(image.format, FileFormat::Bmp);
    ASSERT_EQ(image.raster.width, f.width);
    ASSERT_EQ(image.raster.height, f.height);
    EXPECT_EQ(HasAlpha(image.raster.layout), f.alpha);
    const std::vector<Rgba> got = Pixels(image.raster);
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], f.pixels[i])
          << "pixel " << i % f.width << ", " << i / f.width << ": " << int(got[i].r) << " "
          << int(got[i].g) << " " << int(got[i].b) << " " << int(got[i].a);
  }
}

TEST(Bmp, ResolutionGoesInAndOut) {
  const auto fixtures = testing::BmpFixtures();
  ImageFile image;
  std::string error;
  ASSERT_TRUE(DecodeBmp(fixtures[0].bytes, kMaxPixels, image, error)) << error;
  EXPECT_EQ(image.metadata.xPixelsPerMetre, 0);  // the fixture says nothing
  image.metadata.xPixelsPerMetre = 3779.5;       // 96 dpi
  image.metadata.yPixelsPerMetre = 11811;        // 300 dpi
  ImageFile again;
  ASSERT_TRUE(DecodeBmp(EncodeBmp(image), kMaxPixels, again, error)) << error;
  EXPECT_EQ(again.metadata.xPixelsPerMetre, 3780);
  EXPECT_EQ(again.metadata.yPixelsPerMetre, 11811);
  EXPECT_EQ(Pixels(again.raster), Pixels(image.raster));
}

TEST(Bmp, BrokenFilesAreRefusedWithTheirCause) {
  const auto fixtures = testing::BmpFixtures();
  auto variant = [&](const std::string& name) {
    for (const auto& f : fixtures)
      if (f.name == name) return f.bytes;
    ADD_FAILURE() << name;
    return std::vector<std::uint8_t>{};
  };
  auto with = [](std::vector<std::uint8_t> b, std::size_t at, std::vector<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  auto cut = [](std::vector<std::uint8_t> b, std::size_t size) {
    b.resize(size);
    return b;
  };
  const auto rle8 = variant("rle8.bmp"), rgb565 = variant("rgb565.bmp");
  const auto palette4 = variant("palette4.bmp");
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"header size 200", with(rle8, 14, {200}), "unsupported BMP header version"},
      {"cut header", cut(rle8, 30), "truncated BMP header"},
      {"3 bits", with(variant("rgb24.bmp"), 28, {3}), "unsupported BMP bit depth"},
      {"RLE8 at 4 bits", with(rle8, 28, {4}), "RLE bit depth"},
      {"top-down RLE", with(rle8, 22, {0xFD, 0xFF, 0xFF, 0xFF}), "top-down RLE"},
      {"RLE cut short", cut(rle8, rle8.size() - 4), "truncated pixel data"},
      {"RLE index past the palette", with(rle8, rle8.size() - 3, {16}), "palette index"},
      {"index past the palette", with(palette4, 14 + 32, {3}), "palette index"},
      {"gaps in a mask", with(rgb565, 54, {0x0F, 0xF0}), "channel masks"},
      {"masks overlap", with(rgb565, 58, {0x1F}), "channel masks"},
      {"JPEG inside", with(rgb565, 30, {4}), "JPEG or PNG"},
      {"pixels before the header", with(rgb565, 10, {20}), "pixel data offset"},
      {"zero width", with(rgb565, 18, {0}), "invalid BMP image size"},
  };
  for (const auto& c : cases) {
    ImageFile image;
    std::string error;
    EXPECT_FALSE(DecodeImageFile(c.bytes, kMaxPixels, image, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
}

// Whatever a fuzzer once tripped on must fail cleanly or give a sound image,
// which the filter then recolours (the sanitizer build runs this too).
TEST(Regressions, FuzzerFindingsDecodeCleanly) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kRegressions)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(ReadFile(entry.path(), bytes, error)) << error;
    ImageFile image;
    if (!DecodeImageFile(bytes, kMaxPixels, image, error)) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      continue;
    }
    Raster& r = image.raster;
    ASSERT_EQ(r.pixels.size(), static_cast<std::size_t>(r.stride() * r.height));
    EXPECT_TRUE(MonoColorImage({r.pixels.data(), r.width, r.height, r.stride(), r.layout}, 0xA0E0FF,
                               0x401020));
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace monocolor
