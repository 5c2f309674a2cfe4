// One file's plan, and the bytes it gives whether streamed or not.
#include <gtest/gtest.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/jpeg.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/imageio/png.h>
#include <monocolor/pipeline/recolour.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png_chunks.h"
#include "temp_dir.h"

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An EXIF block of one entry: the orientation.
Bytes ExifOriented(int orientation) {
  // The low byte of the orientation comes first and its other bytes stay 0, in keeping with the II
  // byte order at the head of the block, so one cast byte is enough for the EXIF values 1 to 8.
  return {'I',
          'I',
          42,
          0,
          8,
          0,
          0,
          0,
          1,
          0,
          0x12,
          0x01,
          3,
          0,
          1,
          0,
          0,
          0,
          static_cast<std::uint8_t>(orientation),
          0,
          0,
          0,
          0,
          0,
          0,
          0};
}

// Calls PlanFile once for each row of a table and compares the resulting Plan with the row's last
// columns. No file is opened here: the input's format and metadata are handed over as if its
// header had just been read.
TEST(Plan, IsDecidedFromTheHeaderAndTheOptions) {
  // upright keeps an empty EXIF block, which has to count as orientation 1.
  ImageMetadata upright, sideways;
  sideways.exif = ExifOriented(6);
  const struct {
    const char* name;
    FileFormat input;
    // A reference, not a copy, because the loop below tells the two metadata objects apart by
    // address.
    const ImageMetadata& metadata;
    std::string output;
    int threads;
    bool autoOrient, strip, inPlace;
    // Left empty, the output name decides, and failing that the input's format: "out" has no
    // extension, so a WebP input stays WebP. When set it beats the name, as with "o.png" and JPEG.
    std::optional<FileFormat> format;
    FileFormat want;
    // The rows expected to be turned are not streamed, even on 4 threads. A turned picture's first
    // row draws on pixels from the whole height of the input, so it cannot be written while rows
    // are still arriving.
    bool streamed, turned;
  } cases[] = {
      // clang-format off
      // what                    input             metadata  output   threads auto-orient strip in-place --format          plan: output  streamed turned
      {"png to png",             FileFormat::Png,  upright,  "o.png", 4, false, false, false, {},               FileFormat::Png,  true,  false},
      {"one thread",             FileFormat::Png,  upright,  "o.png", 1, false, false, false, {},               FileFormat::Png,  false, false},
      {"tiff streams",           FileFormat::Png,  upright,  "o.tif", 4, false, false, false, {},               FileFormat::Tiff, true,  false},
      {"orientation kept",       FileFormat::Jpeg, sideways, "o.jpg", 4, false, false, false, {},               FileFormat::Jpeg, true,  false},
      {"--auto-orient",          FileFormat::Jpeg, sideways, "o.jpg", 4, true,  false, false, {},               FileFormat::Jpeg, false, true},
      {"--strip",                FileFormat::Jpeg, sideways, "o.png", 4, false, true,  false, {},               FileFormat::Png,  false, true},
      {"bmp holds no exif",      FileFormat::Jpeg, sideways, "o.bmp", 4, false, false, false, {},               FileFormat::Bmp,  false, true},
      {"standard output",        FileFormat::Jpeg, upright,  "-",     4, false, false, false, {},               FileFormat::Jpeg, true,  false},
      {"no extension",           FileFormat::Webp, upright,  "out",   4, false, false, false, {},               FileFormat::Webp, false, false},
      {"--format",               FileFormat::Png,  upright,  "o.png", 4, false, false, false, FileFormat::Jpeg, FileFormat::Jpeg, true,  false},
      {"in place keeps content", FileFormat::Jpeg, upright,  "x.png", 4, false, false, true,  {},               FileFormat::Jpeg, true,  false},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.autoOrient = c.autoOrient;
    settings.strip = c.strip;
    settings.inPlace = c.inPlace;
    settings.format = c.format;
    const Plan plan = PlanFile(c.input, c.metadata, {"in", c.output}, settings, c.threads);
    EXPECT_EQ(plan.output, c.want);
    EXPECT_EQ(plan.streamed, c.streamed);
    EXPECT_EQ(plan.turned, c.turned);
    // The plan reports what the EXIF says whether or not the picture is turned: "orientation kept"
    // expects 6 together with turned being false.
    EXPECT_EQ(plan.orientation, &c.metadata == &sideways ? 6 : 1);
  }
}

// A PNG whose EXIF comes after its pixels: the plan made at the header
// streams, and what comes late makes it turn the picture after all.
class Streaming : public testing::TempDirTest {};

