// Colour through the command: grey pictures written grey, CMYK JPEGs read as
// RGB, alpha into JPEG laid over the background.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <monocolor/imageio/image_file.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg_fixtures.h"
#include "photo_fixture.h"

namespace monocolor {
namespace {

using namespace monocolor::testing;

const fs::path kSamples = MONOCOLOR_SAMPLES;
using Colour = Command;

std::string Hex(COLORREF c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", RedOf(c), GreenOf(c), BlueOf(c));
  return text;
}

Bytes Sample(const char* name) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(ReadFile(kSamples / name, bytes, error)) << error;
  return bytes;
}

// A pixel laid over the background, as JPEG output has it.
Rgba Over(Rgba p, COLORREF under) {
  auto mix = [&](unsigned v, unsigned bg) {
    return static_cast<std::uint8_t>((v * p.a + bg * (255 - p.a) + 127) / 255);
  };
  return {mix(p.r, RedOf(under)), mix(p.g, GreenOf(under)), mix(p.b, BlueOf(under)), 255};
}

// JPEG is lossy: the mean difference per channel of what the filter makes of
// before, laid over the background, and after.
double MeanError(const Raster& before, const Raster& after, COLORREF bright, COLORREF dark,
                 COLORREF under) {
  double sum = 0;
  for (std::int32_t y = 0; y < before.height; ++y) {
    for (std::int32_t x = 0; x < before.width; ++x) {
      const Rgba want = Over(Filtered(PixelAt(before, x, y), bright, dark), under);
      const Rgba got = PixelAt(after, x, y);
      sum += std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b);
    }
  }
  return sum / (3.0 * before.width * before.height);
}

