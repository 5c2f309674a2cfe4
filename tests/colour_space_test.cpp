// Colours typed as sRGB, turned into the space of a picture's profile so
// that they display as given.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <monocolor/imageio/colour_space.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Saved(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(profile, out.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

// Display P3, as phones tag their photos: P3's primaries, D65, sRGB's curve.
Bytes DisplayP3() {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const Bytes bytes = Saved(cmsCreateRGBProfile(&d65, &p3, curves));
  cmsFreeToneCurve(curve);
  return bytes;
}

// How the numbers of a picture in profile display, in sRGB.
COLORREF AsDisplayed(COLORREF c, const Bytes& profile) {
  cmsHPROFILE from =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t =
      cmsCreateTransform(from, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  const std::uint8_t in[3] = {std::uint8_t(RedOf(c)), std::uint8_t(GreenOf(c)),
                              std::uint8_t(BlueOf(c))};
  std::uint8_t out[3];
  cmsDoTransform(t, in, out, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(from);
  return MakeColor(out[0], out[1], out[2]);
}

int Distance(COLORREF a, COLORREF b) {
  return std::max({std::abs(int(RedOf(a)) - int(RedOf(b))),
                   std::abs(int(GreenOf(a)) - int(GreenOf(b))),
                   std::abs(int(BlueOf(a)) - int(BlueOf(b)))});
}

TEST(ColourSpace, TypedColoursDisplayAsGivenInAP3Picture) {
  const Bytes p3 = DisplayP3();
  const COLORREF cream = MakeColor(255, 224, 160), ink = MakeColor(32, 16, 64),
                 grey = MakeColor(128, 128, 128);
  // As raw numbers the cream would display darker and yellower.
  EXPECT_GT(Distance(AsDisplayed(cream, p3), cream), 3);
  std::vector<COLORREF> colours = {cream, ink, grey, 0x000000, 0xFFFFFF};
  SrgbColoursIntoProfile(colours, p3);
  EXPECT_NE(colours[0], cream);
  EXPECT_LE(Distance(AsDisplayed(colours[0], p3), cream), 1);
  EXPECT_LE(Distance(AsDisplayed(colours[1], p3), ink), 1);
  EXPECT_EQ(RedOf(colours[2]), GreenOf(colours[2]));  // greys stay grey
  EXPECT_EQ(BlueOf(colours[2]), GreenOf(colours[2]));
  EXPECT_EQ(colours[3], 0x000000u);
  EXPECT_EQ(colours[4], 0xFFFFFFu);
}

TEST(ColourSpace, SrgbAndMissingProfilesKeepTheNumbersAsTyped) {
  Bytes png;
  std::string error;
  ASSERT_TRUE(ReadFile(std::string(MONOCOLOR_SAMPLES) + "/blossom.png", png, error)) << error;
  ImageFile blossom;
  ASSERT_TRUE(DecodeImageFile(png, 1u << 20, blossom, error)) << error;
  ASSERT_FALSE(blossom.metadata.iccProfile.empty());
  const std::vector<COLORREF> typed = {MakeColor(255, 224, 160), MakeColor(32, 16, 64), 0x7F3A12};
  for (const Bytes& profile :
       {Bytes{}, blossom.metadata.iccProfile, Saved(cmsCreate_sRGBProfile()), Bytes{1, 2, 3}}) {
    std::vector<COLORREF> colours = typed;
    SrgbColoursIntoProfile(colours, profile);
    EXPECT_EQ(colours, typed) << profile.size();
  }
}

}  // namespace
}  // namespace monocolor