// A map with alpha gives an RGB picture alpha, laid over the background
// where the output has none; equalize spreads a dull picture's luminances
// over the whole map; both are marked, and both give the bytes of one thread.
TEST_F(Streaming, AlphaStopsAndEqualizeThroughTheFile) {
  ImageFile image;
  image.raster = {64, 16, PixelLayout::RGB, {}};
  for (std::int32_t i = 0; i < 64 * 16; ++i)
    for (int c = 0; c < 3; ++c)
      image.raster.pixels.push_back(static_cast<std::uint8_t>(100 + i % 64 / 4));  // 100 to 115
  Bytes png;
  std::string error;
  ASSERT_TRUE(EncodePng(image, {}, png, error)) << error;
  ASSERT_TRUE(WriteFile(dir / "dull.png", png, error)) << error;
  const struct {
    const char* what;
    bool equalize;
    std::uint8_t darkAlpha;
  } cases[] = {{"equalized", true, 255}, {"dark transparent", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    ToneMap map = TwoToneMap({255, 255, 255}, {0, 0, 0});
    map.stops[0].alpha = c.darkAlpha;
    map.equalize = c.equalize;
    settings.tone = map;
    settings.verbosity = Verbosity::Quiet;
    settings.encode.background = {255, 0, 0};
    for (const char* output : {"out.png", "out.jpg"}) {
      Bytes written[2];
      for (int threads : {1, 4}) {
        const Report report =
            Recolour({(dir / "dull.png").string(), (dir / output).string()}, settings, threads, {});
        ASSERT_EQ(report.outcome, Outcome::Written) << report.lines;
        ASSERT_TRUE(ReadFile(dir / output, written[threads > 1], error)) << error;
      }
      EXPECT_EQ(written[0], written[1]) << output;
      ImageFile out;
      ASSERT_TRUE(DecodeImageFile(written[0], 1u << 20, out, error)) << error;
      const std::uint8_t* first = out.raster.row(0);
      const int bpp = BytesPerPixel(out.raster.layout);
      const std::uint8_t* last = first + bpp * 63;
      const bool png = std::string(output) == "out.png";
      if (c.equalize) {
        // The darkest grey to black, the lightest to white.
        EXPECT_LE(first[0], png ? 0 : 3);
        EXPECT_GE(last[0], png ? 255 : 252);
        EXPECT_EQ(XmpMark(out.metadata.xmp)->equalize, true);
      } else if (png) {
        ASSERT_TRUE(HasAlpha(out.raster.layout));
        // Grey 100 of 255 is 100 of the way from no alpha to full.
        EXPECT_EQ(first[3], 255 - 155);
        EXPECT_EQ(XmpMark(out.metadata.xmp)->map, "0:#00000000,255:#FFFFFF");
      } else {
        // Laid over red: more red than the grey it would be.
        EXPECT_GT(first[0], first[1] + 60);
      }
    }
  }
}

TEST_F(Streaming, GivesTheBytesOfOneThread) {
  ImageFile image;
  image.raster = {40, 30, PixelLayout::RGB, {}};
  for (std::int32_t i = 0; i < 40 * 30 * 3; ++i)
    image.raster.pixels.push_back(static_cast<std::uint8_t>(i * 7 % 251));
  image.metadata.exif = ExifOriented(6);
  image.metadata.text = {{"Title", "late"}};
  Bytes png, jpeg;
  std::string error;
  ASSERT_TRUE(EncodePng(image, {}, png, error)) << error;
  ASSERT_TRUE(EncodeJpeg(image, {}, jpeg, error)) << error;
  const Bytes late = testing::PngWithChunksLast(png, {"eXIf", "tEXt"});
  ASSERT_TRUE(WriteFile(dir / "late.png", late, error)) << error;
  ASSERT_TRUE(WriteFile(dir / "photo.jpg", jpeg, error)) << error;

  for (const char* input : {"late.png", "photo.jpg"}) {
    for (const char* output : {"out.png", "out.jpg", "out.bmp"}) {
      for (bool autoOrient : {false, true}) {
        SCOPED_TRACE(std::string(input) + " -> " + output + (autoOrient ? " turned" : ""));
        Settings settings;
        settings.autoOrient = autoOrient;
        settings.dark = {0x20, 0x10, 0x40};
        settings.verbosity = Verbosity::Quiet;
        Bytes written[2];
        for (int threads : {1, 4}) {
          const Job job{(dir / input).string(), (dir / output).string()};
          const Report report = Recolour(job, settings, threads, {});
          ASSERT_EQ(report.outcome, Outcome::Written) << report.lines;
          ASSERT_TRUE(ReadFile(dir / output, written[threads > 1], error)) << error;
        }
        EXPECT_EQ(written[0], written[1]);
        ImageFile out;
        ASSERT_TRUE(DecodeImageFile(written[0], 1u << 20, out, error)) << error;
        const bool turned = autoOrient || std::string(output) == "out.bmp";
        EXPECT_EQ(out.raster.width, turned ? 30 : 40);
      }
    }
  }
}

}  // namespace
}  // namespace monocolor

