// The command's tone controls: a map of colour stops, end points, strength,
// and colours that display as typed in a picture of another colour space.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <monocolor/imageio/bmp.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/png.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_pass.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "photo_fixture.h"

namespace monocolor::testing {
namespace {

// One row of every grey, 256 x 1, and a few colours after it.
ImageFile Ramp() {
  ImageFile image;
  // The width is the 256 greys plus the four colours. Column x holds grey x up to 255, which the
  // checks on single columns rely on; a colour added to the list below needs the width raised with
  // it.
  image.raster = {260, 1, PixelLayout::RGB, {}};
  for (int g = 0; g < 256; ++g) image.raster.pixels.insert(image.raster.pixels.end(), 3, g);
  for (const Rgba c : {Rgba{200, 30, 40}, Rgba{10, 220, 90}, Rgba{250, 240, 10}, Rgba{60, 70, 250}})
    image.raster.pixels.insert(image.raster.pixels.end(), {c.r, c.g, c.b});
  return image;
}

Rgba Of(Rgb c) { return {c.r, c.g, c.b}; }

using ToneControls = Command;

// Each case runs the command on the ramp, then works out the same picture through ToneColour and
// StrengthChannel from a map built by hand. What is tested is how the options turn into a map and
// how the command applies it; the arithmetic itself is held to its definition in the tone map
// tests.
TEST_F(ToneControls, EachPixelTakesTheColourOfItsLuminanceOnTheMap) {
  const ImageFile ramp = Ramp();
  std::string error;
  Bytes bmp;
  ASSERT_TRUE(EncodeBmp(ramp, {}, bmp, error)) << error;
  Put("ramp.bmp", bmp);
  const Rgb ink = {32, 16, 64}, rose = {176, 48, 96}, cream = {255, 224, 160};
  // Sets the count, the stops, the strength and the space; the rest of ToneMap keeps its defaults.
  // The copy has no bounds check, so a case must not list more stops than ToneMap has room for.
  auto map = [](std::vector<ToneStop> stops, std::uint8_t strength = 255,
                ToneSpace space = ToneSpace::Srgb) {
    ToneMap m;
    m.count = static_cast<int>(stops.size());
    for (std::size_t i = 0; i < stops.size(); ++i) m.stops[i] = stops[i];
    m.strength = strength;
    m.space = space;
    return m;
  };
  // Percentages run over 0 to 255: 40% is position 102, a strength of 60% is 153, and 50% is
  // 127.5, which rounds up to 128. A position with a fraction is held as a whole part and
  // millionths, so 37.5% is 95.625, written {95, rose, 625'000}. The hint at 25% is 63.75, written
  // wholly in millionths as 63'750'000 on the stop before it. A bright colour that is not given is
  // white at 255.
  const struct {
    const char* what;
    std::vector<std::string> args;
    ToneMap want;
  } cases[] = {
      {"a tritone",
       {"--dark", "#201040", "--mid", "#b03060", "--bright", "#ffe0a0"},
       map({{0, ink}, {128, rose}, {255, cream}})},
      {"any map",
       {"--stops", "0:#201040, 96:rgb(176, 48, 96),255:#ffe0a0"},
       map({{0, ink}, {96, rose}, {255, cream}})},
      {"a hard edge",
       {"--stops", "0:#201040,128:#201040,128:#ffe0a0,255:#ffe0a0"},
       map({{0, ink}, {128, ink}, {128, cream}, {255, cream}})},
      {"end points",
       {"--dark", "#201040", "--bright", "#ffe0a0", "--black-point", "40", "--white-point", "200"},
       map({{40, ink}, {200, cream}})},
      {"half strength",
       {"--dark", "#201040", "--bright", "#ffe0a0", "--strength", "50"},
       map({{0, ink}, {255, cream}}, 128)},
      {"no strength",
       {"--dark", "#201040", "--strength", "0"},
       map({{0, ink}, {255, {255, 255, 255}}}, 0)},
      {"half strength in percent",
       {"--dark", "#201040", "--bright", "#ffe0a0", "--strength", "50%"},
       map({{0, ink}, {255, cream}}, 128)},
      {"in linear light",
       {"--stops", "0:#201040,128:#b03060,255:#ffe0a0", "--interpolate", "linear"},
       map({{0, ink}, {128, rose}, {255, cream}}, 255, ToneSpace::Linear)},
      {"in OKLab",
       {"--stops", "0:#201040,128:#b03060,255:#ffe0a0", "--interpolate", "oklab"},
       map({{0, ink}, {128, rose}, {255, cream}}, 255, ToneSpace::Oklab)},
      {"in OKLCH",
       {"--dark", "#201040", "--bright", "#ffe0a0", "--interpolate", "oklch", "--strength", "60"},
       map({{0, ink}, {255, cream}}, 153, ToneSpace::Oklch)},
      {"percent, fractions and a hint",
       {"--stops", "0%:#201040,25%,37.5%:#b03060,200.5:#ffe0a0", "--interpolate", "oklab"},
       map({{0, ink, 0, 63'750'000}, {95, rose, 625'000}, {200, cream, 500'000}}, 255,
           ToneSpace::Oklab)},
      {"the middle colour moved",
       {"--dark", "#201040", "--mid", "#b03060", "--mid-point", "40%", "--bright", "#ffe0a0"},
       map({{0, ink}, {102, rose}, {255, cream}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {In("ramp.bmp"), In("out.bmp")});
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ImageFile out;
    ASSERT_TRUE(DecodeImageFile(Get("out.bmp"), 1u << 20, out, error)) << error;
    int wrong = 0;
    for (std::int32_t x = 0; x < ramp.raster.width; ++x) {
      const Rgba in = PixelAt(ramp.raster, x, 0);
      const Rgba mapped =
          Of(ToneColour(c.want, PixelLuminance(in.r, in.g, in.b, Precision::Double)));
      // StrengthChannel weighs the input by 255 - s and the mapped colour by s, so 255 gives the
      // mapped colour alone and 0 gives the input back.
      const std::uint32_t s = c.want.strength;
      const Rgba want = {std::uint8_t(StrengthChannel(in.r, mapped.r, s)),
                         std::uint8_t(StrengthChannel(in.g, mapped.g, s)),
                         std::uint8_t(StrengthChannel(in.b, mapped.b, s))};
      // Counted rather than asserted pixel by pixel, so a bad map gives one failure for its case
      // and not up to 260.
      wrong += PixelAt(out.raster, x, 0) != want;
    }
    EXPECT_EQ(wrong, 0);
  }
  // The stops land where they were put, and the end points clamp.
  ASSERT_EQ(
      Run({"--stops", "0:#201040,128:#b03060,255:#ffe0a0", In("ramp.bmp"), In("t.bmp")}).status, 0);
  ImageFile tritone;
  ASSERT_TRUE(DecodeImageFile(Get("t.bmp"), 1u << 20, tritone, error)) << error;
  // Grey x is in column x, so these three columns have the luminance of the three stops and must
  // show their colours exactly, with no neighbour mixed in.
  EXPECT_EQ(PixelAt(tritone.raster, 0, 0), Of(ink));
  EXPECT_EQ(PixelAt(tritone.raster, 128, 0), Of(rose));
  EXPECT_EQ(PixelAt(tritone.raster, 255, 0), Of(cream));
  // 0% gives the picture back; dark at 0 and bright at 255 is the two-tone filter.
  ASSERT_EQ(Run({"--strength", "0", In("ramp.bmp"), In("same.bmp")}).status, 0);
  // Whole files are compared, so the headers must match as well as the pixels.
  EXPECT_EQ(Get("same.bmp"), bmp);
  // With only the dark colour given, the bright end falls back to white. The same map written out
  // as two stops at full strength must produce the same file.
  ASSERT_EQ(Run({"--dark", "#201040", In("ramp.bmp"), In("two.bmp")}).status, 0);
  ASSERT_EQ(
      Run({"--stops", "0:#201040,255:white", "--strength", "100", In("ramp.bmp"), In("map.bmp")})
          .status,
      0);
  EXPECT_EQ(Get("map.bmp"), Get("two.bmp"));
}

// Each space's table is made once per picture: the bytes do not depend on
// how many threads share the rows, 8 bits or 16.
TEST_F(ToneControls, EverySpaceGivesTheSameBytesOnOneThreadOrMany) {
  const std::string blossom = std::string(MONOCOLOR_SAMPLES) + "/blossom.png";
  // The photo widened to 16 bits, untouched at no strength.
  ASSERT_EQ(Run({"--strength", "0", "--depth", "16", blossom, In("blossom16.png")}).status, 0);
  for (const char* space : {"srgb", "linear", "oklab", "oklch"}) {
    for (const std::string& input : {blossom, In("blossom16.png")}) {
      SCOPED_TRACE(std::string(space) + " " + input);
      // A hint, three stops and a strength below 100% together, so that each run goes through the
      // hint and the mixing as well as the plain blend.
      std::vector<std::string> args = {"--stops",       "0:#201040,30%,128:#b03060,255:#ffe0a0",
                                       "--interpolate", space,
                                       "--strength",    "90%"};
      // Copies the shared arguments, so that two runs on one input differ only in the thread count
      // and the name of the output.
      auto with = [&](const char* threads, const std::string& out) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--threads", threads, input, In(out)});
        return all;
      };
      ASSERT_EQ(Run(with("1", "one.png")).status, 0);
      ASSERT_EQ(Run(with("7", "many.png")).status, 0);
      EXPECT_EQ(Get("one.png"), Get("many.png"));
    }
  }
}

TEST_F(ToneControls, WrongMapsAreUsageErrors) {
  const std::string input = std::string(MONOCOLOR_SAMPLES) + "/blossom.bmp";
  // Some cases turn on defaults. The middle colour sits at 128 unless it is moved, so a black
  // point of 130 passes it; a black point of 210 passes the hint at 200 although the last stop is
  // still at 255. The text in says has to appear somewhere in the error output, not make up all of
  // it.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--stops", "10:red,5:blue"}, "--stops: the positions must not go down (10 then 5)"},
      {{"--stops", "0:red,256:blue"}, "with a position from 0 to 255"},
      {{"--stops", "0:reddish,255:blue"}, "--stops: 'reddish' is not a colour"},
      {{"--stops", "red"}, "is not POSITION:COLOUR"},
      {{"--stops", "0:red", "--mid", "blue"}, "--stops and --mid cannot both be given"},
      {{"--mid", "#GG0000"}, "--mid: '#GG0000' is not a colour"},
      {{"--black-point", "200", "--white-point", "100"},
       "the end points must keep the stops in order"},
      {{"--mid", "red", "--black-point", "130"}, "the end points must keep the stops in order"},
      {{"--white-point", "256"}, "--white-point: '256' is not a whole number from 0 to 255"},
      {{"--strength", "101"}, "--strength: '101' is not a percentage from 0 to 100"},
      {{"--strength", "-1"}, "--strength: '-1' is not a percentage"},
      {{"--colour-space", "p3"}, "--colour-space: 'p3' is not srgb or image"},
      {{"--stops", "0:red,60,70,255:blue"}, "--stops: two colour hints in a row (60 then 70)"},
      {{"--stops", "0:red,255:blue,60"}, "--stops: the colour hint 60 comes after the last stop"},
      {{"--stops", "0:red,200,255:blue", "--black-point", "210"},
       "the end points must keep each colour hint of --stops between its stops"},
      {{"--interpolate", "lab"}, "--interpolate: 'lab' is not srgb, linear, oklab or oklch"},
      {{"--mid-point", "40"}, "--mid-point places --mid, which is not given"},
      {{"--mid", "red", "--mid-point", "256"},
       "--mid-point: '256' is not a position from 0 to 255 (or 0% to 100%)"},
      {{"--stops", "0:red,255:blue", "--mid-point", "40"},
       "--stops and --mid-point cannot both be given"},
      {{"--strength", "101%"}, "--strength: '101%' is not a percentage from 0 to 100"},
  };
  for (const auto& c : cases) {
    // The first two arguments label the case, so each case needs at least two.
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {input, In("o.bmp")});
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // All cases name the same output, so one check after the loop covers them: a refused command
  // must leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(In("o.bmp")));
}

TEST_F(ToneControls, ColoursDisplayAsTypedInAP3Photo) {
  ImageFile white;
  // Eight white pixels. White has the highest luminance, so each of them maps to the bright end
  // and the output should hold nothing but the colour given with --bright.
  white.raster = {4, 2, PixelLayout::RGB, Bytes(4 * 2 * 3, 255)};
  white.metadata.iccProfile = DisplayP3Profile();
  Bytes png;
  std::string error;
  ASSERT_TRUE(EncodePng(white, {}, png, error)) << error;
  Put("p3.png", png);
  const Rgba cream = {255, 224, 160};
  for (const char* space : {"srgb", "image"}) {
    SCOPED_TRACE(space);
    ASSERT_EQ(RunWarningsOnly(
                  {"--bright", "#FFE0A0", "--colour-space", space, In("p3.png"), In("out.png")}),
              0);
    ImageFile out;
    ASSERT_TRUE(DecodeImageFile(Get("out.png"), 1u << 20, out, error)) << error;
    // Pixel numbers stand for a colour only together with their profile, so the profile has to
    // come through unchanged before the numbers can be judged.
    ASSERT_EQ(out.metadata.iccProfile, white.metadata.iccProfile);
    const Rgba numbers = PixelAt(out.raster, 1, 1),
               shown = ShownInSrgb(numbers, out.metadata.iccProfile);
    if (std::string(space) == "image") {
      EXPECT_EQ(numbers, cream);  // as typed, so shown otherwise
    } else {
      // The same numbers mean another colour under this profile than in sRGB, so the stored ones
      // must differ from those typed. A distance of 1 is allowed for rounding to 8 bits.
      EXPECT_NE(numbers, cream);
      EXPECT_LE(Distance(shown, cream), 1);
    }
  }
}

}  // namespace
}  // namespace monocolor::testing
