// The command's gradients: a preset and its map write the same bytes, and so
// do a CSS gradient and its --stops; the map goes out as a .ggr, a .cube and a
// CLUT without a picture and comes back in through --gradient; and each
// broken one is a usage error naming its option, nothing written.
#include <gtest/gtest.h>
#include <monocolor/gradients.h>
#include <monocolor/imageio/bmp.h>
#include <monocolor/imageio/image_file.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command.h"

namespace monocolor::testing {
namespace {

// Fixture for the tests below: in.bmp is put in place for each test. Recoloured holds a run that
// must succeed, Refused one that must fail, and most tests compare two runs with each other
// instead of with stored bytes.
class Gradients : public Command {
 protected:
  void SetUp() override {
    Command::SetUp();
    // Every grey, and colours the greys miss.
    ImageFile image;
    // One row of 300 RGB pixels: 256 greys and 44 colours. The width and the two loops must agree,
    // at 900 bytes in all.
    image.raster = {300, 1, PixelLayout::RGB, {}};
    // Three copies of g make one grey pixel, so column g has level g and a map is tried at all 256
    // levels.
    for (int g = 0; g < 256; ++g) image.raster.pixels.insert(image.raster.pixels.end(), 3, g);
    // The strides differ, so the channels drift apart: i = 10 gives (114, 142, 18). The values are
    // computed, not random, so runs compare.
    for (int i = 0; i < 44; ++i)
      image.raster.pixels.insert(
          image.raster.pixels.end(),
          {static_cast<std::uint8_t>(i * 37 % 256), static_cast<std::uint8_t>(i * 91 % 256),
           static_cast<std::uint8_t>(i * 53 % 256)});
    std::vector<std::uint8_t> bmp;
    std::string error;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // picture.
    ASSERT_TRUE(EncodeBmp(image, {}, bmp, error)) << error;
    Put("in.bmp", bmp);
  }

  // The bytes the command writes for in.bmp with args.
  std::vector<std::uint8_t> Recoloured(std::vector<std::string> args) {
    // Two calls often stand in one comparison and share out.bmp. Removing it first keeps a run
    // that wrote nothing from passing with the bytes of the run before.
    std::filesystem::remove(In("out.bmp"));
    args.insert(args.end(), {In("in.bmp"), In("out.bmp")});
    const Result r = Run(args);
    // EXPECT, because GoogleTest's ASSERT macros need a function that returns void.
    EXPECT_EQ(r.status, 0) << r.err;
    return Get("out.bmp");
  }

  // A usage error that says says and writes nothing.
  void Refused(const std::vector<std::string>& args, const std::string& says) {
    SCOPED_TRACE(says);
    // Entries are counted before and after, so files a test has put there itself cancel out and a
    // new one shows as one more.
    const auto before = std::distance(std::filesystem::directory_iterator(dir), {});
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), before);
  }
};

TEST_F(Gradients, APresetAndACssGradientWriteTheBytesOfTheirStops) {
  for (const Preset& preset : Presets()) {
    SCOPED_TRACE(std::string(preset.name));
    EXPECT_EQ(Recoloured({"--preset", std::string(preset.name)}),
              Recoloured({"--stops", std::string(preset.map)}));
  }
  // The stops without a position take the ends, 0 and 255. 37.5% is level 95.625, so the
  // percentage must survive between whole levels in both spellings.
  EXPECT_EQ(
      Recoloured({"--stops", "linear-gradient(in oklab 90deg, #201040, #b03060 37.5%, #ffe0a0)"}),
      Recoloured({"--stops", "0:#201040,37.5%:#b03060,255:#ffe0a0", "--interpolate", "oklab"}));
  // A bare 40% is a hint, not a stop: it moves the midpoint of the mix to level 102.
  EXPECT_EQ(Recoloured({"--stops", "linear-gradient(#201040, 40%, #ffe0a0)", "--strength", "70"}),
            Recoloured({"--stops", "0:#201040,40%,255:#ffe0a0", "--strength", "70"}));
  // The same space named twice agrees.
  EXPECT_EQ(Recoloured({"--preset", "sunset", "--interpolate", "oklab"}),
            Recoloured({"--preset", "sunset"}));
  // The reverse check: if --interpolate were ignored beside a preset, the comparison above would
  // pass all the same.
  EXPECT_NE(Recoloured({"--preset", "sepia", "--interpolate", "oklch"}),
            Recoloured({"--preset", "sepia"}));
}

