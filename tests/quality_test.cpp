// --quality auto: a JPEG's quality told by its tables, kept for JPEG output.
#include <gtest/gtest.h>
#include <monocolor/imageio/jpeg_quality.h>
#include <monocolor/options.h>
#include <monocolor/pipeline/recolour.h>

#include <cstdint>
#include <vector>

#include "jpeg_fixtures.h"

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 64 x 48 picture of gradients, written by libjpeg at quality (grey with
// one component).
Bytes LibjpegAt(int quality, int components = 3) {
  std::vector<std::uint8_t> row(64 * static_cast<std::size_t>(components));
  return testing::LibjpegCompress(
      64, 48, components, components == 1 ? JCS_GRAYSCALE : JCS_RGB,
      [&](jpeg_compress_struct& c) { jpeg_set_quality(&c, quality, TRUE); }, {},
      [&](std::int32_t y) {
        for (std::size_t i = 0; i < row.size(); ++i)
          row[i] = static_cast<std::uint8_t>(i * 3 + y * 5);
        return row.data();
      });
}

TEST(JpegQuality, IsTheQualityLibjpegWroteAt) {
  for (const int quality : {75, 85, 95, 100, 30, 1}) {
    EXPECT_EQ(JpegQualityOf(LibjpegAt(quality)), quality);
    EXPECT_EQ(JpegQualityOf(LibjpegAt(quality, 1)), quality) << "grey";
  }
}

TEST(JpegQuality, IsNoneWithoutTables) {
  const Bytes jpeg = LibjpegAt(85);
  EXPECT_EQ(JpegQualityOf({}), std::nullopt);
  EXPECT_EQ(JpegQualityOf(Bytes{'P', 'N', 'G', 0}), std::nullopt);
  // Cut inside the first segment: no tables read.
  EXPECT_EQ(JpegQualityOf({jpeg.data(), 10}), std::nullopt);
  // Past its tables, the rest is not needed.
  EXPECT_EQ(JpegQualityOf({jpeg.data(), jpeg.size() / 2}), 85);
}

// Recoloured from memory into JPEG, with settings changed by set.
std::optional<int> QualityOut(const Bytes& in, const std::function<void(Settings&)>& set) {
  Settings settings;
  settings.format = FileFormat::Jpeg;
  set(settings);
  Bytes out;
  const Report report = RecolourBytes(in, settings, out);
  EXPECT_EQ(report.outcome, Outcome::Written) << report.lines;
  return JpegQualityOf(out);
}

TEST(QualityAuto, KeepsAJpegsOwnQualityAndANumberWins) {
  for (const int quality : {75, 85, 95}) {
    EXPECT_EQ(QualityOut(LibjpegAt(quality), [](Settings&) {}), quality);
    EXPECT_EQ(QualityOut(LibjpegAt(quality),
                         [](Settings& s) {
                           s.autoQuality = false;
                           s.encode.jpegQuality = 60;
                         }),
              60);
  }
  // From another format, the default number.
  Bytes png;
  {
    Settings settings;
    settings.format = FileFormat::Png;
    ASSERT_EQ(RecolourBytes(LibjpegAt(75), settings, png).outcome, Outcome::Written);
  }
  EXPECT_EQ(QualityOut(png, [](Settings&) {}), Settings{}.encode.jpegQuality);
}

TEST(QualityAuto, GivesTheOtherFormatsTheirOwn) {
  // The same bytes as the number AutoQuality names, whatever the input's.
  for (const FileFormat format : {FileFormat::Webp, FileFormat::Jxl}) {
    Settings automatic, numbered;
    automatic.format = numbered.format = format;
    numbered.autoQuality = false;
    numbered.encode.jpegQuality = AutoQuality(format, 75, 92);
    EXPECT_NE(numbered.encode.jpegQuality, 75);
    Bytes a, b;
    ASSERT_EQ(RecolourBytes(LibjpegAt(75), automatic, a).outcome, Outcome::Written);
    ASSERT_EQ(RecolourBytes(LibjpegAt(75), numbered, b).outcome, Outcome::Written);
    EXPECT_EQ(a, b) << CodecOf(format).label;
  }
}

// --help says what auto gives each format: the numbers AutoQuality gives.
TEST(QualityAuto, TheHelpSaysEachFormatsQuality) {
  const std::string help(kOptions[OptionIndex("--quality")].help);
  for (const FileFormat format :
       {FileFormat::Webp, FileFormat::Jxl, FileFormat::Heif, FileFormat::Avif}) {
    const std::string said = std::string(CodecOf(format).label) + " " +
                             std::to_string(AutoQuality(format, std::nullopt, 0));
    EXPECT_NE(help.find(said), std::string::npos) << said;
  }
  EXPECT_NE(help.find("JPEG " + std::to_string(Settings{}.encode.jpegQuality) + " from another"),
            std::string::npos);
}

}  // namespace
}  // namespace monocolor