namespace monocolor {
namespace {

// A camera JPEG's thumbnail comes out recoloured with the picture's colours
// and turned with it, and the EXIF pixel dimensions follow the pixels.
TEST_F(Streaming, TheExifThumbnailIsMadeAgainAsThePictureIs) {
  ImageFile thumbnail;
  thumbnail.raster = {16, 8, PixelLayout::RGB, std::vector<std::uint8_t>(16 * 8 * 3)};
  for (std::size_t i = 0; i < thumbnail.raster.pixels.size(); i += 3)
    thumbnail.raster.pixels[i] = 200;  // red
  Bytes small, exif, photo;
  std::string error;
  ASSERT_TRUE(EncodeJpeg(thumbnail, {}, small, error)) << error;
  // IFD0 with the orientation, IFD1 pointing at the thumbnail behind it.
  exif = {'I', 'I', 42, 0, 8,  0, 0,  0, 1,    0,    0x12, 0x01, 3,    0,    1, 0,
          0,   0,   6,  0, 0,  0, 26, 0, 0,    0,    2,    0,    0x01, 0x02, 4, 0,
          1,   0,   0,  0, 56, 0, 0,  0, 0x02, 0x02, 4,    0,    1,    0,    0, 0};
  for (int shift = 0; shift < 32; shift += 8)
    exif.push_back(static_cast<std::uint8_t>(small.size() >> shift));
  exif.insert(exif.end(), {0, 0, 0, 0});
  exif.insert(exif.end(), small.begin(), small.end());
  ImageFile image;
  image.raster = {40, 30, PixelLayout::RGB, std::vector<std::uint8_t>(40 * 30 * 3, 90)};
  image.metadata.exif = exif;
  ASSERT_TRUE(EncodeJpeg(image, {}, photo, error)) << error;
  ASSERT_TRUE(WriteFile(dir / "camera.jpg", photo, error)) << error;

  Settings settings;
  settings.autoOrient = true;
  settings.bright = {0xFF, 0xE0, 0xA0};  // cream, for the red's light
  settings.dark = {0x20, 0x10, 0x40};
  settings.verbosity = Verbosity::Quiet;
  const Report report =
      Recolour({(dir / "camera.jpg").string(), (dir / "out.jpg").string()}, settings, 1, {});
  ASSERT_EQ(report.outcome, Outcome::Written) << report.lines;
  Bytes out;
  ASSERT_TRUE(ReadFile(dir / "out.jpg", out, error)) << error;
  ImageFile written;
  ASSERT_TRUE(DecodeImageFile(out, 1u << 20, written, error)) << error;
  EXPECT_EQ(written.raster.width, 30);
  EXPECT_EQ(ExifOrientation(written.metadata.exif), 1);

  // The thumbnail, found again through IFD1 as libexif wrote it.
  const Bytes& e = written.metadata.exif;
  auto at16 = [&](std::size_t i) {
    return i + 2 <= e.size() ? std::uint32_t(e[i] | e[i + 1] << 8) : 0;
  };
  auto at32 = [&](std::size_t i) { return at16(i) | at16(i + 2) << 16; };
  ASSERT_EQ(e.at(0), 'I');
  const std::size_t ifd0 = at32(4), ifd1 = at32(ifd0 + 2 + 12 * at16(ifd0));
  ASSERT_GT(ifd1, 0u);
  std::uint32_t offset = 0, length = 0;
  for (std::uint32_t i = 0, n = at16(ifd1); i < n; ++i) {
    const std::size_t entry = ifd1 + 2 + 12 * i;
    if (at16(entry) == 0x0201) offset = at32(entry + 8);
    if (at16(entry) == 0x0202) length = at32(entry + 8);
  }
  ASSERT_GT(length, 0u);
  ASSERT_LE(std::size_t{offset} + length, e.size());
  ImageFile redone;
  ASSERT_TRUE(DecodeImageFile({e.data() + offset, length}, 1u << 20, redone, error)) << error;
  EXPECT_EQ(redone.raster.width, 8);  // turned with the picture
  EXPECT_EQ(redone.raster.height, 16);
  // Two-tone, between the colours asked: blue well above red, as the
  // cream-to-ink blend of a dark red gives, and nothing of the red left.
  const std::uint8_t* p = redone.raster.row(8) + 3 * 4;
  EXPECT_LT(p[0], 150) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
}

}  // namespace
}  // namespace monocolor