TEST_F(Colour, GreyColoursGiveGreyFiles) {
  constexpr COLORREF kWhite = 0xFFFFFF, kBlack = 0, kSilver = 0xC0C0C0, kCoal = 0x141414,
                     kInk = MakeColor(0x20, 0x10, 0x40), kRed = MakeColor(255, 0, 0);
  // form: PNG colour type (0 grey, 3 palette, 4 grey and alpha, 6 RGBA), JPEG
  // components, BMP bits.
  const struct {
    const char* input;
    const char* output;
    COLORREF bright, dark, under;
    int form;
  } cases[] = {
      {"blossom.png", "grey.png", kWhite, kBlack, kWhite, 0},
      {"alpha.png", "grey-alpha.png", kSilver, kCoal, kWhite, 4},
      {"blossom.png", "tinted.png", kWhite, kInk, kWhite, 3},
      {"alpha.png", "tinted-alpha.png", kWhite, kInk, kWhite, 6},
      {"blossom.png", "grey.jpg", kWhite, kBlack, kWhite, 1},
      {"alpha.png", "over-white.jpg", kSilver, kCoal, kWhite, 1},
      {"alpha.png", "over-red.jpg", kWhite, kBlack, kRed, 3},  // grey over red is not grey
      {"blossom.png", "tinted.jpg", kWhite, kInk, kWhite, 3},
      {"blossom.png", "grey.bmp", kWhite, kBlack, kWhite, 24},  // BMP keeps the host's forms
      {"alpha.png", "grey-alpha.bmp", kWhite, kBlack, kWhite, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    ASSERT_EQ(RunWarningsOnly({"--bright", Hex(c.bright), "--dark", Hex(c.dark), "--background",
                               Hex(c.under), (kSamples / c.input).string(), In(c.output)}),
              0);
    const Bytes file = Get(c.output);
    const ImageFile in = DecodeBytes(Sample(c.input)), out = DecodeBytes(file);
    switch (out.format) {
      case FileFormat::Png:
        EXPECT_EQ(file[25], c.form);
        EXPECT_EQ(Unfiltered(in.raster, out.raster, c.bright, c.dark), 0u);
        if (c.form == 0) {
          // A grey profile made from the RGB one, dated as it is so that the
          // same input gives the same file.
          const Bytes& before = in.metadata.iccProfile;
          const Bytes& after = out.metadata.iccProfile;
          ASSERT_GE(before.size(), 128u);
          ASSERT_GE(after.size(), 128u);
          EXPECT_EQ(std::string(after.begin() + 16, after.begin() + 20), "GRAY");
          EXPECT_TRUE(std::equal(after.begin() + 24, after.begin() + 36, before.begin() + 24));
        }
        break;
      case FileFormat::Bmp:
        EXPECT_EQ(file[28], c.form);
        EXPECT_EQ(Unfiltered(in.raster, out.raster, c.bright, c.dark), 0u);
        break;
      default:
        EXPECT_EQ(out.grey, c.form == 1);
        EXPECT_LT(MeanError(in.raster, out.raster, c.bright, c.dark, c.under), 2.0);
    }
  }
}

// The colour space an ICC profile is for, as its header says.
std::string SpaceOf(const Bytes& profile) {
  return profile.size() < 20 ? "" : std::string(profile.begin() + 16, profile.begin() + 20);
}

TEST_F(Colour, ProfilesFitThePixelsWritten) {
  // A grey PNG with a grey profile (gamma 1.8), recoloured grey or tinted.
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  const Bytes profile = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  cmsFreeToneCurve(gamma);
  const ImageFile sample = DecodeBytes(Sample("blossom.png"));
  ImageFile in;
  in.raster = {32, 32, PixelLayout::RGB, {}};
  for (std::int32_t y = 0; y < 32; ++y)
    for (std::int32_t x = 0; x < 32; ++x) {
      const std::uint8_t v = PixelAt(sample.raster, x * 8, y * 8).g;
      in.raster.pixels.insert(in.raster.pixels.end(), {v, v, v});
    }
  in.grey = true;
  in.metadata.iccProfile = profile;
  Put("grey.png", Encoded(in, FileFormat::Png));

  const struct {
    const char* output;
    const char* dark;
    const char* space;
  } cases[] = {{"grey.png", "#000000", "GRAY"},
               {"tinted.png", "#201040", "RGB "},
               {"grey.jpg", "#000000", "GRAY"},
               {"tinted.jpg", "#201040", "RGB "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    ASSERT_EQ(
        RunWarningsOnly({"--dark", c.dark, In("grey.png"), In(std::string("out-") + c.output)}), 0);
    const Bytes written = DecodeBytes(Get(std::string("out-") + c.output)).metadata.iccProfile;
    EXPECT_EQ(SpaceOf(written), c.space);
    if (SpaceOf(written) == "GRAY") {
      EXPECT_EQ(written, profile);  // fits as it is
      continue;
    }
    // Neutrals in the RGB profile show as the greys did in the grey one.
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(),
                                             static_cast<cmsUInt32Number>(profile.size())),
                to = cmsOpenProfileFromMem(written.data(),
                                           static_cast<cmsUInt32Number>(written.size())),
                lab = cmsCreateLab4Profile(nullptr);
    ASSERT_NE(to, nullptr);
    cmsHTRANSFORM g = cmsCreateTransform(from, TYPE_GRAY_8, lab, TYPE_Lab_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, 0),
                  rgb = cmsCreateTransform(to, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, 0);
    for (int v : {0, 64, 128, 200, 255}) {
      const std::uint8_t level = static_cast<std::uint8_t>(v), levels[3] = {level, level, level};
      cmsCIELab a, b;
      cmsDoTransform(g, &level, &a, 1);
      cmsDoTransform(rgb, levels, &b, 1);
      EXPECT_NEAR(a.L, b.L, 0.5) << v;
      EXPECT_NEAR(b.a, 0, 0.5) << v;
      EXPECT_NEAR(b.b, 0, 0.5) << v;
    }
    cmsDeleteTransform(g);
    cmsDeleteTransform(rgb);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    cmsCloseProfile(lab);
  }
}

TEST_F(Colour, AlphaIntoJpegIsLaidOverTheBackground) {
  constexpr COLORREF kBright = MakeColor(255, 224, 160), kDark = MakeColor(32, 16, 64);
  const struct {
    std::uint8_t alpha;
    const char* background;  // nullptr: the default
    COLORREF under;
  } cases[] = {
      {0, nullptr, 0xFFFFFF},
      {0, "0,128,255", MakeColor(0, 128, 255)},
      {128, "#102030", MakeColor(0x10, 0x20, 0x30)},
      {255, "#102030", MakeColor(0x10, 0x20, 0x30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.alpha) + " over " + Hex(c.under));
    ImageFile flat;  // one colour, which JPEG keeps to within a step or two
    flat.raster = {16, 16, PixelLayout::RGBA, {}};
    for (int i = 0; i < 16 * 16; ++i)
      flat.raster.pixels.insert(flat.raster.pixels.end(), {200, 100, 50, c.alpha});
    Put("flat.png", Encoded(flat, FileFormat::Png));
    std::vector<std::string> args = {"--bright", Hex(kBright), "--dark", Hex(kDark)};
    if (c.background) args.insert(args.end(), {"--background", c.background});
    args.insert(args.end(), {In("flat.png"), In("flat.jpg")});
    ASSERT_EQ(RunWarningsOnly(args), 0);
    const Rgba want = Over(Filtered({200, 100, 50, c.alpha}, kBright, kDark), c.under);
    const Rgba got = PixelAt(DecodeBytes(Get("flat.jpg")).raster, 8, 8);
    EXPECT_NEAR(got.r, want.r, 2);
    EXPECT_NEAR(got.g, want.g, 2);
    EXPECT_NEAR(got.b, want.b, 2);
  }
  EXPECT_EQ(Run({"--background", "#12345", In("flat.png"), In("x.jpg")}).status, 2);
}

// A CMYK profile whose colours depend on the black alone: lightness 100 with
// no black, 0 with full black, whatever the other inks. The plain formula
// would make cyan of cyan ink; this profile makes white of it.
Bytes BlackOnlyProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 2.1);  // a lut16: any grid, no curves
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsUInt16Number grid[16 * 3];
  for (int i = 0; i < 16; ++i) {  // black varies fastest; Lab as version 2 encodes it
    grid[3 * i] = i & 1 ? 0 : 0xFF00;
    grid[3 * i + 1] = grid[3 * i + 2] = 0x8000;
  }
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, grid));
  cmsWriteTag(profile, cmsSigAToB0Tag, lut);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(lut);  // the tag holds its own copy
  return SavedProfile(profile);
}

