// One file's plan, and the bytes it gives whether streamed or not.
#include "recolour.h"

#include <gtest/gtest.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/jpeg.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/imageio/png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An EXIF block of one entry: the orientation.
Bytes ExifOriented(int orientation) {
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

TEST(Plan, IsDecidedFromTheHeaderAndTheOptions) {
  ImageMetadata upright, sideways;
  sideways.exif = ExifOriented(6);
  const struct {
    const char* name;
    FileFormat input;
    const ImageMetadata& metadata;
    std::string output;
    int threads;
    bool autoOrient, strip, inPlace;
    std::optional<FileFormat> format;
    FileFormat want;
    bool streamed, turned;
  } cases[] = {
      {"png to png",
       FileFormat::Png,
       upright,
       "o.png",
       4,
       false,
       false,
       false,
       {},
       FileFormat::Png,
       true,
       false},
      {"one thread",
       FileFormat::Png,
       upright,
       "o.png",
       1,
       false,
       false,
       false,
       {},
       FileFormat::Png,
       false,
       false},
      {"tiff streams not",
       FileFormat::Png,
       upright,
       "o.tif",
       4,
       false,
       false,
       false,
       {},
       FileFormat::Tiff,
       false,
       false},
      {"orientation kept",
       FileFormat::Jpeg,
       sideways,
       "o.jpg",
       4,
       false,
       false,
       false,
       {},
       FileFormat::Jpeg,
       true,
       false},
      {"--auto-orient",
       FileFormat::Jpeg,
       sideways,
       "o.jpg",
       4,
       true,
       false,
       false,
       {},
       FileFormat::Jpeg,
       false,
       true},
      {"--strip",
       FileFormat::Jpeg,
       sideways,
       "o.png",
       4,
       false,
       true,
       false,
       {},
       FileFormat::Png,
       false,
       true},
      {"bmp holds no exif",
       FileFormat::Jpeg,
       sideways,
       "o.bmp",
       4,
       false,
       false,
       false,
       {},
       FileFormat::Bmp,
       false,
       true},
      {"standard output",
       FileFormat::Jpeg,
       upright,
       "-",
       4,
       false,
       false,
       false,
       {},
       FileFormat::Jpeg,
       true,
       false},
      {"no extension",
       FileFormat::Webp,
       upright,
       "out",
       4,
       false,
       false,
       false,
       {},
       FileFormat::Webp,
       false,
       false},
      {"--format", FileFormat::Png, upright, "o.png", 4, false, false, false, FileFormat::Jpeg,
       FileFormat::Jpeg, true, false},
      {"in place keeps the content's format",
       FileFormat::Jpeg,
       upright,
       "x.png",
       4,
       false,
       false,
       true,
       {},
       FileFormat::Jpeg,
       true,
       false},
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
    EXPECT_EQ(plan.orientation, &c.metadata == &sideways ? 6 : 1);
  }
}

// A PNG whose EXIF comes after its pixels: the plan made at the header
// streams, and what comes late makes it turn the picture after all.
class Streaming : public testing::TempDirTest {};

TEST_F(Streaming, GivesTheBytesOfOneThread) {
  ImageFile image;
  image.raster = {40, 30, PixelLayout::RGB, {}};
  for (std::int32_t i = 0; i < 40 * 30 * 3; ++i)
    image.raster.pixels.push_back(static_cast<std::uint8_t>(i * 7 % 251));
  image.metadata.exif = ExifOriented(6);
  image.metadata.text = {{"Title", "late"}};
  Bytes png, jpeg, late;
  std::string error;
  ASSERT_TRUE(EncodePng(image, {}, png, error)) << error;
  ASSERT_TRUE(EncodeJpeg(image, {}, jpeg, error)) << error;
  // The eXIf and tEXt chunks moved behind the IDAT.
  Bytes head, after;
  for (std::size_t at = 8; at < png.size();) {
    const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                               png[at + 2] << 8 | png[at + 3];
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    Bytes& to = type == "eXIf" || type == "tEXt" ? after : head;
    if (type == "IEND") head.insert(head.end(), after.begin(), after.end());
    to.insert(to.end(), png.begin() + at, png.begin() + at + 12 + length);
    at += 12 + length;
  }
  late.assign(png.begin(), png.begin() + 8);
  late.insert(late.end(), head.begin(), head.end());
  ASSERT_TRUE(WriteFile(dir / "late.png", late, error)) << error;
  ASSERT_TRUE(WriteFile(dir / "photo.jpg", jpeg, error)) << error;

  for (const char* input : {"late.png", "photo.jpg"}) {
    for (const char* output : {"out.png", "out.jpg", "out.bmp"}) {
      for (bool autoOrient : {false, true}) {
        SCOPED_TRACE(std::string(input) + " -> " + output + (autoOrient ? " turned" : ""));
        Settings settings;
        settings.autoOrient = autoOrient;
        settings.dark = 0x401020;
        settings.verbosity = Verbosity::Quiet;
        Bytes written[2];
        for (int threads : {1, 4}) {
          Progress progress(1, false);
          const Job job{(dir / input).string(), (dir / output).string()};
          const Report report = Recolour(job, settings, threads, progress);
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