TEST_F(Gradients, ListPresetsShowsEachNameAndItsMap) {
  const Result r = Run({"--list-presets"}, "", ">" + Quote(In("list.txt")));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::uint8_t> bytes = Get("list.txt");
  const std::string list(bytes.begin(), bytes.end());
  std::string want;
  // Names are padded to the longest plus two spaces. With a longest name of 7 letters, one of 5
  // gets 4 spaces; the count can't go below 2.
  std::size_t widest = 0;
  for (const Preset& p : Presets()) widest = std::max(widest, p.name.size());
  for (const Preset& p : Presets())
    want += std::string(p.name) + std::string(widest + 2 - p.name.size(), ' ') +
            std::string(p.map) + "\n";
  EXPECT_EQ(list, want);
}

TEST_F(Gradients, ExportsNeedNoPictureAndComeBackThroughGradient) {
  const std::string map = "0:#201040,60,96:#b03060,255:#ffe0a0";
  ASSERT_EQ(RunWarningsOnly({"--stops", map, "--interpolate", "oklch", "--export-gradient",
                             In("duo.ggr"), "--export-lut", In("duo.png")}),
            0);
  const std::vector<std::uint8_t> ggr = Get("duo.ggr");
  // The name is the file's own without its extension. The two lines are 14 and 10 characters,
  // hence 24.
  EXPECT_EQ(std::string(ggr.begin(), ggr.begin() + 24), "GIMP Gradient\nName: duo\n");
  const std::vector<std::uint8_t> direct = Recoloured({"--stops", map, "--interpolate", "oklch"});
  // One segment a level, and one pixel: both exact at 8 bits.
  EXPECT_EQ(Recoloured({"--gradient", In("duo.ggr")}), direct);
  // No --interpolate here: the oklch mix is already in the exported colours.
  EXPECT_EQ(Recoloured({"--gradient", In("duo.png")}), direct);
  EXPECT_EQ(Recoloured({"--gradient", In("duo.png"), "--strength", "40"}),
            Recoloured({"--stops", map, "--interpolate", "oklch", "--strength", "40"}));

  // Unlike a .ggr or a CLUT, a .cube takes --strength, since it stores finished results for whole
  // colours.
  ASSERT_EQ(RunWarningsOnly({"--preset", "thermal", "--strength", "80", "--export-lut",
                             In("heat.cube"), "--lut-size", "9"}),
            0);
  const std::vector<std::uint8_t> cube = Get("heat.cube");
  const std::string text(cube.begin(), cube.end());
  EXPECT_TRUE(text.starts_with("TITLE \"heat\"\nLUT_3D_SIZE 9\n")) << text.substr(0, 80);
  // Four header lines and 729 lattice points make 733 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 9 * 9 * 9);
  // With pictures too: the exports, then the pictures.
  ASSERT_EQ(RunWarningsOnly({"--preset", "sepia", "--export-lut", In("sepia.cube"), In("in.bmp"),
                             In("sepia.bmp")}),
            0);
  EXPECT_TRUE(std::filesystem::exists(In("sepia.cube")));
  EXPECT_EQ(Get("sepia.bmp"), Recoloured({"--preset", "sepia"}));
  // -n leaves an export that exists alone, and says so.
  const std::vector<std::uint8_t> before = Get("sepia.cube");
  // Another preset than the one that wrote the file, so overwriting it would change its bytes.
  const Result kept = Run({"-n", "--preset", "noir", "--export-lut", In("sepia.cube")});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.err, In("sepia.cube") + ": exists, left as it is\n");
  EXPECT_EQ(Get("sepia.cube"), before);
}