// sRGB of a neutral of that lightness.
Rgba NeutralOfLightness(double lightness) {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr), srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t =
      cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  const cmsCIELab in = {lightness, 0, 0};
  std::uint8_t rgb[3];
  cmsDoTransform(t, &in, rgb, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return {rgb[0], rgb[1], rgb[2], 255};
}

// A 32 x 16 CMYK JPEG: the left half one ink mix, the right another.
// Adobe's marker goes with inverted values, as Adobe writes them; YCCK needs
// it.
Bytes CmykJpeg(const std::uint8_t (&left)[4], const std::uint8_t (&right)[4], bool adobe, bool ycck,
               const Bytes& profile) {
  return LibjpegFile({4, JCS_CMYK, ycck ? JCS_YCCK : JCS_CMYK, false, adobe, profile},
                     [&](int block, int i) { return block % 4 < 2 ? left[i] : right[i]; });
}

TEST_F(Colour, CmykJpegsAreReadAsRgb) {
  const std::uint8_t cyanish[4] = {200, 50, 0, 30}, halfBlack[4] = {0, 0, 0, 128},
                     cyan[4] = {255, 0, 0, 0};
  // The plain formula: what is left of white under each ink and the black.
  auto plain = [](const std::uint8_t(&ink)[4]) {
    auto left = [&](int i) {
      return static_cast<std::uint8_t>(((255 - ink[i]) * (255 - ink[3]) + 127) / 255);
    };
    return Rgba{left(0), left(1), left(2), 255};
  };
  const Bytes profile = BlackOnlyProfile();
  const struct {
    const char* name;
    Bytes jpeg;
    Rgba left, right;
  } cases[] = {
      {"cmyk.jpg", CmykJpeg(cyanish, halfBlack, false, false, {}), plain(cyanish),
       plain(halfBlack)},
      {"adobe.jpg", CmykJpeg(cyanish, halfBlack, true, false, {}), plain(cyanish),
       plain(halfBlack)},
      {"ycck.jpg", CmykJpeg(cyanish, halfBlack, true, true, {}), plain(cyanish), plain(halfBlack)},
      {"profiled.jpg", CmykJpeg(cyan, halfBlack, false, false, profile), NeutralOfLightness(100),
       NeutralOfLightness(100 - 100 * 128 / 255.0)},
      {"adobe-profiled.jpg", CmykJpeg(cyan, halfBlack, true, true, profile),
       NeutralOfLightness(100), NeutralOfLightness(100 - 100 * 128 / 255.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.name, c.jpeg);
    const ImageFile in = DecodeBytes(c.jpeg);
    ASSERT_EQ(in.raster.layout, PixelLayout::RGB);
    for (const auto& [x, want] : {std::pair{4, c.left}, std::pair{27, c.right}}) {
      const Rgba got = PixelAt(in.raster, x, 8);
      EXPECT_NEAR(got.r, want.r, 3) << x;
      EXPECT_NEAR(got.g, want.g, 3) << x;
      EXPECT_NEAR(got.b, want.b, 3) << x;
    }
    EXPECT_TRUE(in.metadata.iccProfile.empty());  // the pixels are sRGB now

    ASSERT_EQ(RunWarningsOnly({"--dark", "#201040", In(c.name), In("out.png")}), 0);
    const ImageFile out = DecodeBytes(Get("out.png"));
    EXPECT_EQ(Unfiltered(in.raster, out.raster, 0xFFFFFF, MakeColor(0x20, 0x10, 0x40)), 0u);
    EXPECT_TRUE(out.metadata.iccProfile.empty());
  }
}

}  // namespace
}  // namespace monocolor
