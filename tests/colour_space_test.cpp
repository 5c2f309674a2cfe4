// Colours typed as sRGB, turned into the space of a picture's profile so
// that they display as given.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <monocolor/imageio/colour_space.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "photo_fixture.h"

namespace monocolor::testing {
namespace {

// Reads the numbers of c as a colour in the given profile and returns what that looks like in
// sRGB. It goes the opposite way to IntoProfile, so applying both should give back the typed
// colour.
COLORREF AsDisplayed(COLORREF c, const Bytes& profile) {
  const Rgba shown = ShownInSrgb(
      {std::uint8_t(RedOf(c)), std::uint8_t(GreenOf(c)), std::uint8_t(BlueOf(c))}, profile);
  return MakeColor(shown.r, shown.g, shown.b);
}

// The largest difference in any one channel, so a limit of 1 holds for red, green and blue
// separately.
int Distance(COLORREF a, COLORREF b) {
  return std::max({std::abs(int(RedOf(a)) - int(RedOf(b))),
                   std::abs(int(GreenOf(a)) - int(GreenOf(b))),
                   std::abs(int(BlueOf(a)) - int(BlueOf(b)))});
}

// SrgbColoursIntoProfile on colours written as COLORREFs.
void IntoProfile(std::vector<COLORREF>& colours, std::span<const std::uint8_t> profile) {
  // The conversion rewrites a list of Rgb in place, so the colours are copied out, converted in
  // one call and written back by index.
  std::vector<Rgb> rgb;
  for (COLORREF c : colours) rgb.push_back(RgbOfColorRef(c));
  SrgbColoursIntoProfile(rgb, profile);
  for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = ColorRefOf(rgb[i]);
}

TEST(ColourSpace, TypedColoursDisplayAsGivenInAP3Picture) {
  const Bytes p3 = DisplayP3Profile();
  const COLORREF cream = MakeColor(255, 224, 160), ink = MakeColor(32, 16, 64),
                 grey = MakeColor(128, 128, 128);
  // As raw numbers the cream would display darker and yellower.
  EXPECT_GT(Distance(AsDisplayed(cream, p3), cream), 3);
  std::vector<COLORREF> colours = {cream, ink, grey, 0x000000, 0xFFFFFF};
  IntoProfile(colours, p3);
  // Proves that the numbers really changed; the closeness checks after it tolerate small
  // differences.
  EXPECT_NE(colours[0], cream);
  // One step is allowed because the colour is rounded to 8 bits both into the profile and back
  // out.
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
  // Without a profile in the sample, its turn in the loop would merely repeat the empty case.
  ASSERT_FALSE(blossom.metadata.iccProfile.empty());
  const std::vector<COLORREF> typed = {MakeColor(255, 224, 160), MakeColor(32, 16, 64), 0x7F3A12};
  for (const Bytes& profile :
       {Bytes{}, blossom.metadata.iccProfile, SrgbProfile(), Bytes{1, 2, 3}}) {
    // A fresh copy for each profile, since IntoProfile overwrites its list. The three-byte profile
    // can't be read as one and must leave the colours alone, just as having none does.
    std::vector<COLORREF> colours = typed;
    IntoProfile(colours, profile);
    EXPECT_EQ(colours, typed) << profile.size();
  }
}

}  // namespace
}  // namespace monocolor::testing