TEST_F(Gradients, BrokenOnesAreUsageErrorsNamingTheOptionAndWriteNothing) {
  // It shares its first word with a gradient, so the test for the file kind has to look further
  // than that.
  Put("not.ggr", {'G', 'I', 'M', 'P', ' ', 'P', 'a', 'l', 'e', 't', 't', 'e', '\n'});
  Put("notes.txt", {'h', 'i', '\n'});
  const std::string out = In("out.bmp"), in = In("in.bmp");
  Refused({"--preset", "sepa", in, out}, "--preset: no preset 'sepa'; did you mean sepia?");
  Refused({"--preset", "sepia", "--stops", "0:red,255:blue", in, out},
          "--preset and --stops cannot both be given");
  Refused({"--preset", "sepia", "--dark", "navy", in, out},
          "--preset and --dark cannot both be given");
  Refused({"--stops", "linear-gradient(red, blue", in, out},
          "--stops: linear-gradient( is not closed");
  Refused({"--stops", "linear-gradient(in oklab longer hue, red, blue)", in, out},
          "--stops: a hue method goes with oklch only, not oklab");
  Refused({"--stops", "linear-gradient(in oklab, red, blue)", "--interpolate", "srgb", in, out},
          "--interpolate srgb and the map's oklab disagree");
  Refused({"--gradient", In("not.ggr"), in, out},
          "--gradient: " + In("not.ggr") + ": not a GIMP gradient");
  Refused({"--gradient", In("notes.txt"), in, out},
          "--gradient: " + In("notes.txt") + ": neither a GIMP gradient (.ggr) nor a CLUT picture");
  Refused({"--gradient", In("missing.ggr"), in, out}, "--gradient: " + In("missing.ggr") + ": ");
  Refused({"--gradient", in, "--stops", "0:red,255:blue", in, out},
          "--gradient and --stops cannot both be given");
  // From here on most runs name no picture: the refusal has to come from the export options alone.
  Refused({"--preset", "sepia", "--export-gradient", In("x.txt")},
          "--export-gradient: '" + In("x.txt") + "' is not a .ggr file");
  Refused({"--preset", "sepia", "--export-lut", In("x.jpg")},
          "--export-lut: '" + In("x.jpg") + "' is neither a .cube");
  Refused({"--preset", "sepia", "--export-lut", In("x.cube"), "--lut-size", "1"},
          "--lut-size: '1' is not a whole number from 2 to 128");
  Refused({"--preset", "sepia", "--lut-size", "17"}, "--lut-size sets the size of --export-lut");
  Refused({"--preset", "sepia", "--strength", "50", "--export-gradient", In("x.ggr")},
          "--export-gradient: a .ggr holds no --strength");
  Refused({"--preset", "sepia", "--strength", "50", "--export-lut", In("x.png")},
          "--export-lut: a CLUT holds no --strength");
  Refused({"--preset", "sepia", "--blend", "multiply", "--export-gradient", In("x.ggr")},
          "--export-gradient: a .ggr holds no --blend");
  // A LUT gives one result per input colour, while dithering depends on where a pixel lies and
  // equalizing on the whole picture.
  Refused({"--preset", "sepia", "--dither", "--export-lut", In("x.cube")},
          "--export-lut: a .cube holds no --dither");
  Refused({"--preset", "sepia", "--equalize", "--export-lut", In("x.cube")},
          "--export-lut: a .cube holds no --equalize");
  // The last two digits, 80, are an alpha of 128; a .cube row has three numbers and no place for
  // it.
  Refused({"--stops", "0:#20104080,255:#ffe0a0", "--export-lut", In("x.cube")},
          "--export-lut: a .cube holds no alpha");
}

}  // namespace
}  // namespace monocolor::testing
