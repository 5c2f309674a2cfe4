// The monocolor command as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <monocolor/imageio/bmp.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/png.h>
#include <monocolor/two_tone_pass.h>
#include <monocolor/two_tone_row.h>
#include <pty.h>
#include <signal.h>
#include <spng.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bmp_fixtures.h"
#include "command.h"
#include "decoded.h"
#include "near_integer_colours.h"
#include "png_chunks.h"
#include "temp_dir.h"

namespace monocolor {
namespace {

namespace fs = std::filesystem;

using testing::Command;
using testing::kCommand;
using testing::OnlyWarnings;
using testing::Quote;
using testing::Result;

// Runs the built command as a process of its own and judges it by its exit status, its messages
// and the files it leaves. A test sets up its inputs, calls Run, or RunOnTerminal where a terminal
// matters, then decodes input and output with the library and lets ExpectRecoloured compare them.
// The statuses the tests expect are 0 for success, including outputs left alone on request, 1 when
// a file failed, 2 for wrong usage, and 128 plus the signal's number after an interrupt.
const fs::path kSamples = MONOCOLOR_SAMPLES;
// The same colours as #FFE0A0 and #201040, which is how the command lines below spell them.
constexpr COLORREF kCream = MakeColor(255, 224, 160), kInk = MakeColor(32, 16, 64);

// A failed read is recorded but does not stop the test, which goes on with whatever is in bytes.
std::vector<std::uint8_t> Bytes(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadFile(path, bytes, error)) << path << ": " << error;
  return bytes;
}

// Replaces what is there and reports no failure of its own; a file that could not be written shows
// when it is read. On a FIFO the open waits until someone reads.
void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

ImageFile Decode(const fs::path& path) {
  return testing::DecodedPicture(Bytes(path), 1u << 30, path.string());
}

// What the filter makes of each pixel of before, alpha kept.
void ExpectRecoloured(const Raster& before, const Raster& after, COLORREF bright, COLORREF dark,
                      Precision precision = Precision::Double) {
  // These assertions return from this helper only, so the calling test goes on. They come first so
  // that the comparison of pixels is not made on pictures of different shape.
  ASSERT_EQ(after.width, before.width);
  ASSERT_EQ(after.height, before.height);
  ASSERT_EQ(HasAlpha(after.layout), HasAlpha(before.layout));
  EXPECT_EQ(testing::Unfiltered(before, after, bright, dark, precision), 0u);
}

// What a batch said, without its last line, the summary.
std::string WithoutSummary(const std::string& err) {
  // The last "monocolor: " may belong to some other message, so " done, " must follow it before
  // anything is cut. Text without a summary comes back whole.
  const std::size_t last = err.rfind("monocolor: ");
  if (last == std::string::npos || err.find(" done, ", last) == std::string::npos) return err;
  return err.substr(0, last);
}

TEST_F(Command, RecoloursEachFormatIntoEachFormat) {
  const struct {
    const char* input;
    const char* output;
    bool lossless;
  } cases[] = {
      {"blossom.bmp", "out.bmp", true}, {"blossom.bmp", "out.png", true},
      {"blossom.png", "out.png", true}, {"blossom.png", "out.bmp", true},
      {"alpha.png", "out.png", true},   {"blossom.png", "out.jpg", false},
      {"alpha.png", "out.jpeg", false}, {"blossom.png", "out.tif", true},
      {"alpha.png", "out.TIFF", true},  {"blossom.bmp", "out.webp", false},
      {"alpha.png", "out.webp", false}, {"blossom.png", "out.jfif", false},
      {"alpha.png", "out.jpe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    const Result r =
        Run({"--bright", "#FFE0A0", "--dark", "32,16,64", kSamples / c.input, In(c.output)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(OnlyWarnings(r.err)) << r.err;
    const ImageFile before = Decode(kSamples / c.input), after = Decode(In(c.output));
    // Decode finds the format in the bytes and FormatOfPath in the name, so this catches a file
    // written in one format under the extension of another.
    EXPECT_EQ(after.format, FormatOfPath(c.output));
    // A lossy codec changes pixels, so for JPEG and for WebP without --lossless only the size can
    // be held to the input's. The other outputs must match the filter exactly.
    if (c.lossless) {
      ExpectRecoloured(before.raster, after.raster, kCream, kInk);
    } else {
      EXPECT_EQ(after.raster.width, before.raster.width);
      EXPECT_EQ(after.raster.height, before.raster.height);
    }
    // Both colours given here are off the grey axis, and the input's profile must come through
    // unchanged. The PNG made below with the default white and black is the other case.
    if (after.format != FileFormat::Bmp) {
      EXPECT_EQ(after.metadata.iccProfile, before.metadata.iccProfile);
    }
  }
  // A JPEG input, by content whatever its name, back to PNG with its profile.
  fs::rename(In("out.jpg"), In("photo.data"));
  ASSERT_EQ(Run({In("photo.data"), In("again.png")}).status, 0);
  const ImageFile jpeg = Decode(In("photo.data")), png = Decode(In("again.png"));
  ExpectRecoloured(jpeg.raster, png.raster, 0xFFFFFF, 0);
  // Written grey (white and black are greys), with a grey profile for it.
  ASSERT_GE(png.metadata.iccProfile.size(), 20u);
  // Bytes 16 to 19 of an ICC profile name its colour space, hence the check for 20 bytes before
  // they are read.
  EXPECT_EQ(std::string(png.metadata.iccProfile.begin() + 16, png.metadata.iccProfile.begin() + 20),
            "GRAY");
}

TEST_F(Command, TiffAndLosslessWebpInAndOut) {
  const std::string input = kSamples / "alpha.png";
  ASSERT_EQ(Run({"--lossless", input, In("lossless.webp")}).status, 0);
  // With --lossless WebP gives back exact pixels and can be held to the filter. The default white
  // and black are used here too, yet the profile expected is the input's own.
  ExpectRecoloured(Decode(input).raster, Decode(In("lossless.webp")).raster, 0xFFFFFF, 0);
  EXPECT_EQ(Decode(In("lossless.webp")).metadata.iccProfile, Decode(input).metadata.iccProfile);
  // Back in from each: what the filter makes of the pixels read.
  ASSERT_EQ(Run({"--dark", "#201040", input, In("in.tif")}).status, 0);
  // Both files are results of earlier runs, so this filters a filtered picture. The expectation
  // therefore starts from the file just read and not from the sample.
  for (const char* name : {"in.tif", "lossless.webp"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Run({"--bright", "#FFE0A0", In(name), In("out.png")}).status, 0);
    ExpectRecoloured(Decode(In(name)).raster, Decode(In("out.png")).raster, kCream, 0);
  }
  // A smaller file at a lower quality: the option reaches the lossy encoder.
  ASSERT_EQ(Run({"--quality", "20", input, In("low.webp")}).status, 0);
  ASSERT_EQ(Run({"--quality", "95", input, In("high.webp")}).status, 0);
  // Only the quality differs between the two runs, so the sizes tell whether the option had an
  // effect.
  EXPECT_LT(Bytes(In("low.webp")).size(), Bytes(In("high.webp")).size());
}

TEST_F(Command, OutputNamesPickTheFormat) {
  const std::string png = kSamples / "blossom.png";
  // No extension: the input's format.
  ASSERT_EQ(Run({png, In("plain")}).status, 0);
  EXPECT_EQ(Decode(In("plain")).format, FileFormat::Png);
  ASSERT_EQ(Run({kSamples / "blossom.bmp", In(".hidden")}).status, 0);
  EXPECT_EQ(Decode(In(".hidden")).format, FileFormat::Bmp);
  // An extension we do not write: a usage error naming the file, nothing written.
  for (const char* name : {"out.jp2", "out.psd", "out.txt", "out.JPG2"}) {
    const Result r = Run({png, In(name)});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_NE(r.err.find(In(name) + ": monocolor does not write ."), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(In(name)));
  }
  // A picture in a batch too, under a name whose extension we do not write.
  fs::create_directory(In("dir"));
  fs::copy_file(png, In("picture.md"));
  const Result r = Run({"-o", In("dir"), png, In("picture.md")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("picture.md: monocolor does not write .md files"), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(In("dir")));
}

// An animation into a format of one frame: to standard output its first,
// said, --frames or not; under -o DIR each frame numbered with enough digits.
TEST_F(Command, AnAnimationIntoFormatsOfOneFrame) {
  ImageFile animation;
  animation.raster.width = 3, animation.raster.height = 2;
  AllocateRows(animation.raster);
  // raster is the first frame and frames holds the eleven after it, so the file has 12 pictures,
  // and delays below needs 12 entries.
  animation.animation.frames.assign(11, animation.raster);
  for (std::size_t i = 0; i < 11; ++i) animation.animation.frames[i].pixels[0] = std::uint8_t(i);
  animation.animation.delays.assign(12, {5, 100});
  std::vector<std::uint8_t> png;
  std::string error;
  ASSERT_TRUE(EncodeImageFile(animation, FileFormat::Png, {}, png, error)) << error;
  Write(In("in.png"), png);

  const Result piped =
      Run({"--frames", "--format", "bmp", In("in.png"), "-"}, "", ">" + Quote(In("first.bmp")));
  ASSERT_EQ(piped.status, 0) << piped.err;
  // The picture goes to standard output, which the shell sends to first.bmp, so the warning stands
  // alone on standard error and can be compared whole.
  EXPECT_EQ(piped.err, In("in.png") + ": warning: only the first of 12 frames is written\n");
  EXPECT_EQ(Decode(In("first.bmp")).raster.width, 3);

  ASSERT_EQ(Run({"--frames", "--format", "jpeg", "-o", In("out"), In("in.png")}).status, 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(In("out"))) names.push_back(e.path().filename());
  // A directory is listed in no set order. The leading zeros make name order frame order, in-002
  // before in-010, so after the sort the ends of the list are the first and last frames.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "in-001.jpg");
  EXPECT_EQ(names.back(), "in-012.jpg");
}

TEST_F(Command, BmpGetsTheBytesOfTheReferencePass) {
  std::vector<std::uint8_t> file = Bytes(kSamples / "blossom.bmp");
  ASSERT_EQ(Run({"--bright", "FFE0A0", "--dark", "201040", kSamples / "blossom.bmp", In("out.bmp")})
                .status,
            0);
  // The pixels start after 54 bytes of headers. A row is 500 * 3 = 1500 bytes, a multiple of four,
  // so there is no padding and the picture can be filtered as one block.
  MonoColorPass(file.data() + 54, 500, 500, kCream, kInk);  // in place, as the host's module does
  const std::vector<std::uint8_t> out = Bytes(In("out.bmp"));
  ASSERT_EQ(out.size(), file.size());
  // Compared from byte 54 on, so the headers may differ but no byte of the pixels may.
  EXPECT_TRUE(std::equal(out.begin() + 54, out.end(), file.begin() + 54));
}

// PNG files in other colour types and depths, made with libspng.
std::vector<std::uint8_t> MakePng(std::uint8_t colourType, std::uint8_t depth,
                                  const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                  std::uint32_t height, const spng_plte* palette = nullptr) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr = {width, height, depth, colourType, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  // The cast is there because the setter takes a pointer to non-const.
  if (palette) spng_set_plte(ctx, const_cast<spng_plte*>(palette));
  // SPNG_FMT_PNG takes samples in the picture's own type and depth and converts nothing, so the
  // caller must pack them as such: palette indices for an indexed picture, eight pixels to the
  // byte at depth 1.
  EXPECT_EQ(
      spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t length;
  int error;
  // Taking the buffer makes it the caller's to free, apart from the context. It is copied first,
  // so that the vector returned depends on neither.
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
  std::vector<std::uint8_t> out(buffer, buffer + length);
  std::free(buffer);
  spng_ctx_free(ctx);
  return out;
}

TEST_F(Command, GreyPaletteAndSixteenBitPngsBecomeEightBitRgbAtDepthEight) {
  spng_plte palette = {};
  palette.n_entries = 3;
  palette.entries[0] = {200, 30, 40, 255};
  palette.entries[1] = {10, 220, 90, 255};
  palette.entries[2] = {66, 142, 157, 255};
  std::vector<std::uint8_t> sixteen;
  // 36 bytes are 3 x 2 pixels of three samples at two bytes each. The cast lets the steps of 37
  // wrap round at 256.
  for (int i = 0; i < 4 * 3 * 3; ++i) sixteen.push_back(static_cast<std::uint8_t>(i * 37));
  const struct {
    const char* name;
    std::vector<std::uint8_t> png;
  } cases[] = {
      {"grey.png", MakePng(SPNG_COLOR_TYPE_GRAYSCALE, 8, {0, 60, 128, 255, 17, 200}, 3, 2)},
      {"palette.png", MakePng(SPNG_COLOR_TYPE_INDEXED, 8, {0, 1, 2, 2, 1, 0}, 3, 2, &palette)},
      {"sixteen.png", MakePng(SPNG_COLOR_TYPE_TRUECOLOR, 16, sixteen, 3, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(In(c.name), c.png);
    ASSERT_EQ(Run({"--depth", "8", "--dark", "#201040", In(c.name), In("out.png")}).status, 0);
    const ImageFile before = Decode(In(c.name)), after = Decode(In("out.png"));
    // #201040 is no grey, so even the grey input needs three channels once it is recoloured.
    EXPECT_EQ(after.raster.layout, PixelLayout::RGB);
    ExpectRecoloured(before.raster, after.raster, 0xFFFFFF, MakeColor(0x20, 0x10, 0x40));
  }
}

TEST_F(Command, ThirtyTwoBitAndPaletteBmps) {
  Raster bgra{3, 2, PixelLayout::BGRA, {}};
  // Alpha goes 0, 50, up to 250, so an alpha that was dropped or made constant would not match.
  for (int i = 0; i < 6; ++i)
    bgra.pixels.insert(bgra.pixels.end(), {std::uint8_t(40 * i), 90, 200, std::uint8_t(i * 50)});
  ImageFile alpha;
  alpha.raster = bgra;
  Write(In("alpha.bmp"), EncodeBmp(alpha));
  // 2 x 2, 8 bits, palette of two colours; rows padded to four bytes.
  std::vector<std::uint8_t> indexed = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40,
                                       0,   0,   0,  2, 0, 0, 0, 2, 0, 0, 0,  1, 0, 8, 0};
  indexed.resize(54, 0);
  // Byte 32 of the info header, which itself starts at 14. The other numbers above follow from the
  // parts: 54 bytes of headers and 8 of palette put the pixels at 62, and 8 bytes of pixels make
  // 70.
  indexed[14 + 32] = 2;                                              // colours used
  indexed.insert(indexed.end(), {10, 20, 30, 0, 200, 150, 100, 0});  // blue, green, red
  indexed.insert(indexed.end(), {0, 1, 0, 0, 1, 1, 0, 0});
  Write(In("indexed.bmp"), indexed);
  for (const char* name : {"alpha.bmp", "indexed.bmp"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Run({In(name), In("out.bmp")}).status, 0);
    const ImageFile before = Decode(In(name)), after = Decode(In("out.bmp"));
    ExpectRecoloured(before.raster, after.raster, 0xFFFFFF, 0);
  }
  // Reading the files back shows what the filter was given: four channels where the file has an
  // alpha that varies, three where palette indices were turned into colours.
  EXPECT_EQ(Decode(In("alpha.bmp")).raster.layout, PixelLayout::BGRA);
  EXPECT_EQ(Decode(In("indexed.bmp")).raster.layout, PixelLayout::BGR);
}

TEST_F(Command, EveryBmpVariantIsRecoloured) {
  for (const testing::BmpFixture& f : testing::BmpFixtures()) {
    SCOPED_TRACE(f.name);
    Write(In(f.name), f.bytes);
    const Result r = Run({"--dark", "#201040", In(f.name), In("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared with what Decode reads from the fixture and not with f.pixels: the subject here is
    // what the command does with a picture once it is decoded.
    ExpectRecoloured(Decode(In(f.name)).raster, Decode(In("out.png")).raster, 0xFFFFFF,
                     MakeColor(0x20, 0x10, 0x40));
  }
}

TEST_F(Command, PrecisionOptionReachesTheFilter) {
  // One row, with one pixel for each colour of the table.
  Raster rgb{
      static_cast<std::int32_t>(std::size(testing::kNearIntegerColours)), 1, PixelLayout::RGB, {}};
  for (const auto& c : testing::kNearIntegerColours)
    rgb.pixels.insert(rgb.pixels.end(), {c.r, c.g, c.b});
  ImageFile file{rgb, {}, FileFormat::Png};
  std::vector<std::uint8_t> png;
  std::string error;
  ASSERT_TRUE(EncodePng(file, {}, png, error));
  Write(In("near.png"), png);
  // "extended" has to stay last: out.png is overwritten in each turn, and the check after the loop
  // reads the file that this one leaves.
  for (const char* p : {"single", "double", "extended"}) {
    ASSERT_EQ(Run({"--precision", p, In("near.png"), In("out.png")}).status, 0);
    const Precision precision = p[0] == 's'   ? Precision::Single
                                : p[0] == 'd' ? Precision::Double
                                              : Precision::Extended;
    ExpectRecoloured(rgb, Decode(In("out.png")).raster, 0xFFFFFF, 0, precision);
  }
  // The first colour at extended precision, which double precision would not give.
  EXPECT_EQ(testing::PixelAt(Decode(In("out.png")).raster, 0, 0).r,
            testing::kNearIntegerColours[0].extended);
}

TEST_F(Command, OptionsAndTheirErrors) {
  const std::string input = kSamples / "blossom.png";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--bright", "reddish", input, In("o.png")},
       2,
       "--bright: 'reddish' is not a colour; use #RGB"},
      {{"--dark", "1,2", input, In("o.png")}, 2, "--dark: '1,2' is not a colour"},
      {{"--dark", "256,0,0", input, In("o.png")}, 2, "--dark: 256 is above 255"},
      {{"--bright", "rgb(0, 300, 0)", input, In("o.png")}, 2, "--bright: 300 is above 255"},
      {{"--bright", "rgb(0 101% 0)", input, In("o.png")}, 2, "--bright: 101% is above 100%"},
      {{"--bright", "hsl(30 100%)", input, In("o.png")}, 2, "--bright: 'hsl(30 100%)' is not a"},
      {{"--bright", "#GGGGGG", input, In("o.png")}, 2, "--bright: '#GGGGGG' is not a colour"},
      {{"--precision", "quad", input, In("o.png")}, 2, "--precision: 'quad' is not single, double"},
      {{"--quality", "0", input, In("o.jpg")},
       2,
       "--quality: '0' is not auto or a whole number from 1 to 100"},
      {{"--threads", "0", input, In("o.png")},
       2,
       "--threads: '0' is not a whole number from 1 to 1024"},
      {{"--threads", "abc", input, In("o.png")}, 2, "--threads: 'abc' is not a whole number"},
      {{"--png-compression", "10", input, In("o.png")},
       2,
       "--png-compression: '10' is not a whole number from 0 to 9"},
      {{"--png-palette", "always", input, In("o.png")},
       2,
       "--png-palette: 'always' is not auto or never"},
      {{"--subsampling", "411", input, In("o.jpg")},
       2,
       "--subsampling: '411' is not auto, 444, 422 or 420"},
      {{"--tiff-compression", "lzma", input, In("o.tif")},
       2,
       "--tiff-compression: 'lzma' is not none, lzw, deflate, zstd or jpeg"},
      {{"--fit", "0x100", input, In("o.png")}, 2, "--fit: '0x100' is not a box such as 1920x1080"},
      {{"--fit", "100x0", input, In("o.png")}, 2, "--fit: '100x0' is not a box"},
      {{"--fit", "100", input, In("o.png")}, 2, "--fit: '100' is not a box"},
      {{"--fit", "x100", input, In("o.png")}, 2, "--fit: 'x100' is not a box"},
      {{"--fit", "100x", input, In("o.png")}, 2, "--fit: '100x' is not a box"},
      {{"--fit", "-5x5", input, In("o.png")}, 2, "--fit: '-5x5' is not a box"},
      {{"--fit", "10x10x10", input, In("o.png")}, 2, "--fit: '10x10x10' is not a box"},
      {{"--fit", "3000000000x10", input, In("o.png")}, 2, "--fit: '3000000000x10' is not a box"},
      {{"--max-pixels", "-5", input, In("o.png")}, 2, "--max-pixels: '-5' is not a whole number"},
      {{"--max-pixels", "0", input, In("o.png")}, 2, "from 1 to 18446744073709551615\n"},
      {{"--format", "jp2", input, In("o.png")}, 2, "--format: 'jp2' is not " + FormatNameList()},
      {{"--bright", "red", "--bright", "blue", input, In("o.png")},
       2,
       "--bright is given more than once"},
      {{"--brihgt", "red", input, In("o.png")},
       2,
       "not an option of monocolor: --brihgt; did you mean --bright?"},
      {{"--dark", "navyy", input, In("o.png")}, 2, "'navyy' is not a colour; did you mean navy?"},
      {{"-o", dir, "-dash.jpg"},
       2,
       "-dash.jpg; for a file of that name, write ./-dash.jpg or put -- before it"},
      {{"--suffix", "", input}, 2, "--suffix: the suffix may not be empty"},
      {{input, In("o.png"), "--dark"}, 2, "--dark needs a value"},
      {{"-q", "-v", input, In("o.png")}, 2, "--quiet and --verbose cannot both be given"},
      {{}, 2, "no INPUT and OUTPUT given"},
      {{input}, 2, "expected INPUT and OUTPUT"},
      {{input, In("o.png"), In("p.png")}, 2, "expected INPUT and OUTPUT"},
      {{"-o", input, input}, 2, "-o: '" + input + "' is not a directory"},
      {{"-o", dir}, 2, "no INPUT given"},
      {{"-o", dir, "-"}, 2, "'-' (standard input) has no name to write its output under"},
      {{"-r", input, In("o.png")}, 2, "-r needs -o DIR, --suffix or --in-place"},
      {{"-i", "-o", dir, input}, 2, "--in-place and -o cannot both be given"},
      {{"-i", "--suffix", "-duo", input}, 2, "--in-place and --suffix cannot both be given"},
      {{"-i", "--format", "png", input}, 2, "--in-place keeps each file's format"},
      {{"-n", "-f", input, In("o.png")}, 2, "-n and -f cannot both be given"},
      {{"--suffix", "/x", input}, 2, "--suffix: '/x' holds a /"},
      {{"--suffix", "-duo", input, input}, 2, "two inputs would both write"},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // A sentence, not a dump: the option and the allowed values.
    EXPECT_LT(r.err.size(), 160u) << r.err;
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{});
}

TEST_F(Command, ColoursInTheFormsPeopleType) {
  const std::string input = kSamples / "blossom.png";
  // The reference is made from plain hex colours. Each spelling below must then give the same file
  // byte for byte, which also means the same rounding of its numbers.
  ASSERT_EQ(Run({"--bright", "#FFE0A0", "--dark", "#663399", input, In("want.png")}).status, 0);
  const std::vector<std::uint8_t> want = Bytes(In("want.png"));
  // The last case works out as follows: 87.8% of 255 is 223.9, so 224, and 62.75% is 160.0, which
  // gives #FFE0A0; hsl(270deg, 50%, 40%) is 102, 51, 153, which is #663399.
  const struct {
    const char* bright;
    const char* dark;
  } cases[] = {
      // Each form parsed is the parser's own test's; here both options take
      // a few, the newer CSS forms among them.
      {"ffe0a0", "RebeccaPurple"},
      {" 255 , 224 ,160 ", "#639"},
      {"rgb( 100%  87.8%  62.75% )", "hsl(270deg, 50%, 40%)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bright) + " / " + c.dark);
    const Result r = Run({"--bright", c.bright, "--dark", c.dark, input, In("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Bytes(In("out.png")), want);
  }
  // Names and short forms as the CSS colour table has them.
  ASSERT_EQ(Run({"--bright", "navy", "--dark", "#f00", input, In("navy.png")}).status, 0);
  // Each colour changes its spelling between the two runs: navy is 0,0,128 and #f00 is red. Equal
  // files mean that both pairs were read alike.
  ASSERT_EQ(Run({"--bright", "0,0,128", "--dark", "red", input, In("navy2.png")}).status, 0);
  EXPECT_EQ(Bytes(In("navy.png")), Bytes(In("navy2.png")));
}

TEST_F(Command, EveryRowKernelWritesTheSameFile) {
  const std::string input = kSamples / "alpha.png";
  std::vector<std::string> kernels = {"auto"};
  // The names come from the library's own table, so a kernel added there is tested with no change
  // here. Those that this processor cannot run are left out.
  for (const KernelInfo& k : Kernels())
    if (k.cpuRuns()) kernels.push_back(k.name);
  for (const std::string& kernel : kernels) {
    // Set in the test's own environment, which the command inherits when it is started.
    ASSERT_EQ(::setenv("MONOCOLOR_KERNEL", kernel.c_str(), 1), 0);
    ASSERT_EQ(Run({"--dark", "#201040", input, In(kernel + ".png")}).status, 0) << kernel;
  }
  ASSERT_EQ(::setenv("MONOCOLOR_KERNEL", "mmx", 1), 0);
  // The variable is taken out again right after this run, because later tests in the same process
  // would hand it on to their commands too.
  const Result r = Run({input, In("mmx.png")});
  ::unsetenv("MONOCOLOR_KERNEL");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("MONOCOLOR_KERNEL: 'mmx' is not one of auto, "), std::string::npos) << r.err;
  // scalar.png was written by the loop above, so this relies on a kernel named scalar being among
  // those that were run.
  for (const std::string& kernel : kernels)
    EXPECT_EQ(Bytes(In("scalar.png")), Bytes(In(kernel + ".png"))) << kernel;
}

TEST_F(Command, FailuresLeaveOutputsAsTheyWere) {
  const std::string input = kSamples / "blossom.png";
  Write(In("keep.png"), {'k', 'e', 'e', 'p'});
  // The eight bytes of the PNG signature and three more: enough to be taken for a PNG, too short
  // for even one chunk.
  Write(In("broken.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0});
  fs::create_directory(In("adir"));

  Result r = Run({In("broken.png"), In("keep.png")});
  EXPECT_EQ(r.status, 1);
  // The old bytes must still be there, so a failure to read the input may not have emptied the
  // output beforehand.
  EXPECT_EQ(Bytes(In("keep.png")), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));

  r = Run({input, In("adir")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(In("adir") + ": cannot write: Is a directory"), std::string::npos) << r.err;
  // A directory as OUTPUT is refused. Unlike with cp, nothing is put into it under the input's
  // name.
  EXPECT_TRUE(fs::is_empty(In("adir")));

  r = Run({input, In("no/such/dir/out.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out.png: cannot create the output"), std::string::npos) << r.err;

  r = Run({input, "/proc/monocolor-out.png"});  // a directory no one may create files in
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/proc/monocolor-out.png: cannot create the output"), std::string::npos)
      << r.err;

  // Exactly the three entries made at the start, so none of the failed runs left a file beside
  // them.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"adir", "broken.png", "keep.png"}));
}

TEST_F(Command, InputAndOutputMayBeTheSameFile) {
  fs::copy_file(kSamples / "alpha.png", In("same.png"));
  // Decoded before the run, which replaces the only copy of the input in this directory.
  const ImageFile before = Decode(In("same.png"));
  ASSERT_EQ(Run({In("same.png"), In("same.png")}).status, 0);
  ExpectRecoloured(before.raster, Decode(In("same.png")).raster, 0xFFFFFF, 0);
  EXPECT_EQ(Listing(), std::vector<std::string>{"same.png"});
}

TEST_F(Command, BadInputsAreOneLineErrorsNamingTheFile) {
  auto cut = [](std::vector<std::uint8_t> b, std::size_t n) {
    b.resize(n);
    return b;
  };
  // Changes up to 64 bytes from at on. XOR with a value other than zero never gives the same byte
  // back, so each one touched differs for certain.
  auto flip = [](std::vector<std::uint8_t> b, std::size_t at) {
    for (std::size_t i = at; i < at + 64 && i < b.size(); ++i) b[i] ^= 0x5A;
    return b;
  };
  const auto bmp = Bytes(kSamples / "blossom.bmp"), png = Bytes(kSamples / "blossom.png");
  // The JPEG is made by the command itself, read into memory and removed, so only its damaged
  // copies are used below.
  ASSERT_EQ(Run({kSamples / "blossom.png", In("seed.jpg")}).status, 0);
  const auto jpg = Bytes(In("seed.jpg"));
  fs::remove(In("seed.jpg"));
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"photo.png", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a BMP, PNG, JPEG"},
      {"empty.png", {}, "empty file"},
      {"scan.bmp", cut(bmp, bmp.size() / 2), "truncated pixel data"},
      {"header.bmp", cut(bmp, 20), "truncated BMP header"},
      {"wide.bmp",
       [&] {
         auto b = bmp;
         // The width is stored at byte 18, low byte first: E8 03 is 1000 in place of 500. Rows of
         // 3000 bytes where the file has 1500 need twice the data there is, so the pixels run out
         // halfway.
         b[18] = 0xE8, b[19] = 0x03;
         return b;
       }(),
       "truncated pixel data"},
      {"half.png", cut(png, png.size() / 2), "PNG"},
      {"noise.png", flip(png, png.size() / 3), "PNG"},
      {"half.jpg", cut(jpg, jpg.size() / 2), "JPEG"},
      {"noise.jpg", flip(jpg, 2), "JPEG"},
  };
  for (const auto& c : cases) {
    Write(In(c.name), c.bytes);
    const Result r = Run({In(c.name), In("out.png")});
    EXPECT_EQ(r.status, 1) << c.name;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the file's name. The count of newlines further down makes it one single
    // line.
    EXPECT_EQ(r.err.rfind(In(c.name) + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(In("out.png"))) << c.name;
  }
}

// libjxl with the SIMD library under it, and libheif with its encoders, cost
// every start milliseconds: the command opens them for a file of theirs
// alone, and without them says so of that file and goes on with the others.
TEST_F(Command, CodecLibrariesAreOpenedOnlyForTheirFiles) {
  const Result loaded = Run({"--version"}, "LD_TRACE_LOADED_OBJECTS=1 ", ">" + Quote(In("libs")));
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  const auto libs = Bytes(In("libs"));
  const std::string listing(libs.begin(), libs.end());
  EXPECT_NE(listing.find("libc.so"), std::string::npos) << listing;
  for (const char* name : {"libjxl", "libhwy", "libheif", "libx265", "libaom"})
    EXPECT_EQ(listing.find(name), std::string::npos) << name << " loaded at start:\n" << listing;

  for (const char* made : {"small.jxl", "small.heic", "small.avif"})
    ASSERT_EQ(Run({kSamples / "blossom.png", "--fit", "64x48", In(made)}).status, 0) << made;
  // ASan's runtime would rather come first; the refusal goes before it here.
  const std::string without = "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" +
                              Quote(MONOCOLOR_REFUSE_CODEC_LIBRARIES) + " ";
  const struct {
    std::string input, output;
    const char* says;  // empty where the file needs neither library
  } cases[] = {
      {In("small.jxl"), In("out.png"), "small.jxl: JPEG XL needs libjxl"},
      {kSamples / "blossom.png", In("out.jxl"), "out.jxl: JPEG XL needs libjxl"},
      {In("small.heic"), In("out.png"), "small.heic: HEIF needs libheif"},
      {In("small.avif"), In("out.png"), "small.avif: AVIF needs libheif"},
      {kSamples / "blossom.png", In("out.avif"), "out.avif: AVIF needs libheif"},
      {kSamples / "blossom.png", In("out.png"), ""},
  };
  for (const auto& c : cases) {
    const Result r = Run({c.input, "--fit", "64x48", c.output}, without);
    if (*c.says == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(OnlyWarnings(r.err)) << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << c.output << ": " << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("which cannot be opened"), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_FALSE(fs::exists(c.output)) << r.err;
    }
    fs::remove(c.output);
  }
}

TEST_F(Command, MaxPixelsRefusesLargerImages) {
  for (const char* name : {"blossom.bmp", "blossom.png", "alpha.png"}) {
    // Each sample is 500 x 500 = 250000 pixels, so this limit is one too small, and the run after
    // the loop shows that a limit equal to the size is enough.
    const Result r = Run({"--max-pixels", "249999", kSamples / name, In("out.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("500 x 500 pixels is more than the 249999 pixels allowed by --max-pixels\n"),
        std::string::npos)
        << r.err;
  }
  EXPECT_EQ(Run({"--max-pixels", "250000", kSamples / "blossom.png", In("out.png")}).status, 0);
}

TEST_F(Command, SeveralInputsGoOnPastAFailure) {
  fs::create_directory(In("out"));
  Write(In("bad.png"), {'n', 'o'});
  const Result r = Run({"--threads", "3", "-o", In("out"), kSamples / "blossom.bmp", In("bad.png"),
                        kSamples / "blossom.png", kSamples / "alpha.png"});
  EXPECT_EQ(r.status, 1);
  // Apart from the summary the bad file's line is all there is: inputs that worked say nothing
  // without --verbose.
  EXPECT_EQ(WithoutSummary(r.err), In("bad.png") + ": not a " + FormatList() + " file\n");
  for (const char* name : {"blossom.bmp", "blossom.png", "alpha.png"}) {
    ExpectRecoloured(Decode(kSamples / name).raster, Decode(In("out") + "/" + name).raster,
                     0xFFFFFF, 0);
  }
  EXPECT_FALSE(fs::exists(In("out/bad.png")));
  // The output directory already holds this file from the run before, so this replaces it, and
  // with no bad input in the batch the status is 0 again.
  EXPECT_EQ(Run({"-o", In("out"), kSamples / "alpha.png"}).status, 0);
}

// Directories, devices and endless streams are one-line errors, and the
// other inputs are still done.
TEST_F(Command, InputsThatAreNoImageFilesAreRefusedOneByOne) {
  fs::create_directory(In("out"));
  fs::create_directory(In("adir"));
  const std::string good = kSamples / "alpha.png";
  Result r = Run({"--threads", "1", "-o", In("out"), In("adir"), "/dev/zero", good});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(In("adir") + ": is a directory; add -r to recolour the pictures in it\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("/dev/zero: is a device, not an image file\n"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  ExpectRecoloured(Decode(good).raster, Decode(In("out/alpha.png")).raster, 0xFFFFFF, 0);

  // Standard input and pipes are read up to a bound: data that is no image
  // stops at its first bytes, an image that never ends at the bound.
  const struct {
    const char* before;
    const char* after;
    std::string says;
  } streams[] = {
      {"", "</dev/zero", "standard input: not a " + FormatList() + " file"},
      {"", "</dev/urandom", "standard input: not a " + FormatList() + " file"},
      {"(printf '\\211PNG\\r\\n\\032\\n'; cat /dev/zero) | ", "",
       "standard input: more than 67108873 bytes: no image within --max-pixels is that large"},
  };
  for (const auto& c : streams) {
    SCOPED_TRACE(std::string(c.before) + c.after);
    r = Run({"--max-pixels", "1", "-", In("out/s.png")}, c.before + std::string("timeout 60 "),
            c.after + std::string(" >/dev/null"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.says) + "\n");
  }
  EXPECT_FALSE(fs::exists(In("out/s.png")));
}
#if defined(__SANITIZE_ADDRESS__)
#define MONOCOLOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MONOCOLOR_ASAN 1
#endif
#endif

// An image too large for the memory there is fails alone; the process goes on.
TEST_F(Command, RunningOutOfMemoryIsOneFilesError) {
#ifdef MONOCOLOR_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  // 12000 x 12000 pixels of a two-colour palette, one bit each: 18 MB to
  // encode, a few kB of file, 432 MB as RGB, more than 400 MB of address
  // space holds.
  constexpr std::uint32_t kSide = 12000;
  spng_plte palette = {};
  palette.n_entries = 2;
  palette.entries[0] = {200, 30, 40, 255};
  palette.entries[1] = {10, 220, 90, 255};
  // 12000 pixels are 1500 whole bytes, so no row ends within a byte. All of them are zero, which
  // makes each pixel the first palette entry and lets the data shrink to almost nothing.
  Write(In("huge.png"),
        MakePng(SPNG_COLOR_TYPE_INDEXED, 1,
                std::vector<std::uint8_t>(std::size_t{kSide / 8} * kSide), kSide, kSide, &palette));
  fs::create_directory(In("out"));
  // The limit is set in the shell that starts the command, so it binds the command and not the
  // test. On one thread the small file comes after the large one and shows that the process
  // outlived the failure.
  const Result r = Run({"--threads", "1", "-o", In("out"), In("huge.png"), kSamples / "alpha.png"},
                       "ulimit -v 400000; ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WithoutSummary(r.err), In("huge.png") + ": not enough memory for this image\n");
  EXPECT_TRUE(fs::exists(In("out/alpha.png")));
  EXPECT_FALSE(fs::exists(In("out/huge.png")));
#endif
}

// Runs the command as the user nobody when the tests run as root, so that
// file permissions apply to it; empty when that user cannot be taken.
std::string AsOrdinaryUser() {
  // A single space means that the command can be run as it is; it has to differ from the empty
  // string, which callers take as "not possible".
  if (::geteuid() != 0) return " ";
  // The shell's status tells whether setpriv is installed, and its output is thrown away.
  if (std::system("command -v setpriv >/dev/null") != 0) return "";
  // The trailing space matters, since callers put this text directly in front of the command.
  return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

TEST_F(Command, AnOutputTheUserMayNotWriteIsRefused) {
  const std::string as = AsOrdinaryUser();
  if (as.empty()) GTEST_SKIP() << "no way to run as an ordinary user";
  // A directory the user may write in, holding a file the user may not.
  const fs::path work = dir / "shared";
  // The other user must be able to pass through the test's own directory. Without this bit nothing
  // below it could be reached, however open its own permissions are.
  fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
  fs::create_directory(work);
  fs::permissions(work, fs::perms::all);
  fs::copy_file(kSamples / "alpha.png", work / "in.png");
  Write(work / "locked.png", {'o', 'l', 'd'});
  if (::geteuid() == 0) {
    // When root runs the tests, the new files belong to root. They are given to the user the
    // command will run as, so that the modes set below apply to their owner.
    ASSERT_EQ(::chown((work / "locked.png").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((work / "in.png").c_str(), 65534, 65534), 0);
  }
  fs::permissions(work / "locked.png",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(work / "in.png", fs::perms::all);
  // The command itself where the user may run it.
  fs::copy_file(kCommand, work / "monocolor");
  fs::permissions(work / "monocolor", fs::perms::all);

  // From here on Run starts the copy, because the directory the command was built in may be closed
  // to the other user.
  program = work / "monocolor";
  // The user may write in the directory and could swap the file for a new one by renaming,
  // whatever its mode. The refusal therefore shows that the command respects the mode of the file
  // itself.
  Result r = Run({(work / "in.png").string(), (work / "locked.png").string()}, as);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, (work / "locked.png").string() + ": cannot write: Permission denied\n");
  EXPECT_EQ(Bytes(work / "locked.png"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  // A file the user may write is replaced, in the same directory.
  Write(work / "open.png", {'o', 'l', 'd'});
  fs::permissions(work / "open.png", fs::perms::all);
  // The same call with a writable target works, so the refusal above came from the mode and not
  // from running as another user.
  r = Run({(work / "in.png").string(), (work / "open.png").string()}, as);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Decode(work / "open.png").raster.width, 500);
}

TEST_F(Command, ReplacedOutputsKeepModeOwnerAndGroupAndLinks) {
  const std::string input = kSamples / "alpha.png";
  Write(In("kept.png"), {'o', 'l', 'd'});
  fs::permissions(In("kept.png"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const bool root = ::geteuid() == 0;
  if (root) {
    // Only root may give a file away, so the owner and group are changed and compared only then;
    // other users test the mode alone.
    ASSERT_EQ(::chown(In("kept.png").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(Run({input, In("kept.png")}).status, 0);
  struct stat kept;
  ASSERT_EQ(::stat(In("kept.png").c_str(), &kept), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type. Read and write
  // for the owner and read for the group make 0640.
  EXPECT_EQ(kept.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(kept.st_uid, 65534u);
    EXPECT_EQ(kept.st_gid, 65534u);
  }

  // Links, relative and absolute, chained, and one to a file not there yet:
  // each target gets the picture, each link stays a link.
  fs::create_directory(In("real"));
  Write(In("real/target.png"), {'o', 'l', 'd'});
  fs::create_symlink("real/target.png", In("relative.png"));
  fs::create_symlink(In("relative.png"), In("chain.png"));
  // A relative link is resolved from the directory it lies in, so the picture must appear as
  // real/new.png and not in the directory the command was started from.
  fs::create_symlink("new.png", In("real/dangling.png"));
  for (const char* link : {"relative.png", "chain.png", "real/dangling.png"}) {
    SCOPED_TRACE(link);
    const Result r = Run({input, In(link)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(In(link)));
  }
  ExpectRecoloured(Decode(input).raster, Decode(In("real/target.png")).raster, 0xFFFFFF, 0);
  ExpectRecoloured(Decode(input).raster, Decode(In("real/new.png")).raster, 0xFFFFFF, 0);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"chain.png", "kept.png", "real", "relative.png"}));

  // A FIFO (or a device such as /dev/null) is written into, never swapped
  // for a file.
  ASSERT_EQ(::mkfifo(In("pipe").c_str(), 0600), 0);
  // A plain open for reading would wait for a writer, and the command has not been started yet.
  // With this end open the command's own open for writing does not have to wait either.
  const int fifo = ::open(In("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  std::atomic<bool> finished{false};
  Result r;
  // The command needs a thread of its own: a FIFO holds far less than the picture, so it stops
  // writing until the loop below has read some.
  std::thread command([&] {
    r = Run({input, In("pipe")});
    finished = true;
  });
  std::vector<std::uint8_t> got;
  for (;;) {
    std::uint8_t buffer[1 << 16];
    // A read gives 0 both before the command has opened the FIFO and after it has closed it, and
    // -1 while it is open but empty. So 0 ends the loop only once data has come or the command has
    // finished, which covers a run that writes nothing.
    const ssize_t n = ::read(fifo, buffer, sizeof buffer);
    if (n > 0) {
      got.insert(got.end(), buffer, buffer + n);
    } else if (n == 0 && (finished || !got.empty())) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // r is an ordinary variable that the other thread assigns; it may be read only after this join.
  command.join();
  ::close(fifo);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::status(In("pipe")).type(), fs::file_type::fifo);
  ImageFile piped;
  std::string error;
  ASSERT_TRUE(DecodeImageFile(got, 1u << 30, piped, error)) << error;
  ExpectRecoloured(Decode(input).raster, piped.raster, 0xFFFFFF, 0);
}

TEST_F(Command, NoClobberLeavesExistingOutputsAlone) {
  fs::create_directory(In("out"));
  Write(In("out/alpha.png"), {'o', 'l', 'd'});
  fs::create_symlink("nowhere.png", In("out/link.png"));
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  // Left alone is what was asked: said, and exit status 0, as cp -n does.
  Result r = Run({"-n", kSamples / "alpha.png", In("out/alpha.png")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, In("out/alpha.png") + ": exists, left as it is (--no-clobber)\n");
  EXPECT_EQ(Bytes(In("out/alpha.png")), old);
  // The link's target does not exist, but the link itself counts as an existing output, so nothing
  // may be written through it.
  r = Run({"--no-clobber", kSamples / "alpha.png", In("out/link.png")});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(In("out/nowhere.png")));
  EXPECT_EQ(Run({"-n", "-q", kSamples / "alpha.png", In("out/alpha.png")}).err, "");

  // In a batch the others are written.
  r = Run({"-n", "-o", In("out"), kSamples / "alpha.png", kSamples / "blossom.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WithoutSummary(r.err),
            In("out/alpha.png") + ": exists, left as it is (--no-clobber)\n");
  // The file left alone is counted apart from failures, which is why the status stays 0.
  EXPECT_NE(r.err.find("monocolor: 1 done, 1 skipped, 0 failed;"), std::string::npos) << r.err;
  EXPECT_EQ(Bytes(In("out/alpha.png")), old);
  EXPECT_EQ(Decode(In("out/blossom.png")).raster.width, 500);
  // Without -n an existing output is replaced, as cp does.
  EXPECT_EQ(Run({kSamples / "alpha.png", In("out/alpha.png")}).status, 0);
  EXPECT_NE(Bytes(In("out/alpha.png")), old);
}
// The PNG encoder's level reaches it, and its threads never change the bytes.
TEST_F(Command, PngCompressionAndThreads) {
  const std::string input = kSamples / "blossom.png";
  // Pairs of level and threads. The second and third are equal on purpose, so that a run which
  // does not repeat itself is told apart from one that changes with its threads. Both write
  // l6t1.png, whose bytes are read before the next run replaces them.
  const std::string runs[][2] = {{"0", "1"}, {"6", "1"}, {"6", "1"}, {"6", "7"}, {"9", "3"}};
  std::vector<std::vector<std::uint8_t>> files;
  for (const auto& [level, threads] : runs) {
    const std::string out = In("l" + level + "t" + threads + ".png");
    // Colours off the grey axis: a grey output's profile is made anew each run.
    ASSERT_EQ(Run({"--bright", "FFE0A0", "--dark", "201040", "--png-compression", level,
                   "--threads", threads, input, out})
                  .status,
              0);
    ExpectRecoloured(Decode(input).raster, Decode(out).raster, kCream, kInk);
    files.push_back(Bytes(out));
  }
  // Level 0 stores the data without compressing it, so it must be larger than level 6. Level 9 may
  // tie with 6, hence the weaker comparison at the end.
  EXPECT_GT(files[0].size(), files[1].size());
  EXPECT_EQ(files[1], files[2]);
  EXPECT_EQ(files[1], files[3]);
  EXPECT_LE(files[4].size(), files[1].size());
}

TEST_F(Command, DashIsStandardInputAndOutput) {
  const std::string png = kSamples / "alpha.png", bmp = kSamples / "blossom.bmp";
  const std::string out = Quote(In("out"));
  struct Case {
    std::vector<std::string> args;
    std::string before, after;
    // The picture that the expected pixels come from, since the arguments may say nothing but "-".
    std::string source;
    FileFormat format;
  };
  // Each case ends with its picture in the file out, which the loop then reads. The JPEG case has
  // to write a name ending in .png to make its point and is moved there afterwards, if the command
  // succeeded.
  const Case cases[] = {
      {{"-", In("out")}, "cat " + Quote(png) + " | ", "", png, FileFormat::Png},
      {{png, "-"}, "", ">" + out, png, FileFormat::Png},
      {{"--format", "bmp", png, "-"}, "", ">" + out, png, FileFormat::Bmp},
      {{"--format", "PNG", "-", "-"}, "", "<" + Quote(bmp) + " >" + out, bmp, FileFormat::Png},
      // --format names the format whatever the extension.
      {{"--format", "bmp", png, In("out")}, "", "", png, FileFormat::Bmp},
      {{"--format", "jpg", png, In("out.png")},
       "",
       "&& mv " + Quote(In("out.png")) + " " + out,
       png,
       FileFormat::Jpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + c.args.front() + " " + c.args.back() + c.after);
    const Result r = Run(c.args, c.before, c.after);
    ASSERT_EQ(r.status, 0) << r.err;
    // BMP holds no ICC profile, and says so.
    if (c.format != FileFormat::Bmp) {
      EXPECT_EQ(r.err, "");
    }
    const ImageFile got = Decode(In("out"));
    EXPECT_EQ(got.format, c.format);
    if (c.format != FileFormat::Jpeg)
      ExpectRecoloured(Decode(c.source).raster, got.raster, 0xFFFFFF, 0);
    // Removed after each case, so that a later one that writes nothing cannot pass on the file of
    // the one before.
    fs::remove(In("out"));
  }
  EXPECT_EQ(Listing(), std::vector<std::string>{});
  // This pipes in the seven letters of the word, which are no image, and not an empty stream,
  // which has a message of its own.
  const Result r = Run({"-", In("out")}, "printf nothing | ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "standard input: not a " + FormatList() + " file\n");
}

struct Screen {
  int status;  // the exit status, or 1000 + the signal that ended it
  std::string text;
};

// Runs the command with a terminal as its standard input, output and error;
// meanwhile(pid, shown) runs while it works, shown() giving what it has shown
// so far. What it showed on the terminal comes back, with its exit status.
using Meanwhile = std::function<void(pid_t, const std::function<std::string()>&)>;
// typed is what the user types, there before the command reads it.
Screen RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                     const Meanwhile& meanwhile = {}, const std::string& typed = {}) {
  // Everything execv needs is made before the fork, so the child has nothing left to do but start
  // the program. The pointers borrow from program and args, which outlive this call.
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error, and the parent gets
  // the other end in terminal. A child that cannot start the program leaves with 127, as a shell
  // does.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  EXPECT_GT(pid, 0);
  if (pid < 0) return {-1, ""};
  if (!typed.empty()) {
    EXPECT_EQ(::write(terminal, typed.data(), typed.size()), ssize_t(typed.size()));
  }
  std::string text;
  std::mutex mutex;
  // Reads all the while, since a terminal nobody reads from fills up and would stop the command.
  // The loop ends on 0 or on an error; on Linux it is an error that comes once the child's side is
  // closed.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) {
      std::lock_guard lock(mutex);
      text.append(buffer, static_cast<std::size_t>(n));
    }
  });
  if (meanwhile) {
    // A copy made under the lock, because the reader may be adding to text at the same moment.
    meanwhile(pid, [&] {
      std::lock_guard lock(mutex);
      return text;
    });
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The command has ended by now, and the join waits for the rest of what it showed. The terminal
  // may be closed only afterwards, as the reader still uses it.
  reader.join();
  ::close(terminal);
  // An exit status ends at 255, so adding 1000 keeps death by a signal apart from every status the
  // command could return.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status), text};
}

TEST_F(Command, BinaryDataIsNotWrittenToATerminal) {
  Screen s = RunOnTerminal(kCommand, {kSamples / "alpha.png", "-"});
  EXPECT_EQ(s.status, 2);
  EXPECT_NE(s.text.find("standard output is a terminal; redirect it to a file or a pipe"),
            std::string::npos)
      << s.text;
  EXPECT_LT(s.text.size(), 200u) << s.text;  // and no PNG bytes
  // Here the output is a named file and only the input is the terminal. Nothing is typed, so a
  // command that tried to read would wait for ever.
  s = RunOnTerminal(kCommand, {"-", In("out.png")});
  EXPECT_EQ(s.status, 2);
  EXPECT_NE(s.text.find("standard input is a terminal"), std::string::npos) << s.text;
  EXPECT_EQ(Listing(), std::vector<std::string>{});
}

// The hidden temporary files of the outputs being written.
std::vector<fs::path> Temporaries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(e.path());
  }
  return found;
}

// Interrupted while outputs are being written: the temporary files go, the
// progress line gets its newline, and the status says which signal it was.
TEST_F(Command, InterruptsLeaveNoTemporaryFiles) {
  // Sixteen inputs of 27 MB, written as BMP: some output is always on its way.
  Raster big{3000, 3000, PixelLayout::BGR, {}};
  big.pixels.resize(std::size_t{3000} * 3000 * 3);
  for (std::size_t i = 0; i < big.pixels.size(); ++i) big.pixels[i] = static_cast<std::uint8_t>(i);
  Write(In("big.bmp"), EncodeBmp(ImageFile{big, {}, FileFormat::Bmp}));
  std::vector<std::string> args = {"--threads", "4", "-o", In("out")};
  for (int i = 0; i < 16; ++i) {
    const std::string name = In("in" + std::to_string(i) + ".bmp");
    fs::create_symlink(In("big.bmp"), name);
    args.push_back(name);
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove_all(In("out"));
    fs::create_directory(In("out"));
    bool caught = false;
    const Screen s = RunOnTerminal(kCommand, args, [&](pid_t pid, const auto& shown) {
      // Stopped with the bar showing and a temporary file there, then
      // signalled.
      auto midway = [&] {
        return !Temporaries(In("out")).empty() && shown().find("/16") != std::string::npos;
      };
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!caught && std::chrono::steady_clock::now() < end) {
        if (!midway()) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          continue;
        }
        ::kill(pid, SIGSTOP);
        caught = midway();
        if (caught) ::kill(pid, signal);
        ::kill(pid, SIGCONT);
      }
    });
    ASSERT_TRUE(caught) << "no output seen on its way";
    EXPECT_EQ(s.status, 128 + signal) << s.text;
    EXPECT_EQ(Temporaries(In("out")), std::vector<fs::path>{});
    EXPECT_TRUE(s.text.ends_with("\n")) << s.text;
    EXPECT_NE(s.text.find("/16"), std::string::npos) << s.text;  // a bar was showing
    // The last line says what was done and what was left.
    EXPECT_NE(s.text.find("monocolor: interrupted: "), std::string::npos) << s.text;
    EXPECT_NE(s.text.find("of 16 files left as they were"), std::string::npos) << s.text;
  }
}

// One large file's bar moves as its rows are worked: the file's own share
// goes up between redraws, beside its name.
TEST_F(Command, TheBarOfOneLargeFileMovesWhileItIsWorked) {
  // 6000 x 4000 pixels, 72 MB (so the bar shows at once), that deflate at
  // level 9 works at for seconds.
  Raster big{6000, 4000, PixelLayout::BGR, {}};
  big.pixels.resize(std::size_t{6000} * 4000 * 3);
  std::uint32_t noise = 1;
  for (std::int32_t y = 0; y < big.height; ++y)
    for (std::int32_t x = 0; x < big.width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const auto a = static_cast<std::uint8_t>((x / 7 + y / 5) % 13 * 17 + (noise >> 30));
      std::uint8_t* p = &big.pixels[(std::size_t(y) * big.width + x) * 3];
      p[0] = a;
      p[1] = static_cast<std::uint8_t>(a / 2 + (noise >> 29 & 1));
      p[2] = static_cast<std::uint8_t>(255 - a);
    }
  Write(In("large.bmp"), EncodeBmp(ImageFile{big, {}, FileFormat::Bmp}));
  const Screen s =
      RunOnTerminal(kCommand, {"--threads", "2", "--strength", "50", "--png-compression", "9",
                               In("large.bmp"), In("large.png")});
  ASSERT_EQ(s.status, 0) << s.text;
  // Each redraw: "\r\033[K[####      ]  41%  14.8/36.0 MB  ...  ...large.bmp 41%".
  std::set<int> shares;
  std::istringstream drawn(s.text);
  for (std::string line; std::getline(drawn, line, '\r');) {
    const std::size_t name = line.find("large.bmp ");
    if (name == std::string::npos) continue;
    const int share = std::atoi(line.c_str() + name + 10);
    if (share > 0 && share < 100) shares.insert(share);
  }
  EXPECT_GE(shares.size(), 2u) << s.text;
}

TEST_F(Command, QuietVerboseAndTheBarForOneSlowFile) {
  fs::create_directory(In("out"));
  Write(In("bad.png"), {'n', 'o'});
  const std::string alpha = kSamples / "alpha.png";
  Result r = Run({"-v", "-o", In("out"), alpha, In("bad.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(alpha + " -> " + In("out/alpha.png") + ": 500 x 500 pixels, "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(In("bad.png") + ": not a " + FormatList() + " file\n"), std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  EXPECT_NE(r.err.find("monocolor: 1 done, 0 skipped, 1 failed; 0.4 MB in, 0.2 MB out; "),
            std::string::npos)
      << r.err;
  r = Run({"--verbose", alpha, "-"}, "", "| cat >/dev/null");
  EXPECT_NE(r.err.find(alpha + " -> standard output: 500 x 500 pixels, "), std::string::npos)
      << r.err;

  // On a terminal: a bar for a batch, none with --quiet, errors either way.
  Screen s = RunOnTerminal(kCommand, {"-o", In("out"), alpha, In("bad.png")});
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.text.find("100%  2/2  "), std::string::npos) << s.text;
  s = RunOnTerminal(kCommand, {"-q", "-o", In("out"), alpha, In("bad.png")});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.text, In("bad.png") + ": not a " + FormatList() + " file\r\n");

  // One file that takes more than a second (its FIFO is written late) gets a
  // bar; a quick one none.
  ASSERT_EQ(::mkfifo(In("slow.png").c_str(), 0600), 0);
  s = RunOnTerminal(kCommand, {In("slow.png"), In("out/slow.png")}, [&](pid_t, const auto&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Write(In("slow.png"), Bytes(alpha));
  });
  EXPECT_EQ(s.status, 0) << s.text;
  EXPECT_NE(s.text.find("slow.png 0%"), std::string::npos) << s.text;
  EXPECT_NE(s.text.find("] 100%  "), std::string::npos) << s.text;
  EXPECT_TRUE(s.text.ends_with("\r\n")) << s.text;
  s = RunOnTerminal(kCommand, {alpha, In("out/quick.png")});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.text, "");
}

TEST_F(Command, HelpSaysWhatHappensToOutputsSixteenBitAndAlpha) {
  ASSERT_EQ(Run({"--help"}, "", ">" + Quote(In("help"))).status, 0);
  const std::vector<std::uint8_t> bytes = Bytes(In("help"));
  const std::string help(bytes.begin(), bytes.end());
  // Not on a terminal, it is laid out in 80 columns.
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // Its words, wherever the lines break.
  std::string flat;
  for (const char c : help)
    if (!std::isspace(static_cast<unsigned char>(c)) || (!flat.empty() && flat.back() != ' '))
      flat += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
  for (const char* says :
       {"--bright COLOUR=#FFFFFF", "--dark COLOUR=#000000", "--quality N=auto", "--threads N",
        "--max-pixels N=268435456", "--format NAME", "-n,--no-clobber", "-q,--quiet",
        "-v,--verbose", "#RGB, #RRGGBB, RRGGBB, R,G,B, rgb(R, G, B) or a CSS colour name",
        "An existing output is replaced", "16-bit PNG and TIFF input stays 16-bit",
        "JPEG has none, so there transparent pixels are laid over --background",
        "x-duo.jpg itself is skipped", "a missing INPUT fails alone", "Only --in-place replaces"})
    EXPECT_NE(flat.find(says), std::string::npos) << says;
  // The colour forms and the formats, once each.
  auto times = [&](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = flat.find(what); at != std::string::npos; at = flat.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(times("#RRGGBB"), 1u);
  EXPECT_EQ(times("GIF, JPEG XL"), 1u);
  EXPECT_EQ(times("tiff, webp"), 0u);
}
// A picture taller than the rows in flight streams through a ring of them:
// the bytes are those of one thread, and a file cut short leaves no output.
TEST_F(Command, TallPicturesStreamThroughARingOfRows) {
  ImageFile tall;
  tall.raster = {600, 6000, PixelLayout::RGB, {}};
  tall.raster.pixels.resize(static_cast<std::size_t>(tall.raster.stride() * 6000));
  for (std::size_t i = 0; i < tall.raster.pixels.size(); ++i)
    tall.raster.pixels[i] = static_cast<std::uint8_t>(i % 1801 / 9 + i / 1801 % 41);
  for (FileFormat format : {FileFormat::Png, FileFormat::Jpeg, FileFormat::Tiff, FileFormat::Bmp}) {
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(EncodeImageFile(tall, format, {}, file, error)) << error;
    const std::string input = In(std::string("tall.") + std::string(FormatName(format)));
    Write(input, file);
    for (const char* ext : {".png", ".jpg", ".tif", ".bmp"}) {
      SCOPED_TRACE(input + " -> " + ext);
      std::vector<std::uint8_t> first;
      for (const char* threads : {"1", "2", "15"}) {
        const std::string out = In(std::string("out") + threads + ext);
        ASSERT_EQ(Run({"--threads", threads, "--dark", "201040", input, out}).status, 0);
        if (first.empty()) first = Bytes(out);
        EXPECT_EQ(Bytes(out), first) << threads << " threads";
      }
    }
    Write(input, std::vector<std::uint8_t>(file.begin(), file.begin() + file.size() * 2 / 3));
    EXPECT_NE(Run({"--threads", "4", input, In("cut.png")}).status, 0);
    EXPECT_FALSE(fs::exists(In("cut.png")));
  }
}

// A grey PNG of more pixels than the default --max-pixels, deflated a row
// at a time: about 300 KB.
[[maybe_unused]] std::vector<std::uint8_t> HugeGreyPng(std::uint32_t width, std::uint32_t height) {
  // The thirteen bytes of the header chunk: width and height, highest byte first, in the first
  // eight, then depth 8 and colour type 0, which is grey.
  std::vector<std::uint8_t> ihdr = {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  z_stream z = {};
  deflateInit(&z, 9);
  // A row is one byte for filter type 0 and then black pixels. This one row is fed in again and
  // again, so the picture never exists whole in memory.
  std::vector<std::uint8_t> row(width + 1, 0), idat(1 << 20);
  std::vector<std::uint8_t> file(std::begin(testing::kPngSignature),
                                 std::end(testing::kPngSignature));
  auto append = [&](const std::vector<std::uint8_t>& chunk) {
    file.insert(file.end(), chunk.begin(), chunk.end());
  };
  append(testing::PngChunkBytes("IHDR", ihdr));
  // Runs one turn more than there are rows. The last turn has no input and uses Z_FINISH, which
  // brings out what deflate still holds back.
  for (std::uint32_t y = 0; y <= height; ++y) {
    z.next_in = row.data();
    z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    // A buffer filled to its end may mean that more is waiting, so deflate is called again until
    // some room is left. Often it takes a row and gives nothing yet, and then no chunk is written.
    do {
      z.next_out = idat.data();
      z.avail_out = static_cast<uInt>(idat.size());
      deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
      const std::size_t made = idat.size() - z.avail_out;
      if (made > 0) append(testing::PngChunkBytes("IDAT", {idat.begin(), idat.begin() + made}));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  append(testing::PngChunkBytes("IEND", {}));
  return file;
}

// Pictures held whole stop at --max-pixels, 268435456 by default; those
// that stream through a ring of rows may have as many as --memory holds.
TEST_F(Command, PicturesThatStreamMayBeLargerThanThoseHeldWhole) {
#ifdef MONOCOLOR_ASAN
  GTEST_SKIP() << "a picture of 285 Mpixel takes too long under AddressSanitizer";
#endif
  // 20000 x 14250 is 285000000 pixels, about 16.6 million above the default limit.
  Write(In("huge.png"), HugeGreyPng(20000, 14250));
  const std::string refused =
      In("huge.png") +
      ": 20000 x 14250 pixels is more than the 268435456 pixels allowed by --max-pixels\n";
  EXPECT_EQ(Run({"--threads", "4", In("huge.png"), In("out.png")}).status, 0);
  // Only the header is read here; decoding the picture would need hundreds of megabytes to learn
  // the same number.
  EXPECT_EQ(HeaderPixels(Bytes(In("out.png"))), 285000000u);
  // Each case takes away one thing that streaming needs: a second thread, a format written row by
  // row, a limit that was not given, or enough memory. The third gives the default value itself,
  // so an explicit limit counts even when it changes nothing.
  const struct {
    std::vector<std::string> args;
  } held[] = {
      {{"--threads", "1", In("huge.png"), In("one.png")}},   // no stream on one thread
      {{"--threads", "4", In("huge.png"), In("out.webp")}},  // WebP is written whole
      {{"--threads", "4", "--max-pixels", "268435456", In("huge.png"), In("given.png")}},
      {{"--threads", "4", "--memory", "64M", In("huge.png"), In("small.png")}},
  };
  for (const auto& c : held) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, refused) << c.args.back();
  }
}

// With threads to spare the output is written while the input is read; the
// bytes are those of one thread, metadata behind a PNG's pixels included.
TEST_F(Command, WritingWhileReadingChangesNoByte) {
  // blossom.png with its text chunks moved behind the pixels.
  ImageFile sample = Decode(kSamples / "blossom.png");
  sample.metadata.text = {{"Title", "late"}};
  sample.metadata.comments.clear();
  std::vector<std::uint8_t> png;
  std::string error;
  ASSERT_TRUE(EncodePng(sample, {}, png, error)) << error;
  const auto chunks = testing::PngChunks(png);
  // Guards the test itself: without a text chunk in the file there would be nothing to move behind
  // the pixels, and the rest would pass without testing it.
  ASSERT_TRUE(std::any_of(chunks.begin(), chunks.end(),
                          [](const auto& c) { return c.type == "tEXt" || c.type == "iTXt"; }));
  // When these chunks come last, a writer that started on the first rows has begun its file before
  // it could know of them.
  Write(In("late.png"), testing::PngWithChunksLast(png, {"tEXt", "iTXt"}));

  ASSERT_EQ(Run({kSamples / "blossom.png", In("photo.jpg")}).status, 0);
  for (const std::string& input : {In("late.png"), In("photo.jpg")}) {
    for (const char* ext : {".png", ".jpg"}) {
      SCOPED_TRACE(input + " -> " + ext);
      const std::string one = In(std::string("one") + ext), many = In(std::string("many") + ext);
      ASSERT_EQ(
          Run({"--bright", "FFE0A0", "--dark", "201040", "--threads", "1", input, one}).status, 0);
      ASSERT_EQ(
          Run({"--bright", "FFE0A0", "--dark", "201040", "--threads", "7", input, many}).status, 0);
      EXPECT_EQ(Bytes(many), Bytes(one));
      // Equal files could both have lost the late text, so in the one case where it should survive
      // its presence is checked too.
      if (input == In("late.png") && std::string(ext) == ".png") {
        EXPECT_EQ(Decode(many).metadata.text, sample.metadata.text);
      }
    }
  }
}

}  // namespace
}  // namespace monocolor

namespace monocolor {
namespace {

// Two names where three were meant, as a shell pattern matching two photos
// gives: on a terminal the second is replaced only when the user says so.
TEST_F(Command, TwoNamesOnATerminalAskBeforeReplacingTheSecond) {
  // The bytes of a BMP, though the file is called b.png. Any run that writes it makes a PNG of it,
  // so a comparison with old tells whether it was replaced, even when b is its own input.
  const std::vector<std::uint8_t> old = Bytes(kSamples / "blossom.bmp");
  const std::string a = kSamples / "alpha.png", b = In("b.png");
  // Saying no ends with status 1, while -n, which asks for just that, ends with 0. An empty line
  // counts as no, and a file written onto itself is not asked about.
  const struct {
    std::vector<std::string> args;
    std::string typed;
    int status;
    bool asked, replaced;
  } cases[] = {
      {{a, b}, "n\n", 1, true, false},     {{a, b}, "\n", 1, true, false},
      {{a, b}, "yes\n", 0, true, true},    {{"-f", a, b}, "", 0, false, true},
      {{"-n", a, b}, "", 0, false, false}, {{b, b}, "", 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " / " + c.typed);
    Write(b, old);
    const Screen s = RunOnTerminal(kCommand, c.args, {}, c.typed);
    EXPECT_EQ(s.status, c.status) << s.text;
    EXPECT_EQ(s.text.find(b + " exists; replace it? [y/N] ") != std::string::npos, c.asked)
        << s.text;
    EXPECT_EQ(Bytes(b) != old, c.replaced);
  }
  // Not on a terminal nothing is asked: scripts keep the cp convention.
  Write(b, old);
  // Standard input is /dev/null and so no terminal; the same two names now replace the file
  // without a question.
  EXPECT_EQ(Run({a, b}, "", "</dev/null").status, 0);
  EXPECT_NE(Bytes(b), old);
}

// A picture made from names: -o DIR, --suffix and --in-place, the extension
// following --format, and names checked for clashes after that.
TEST_F(Command, BatchOutputsAreNamedAfterTheirInputs) {
  fs::create_directory(In("in"));
  for (const char* name : {"x.jpg", "y.png", "z.jpeg", "plain"})
    fs::copy_file(kSamples / "alpha.png", In("in/") + name);
  const struct {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, FileFormat>> written;
  } cases[] = {
      {{"-o", In("out"), "--format", "webp", In("in/x.jpg"), In("in/y.png"), In("in/plain")},
       {{"out/x.webp", FileFormat::Webp},
        {"out/y.webp", FileFormat::Webp},
        {"out/plain.webp", FileFormat::Webp}}},
      {{"-o", In("deep/er"), "--format", "jpg", In("in/z.jpeg")},
       {{"deep/er/z.jpeg", FileFormat::Jpeg}}},
      {{"--suffix", "-duo", In("in/y.png")}, {{"in/y-duo.png", FileFormat::Png}}},
      {{"--suffix", "-duo", "--format", "tif", "-o", In("out"), In("in/y.png")},
       {{"out/y-duo.tif", FileFormat::Tiff}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [name, format] : c.written) EXPECT_EQ(Decode(In(name)).format, format) << name;
  }
  EXPECT_FALSE(fs::exists(In("out/x.jpg")));
  // -v says that the folder was made.
  EXPECT_NE(Run({"-v", "-o", In("made"), In("in/y.png")}).err.find("monocolor: made " + In("made")),
            std::string::npos);

  // Clashes are found on the names as written, before any work.
  Result r = Run({"-o", In("clash"), "--format", "png", In("in/x.jpg"), In("out/x.webp")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("two inputs would both write " + In("clash/x.png")), std::string::npos)
      << r.err;
  r = Run({"-o", In("out"), "--format", "webp", In("in/x.jpg"), In("out/x.webp")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(In("out/x.webp") + " would be both read and written"), std::string::npos)
      << r.err;

  // In place: each file replaced by its recoloured self, in its own format
  // whatever its name says.
  const ImageFile before = Decode(In("in/x.jpg"));
  ASSERT_EQ(Run({"-i", In("in/x.jpg"), In("in/plain")}).status, 0);
  const ImageFile after = Decode(In("in/x.jpg"));
  EXPECT_EQ(after.format, FileFormat::Png);
  ExpectRecoloured(before.raster, after.raster, 0xFFFFFF, 0);
  EXPECT_EQ(Temporaries(In("in")), std::vector<fs::path>{});
}

// -r walks a tree and mirrors it: non-images are skipped and counted, a loop
// of links cannot trap it, its own output folder is not walked, and neither
// the order of the work nor the threads change a byte.
// Under a budget too small for any of them, each file of a batch is worked on
// alone, and comes out as it does with room for all.
TEST_F(Command, AMemoryBudgetAdmitsFilesAsTheyFit) {
  const std::vector<std::string> inputs = {kSamples / "blossom.png", kSamples / "alpha.png",
                                           kSamples / "blossom.bmp"};
  // A budget of 1 is less than any of the files needs. Each must still be let in when nothing else
  // is being worked on, or the batch would never finish.
  std::vector<std::string> tight = {"--memory", "1", "-o", In("tight")};
  std::vector<std::string> roomy = {"--memory", "8G", "-o", In("roomy")};
  tight.insert(tight.end(), inputs.begin(), inputs.end());
  roomy.insert(roomy.end(), inputs.begin(), inputs.end());
  for (const auto& args : {tight, roomy}) {
    // The timeout turns files that wait for room for ever into a failed status.
    const Result r = Run(args, "timeout 60 ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("monocolor: 3 done, 0 skipped, 0 failed;"), std::string::npos) << r.err;
  }
  for (const char* name : {"blossom.png", "alpha.png", "blossom.bmp"})
    EXPECT_EQ(Bytes(In(std::string("tight/") + name)), Bytes(In(std::string("roomy/") + name)));
  for (const char* wrong : {"0", "12X", "G", "-5"}) {
    const Result r = Run({"--memory", wrong, inputs[0], In("o.png")});
    EXPECT_EQ(r.status, 2) << wrong;
    EXPECT_NE(r.err.find("--memory: '" + std::string(wrong) + "' is not a size"), std::string::npos)
        << r.err;
  }
}

TEST_F(Command, RecursionMirrorsATree) {
  for (const char* d : {"in/sub/deeper", "in/empty"}) fs::create_directories(In(d));
  fs::copy_file(kSamples / "alpha.png", In("in/a.png"));
  fs::copy_file(kSamples / "blossom.png", In("in/sub/b.png"));
  fs::copy_file(kSamples / "blossom.bmp", In("in/sub/deeper/c.bmp"));
  Write(In("in/notes.txt"), {'h', 'i', '\n'});
  // Both links lead back into the tree: from in/sub, ".." is in itself, and "." below is the
  // directory that holds the link. A walk that followed them without keeping track would not end.
  fs::create_directory_symlink("..", In("in/sub/up"));
  fs::create_directory_symlink(".", In("in/sub/deeper/here"));
  const std::vector<std::string> written = {"a.png", "sub/b.png", "sub/deeper/c.bmp"};

  Result r = Run({"-r", "--threads", "1", "-o", In("one"), In("in")}, "timeout 60 ");
  EXPECT_EQ(r.status, 0) << r.err;
  // The file skipped is notes.txt. It does not count as a failure, so the status is still 0.
  EXPECT_NE(r.err.find("monocolor: 3 done, 1 skipped, 0 failed; "), std::string::npos) << r.err;
  // The slash at the end of the name may not change where outputs go: they must again lie directly
  // under the -o folder, as the comparison below expects.
  r = Run({"-r", "--threads", "8", "-o", In("many"), In("in/")}, "timeout 60 ");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& name : written) {
    SCOPED_TRACE(name);
    ExpectRecoloured(Decode(In("in/" + name)).raster, Decode(In("one/" + name)).raster, 0xFFFFFF,
                     0);
    EXPECT_EQ(Bytes(In("one/" + name)), Bytes(In("many/" + name)));
  }
  EXPECT_FALSE(fs::exists(In("one/notes.txt")));

  // The output folder inside the tree holds outputs, not inputs: a second
  // run does the same three files again.
  for (int run = 0; run < 2; ++run) {
    // The first run creates in/duo within the tree, and the second finds it full of pictures. The
    // count must be 3 both times.
    r = Run({"-r", "-o", In("in/duo"), In("in")}, "timeout 60 ");
    EXPECT_NE(r.err.find("monocolor: 3 done, 1 skipped"), std::string::npos) << r.err;
  }
  // This folder would appear if a run had taken its earlier outputs as inputs.
  EXPECT_FALSE(fs::exists(In("in/duo/duo")));
  // A directory named without -r is an error naming it, not the output.
  r = Run({"-o", In("out"), In("in/")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(In("in/") + ": is a directory", 0), 0u) << r.err;
}

TEST_F(Command, SmallThingsUsersMeet) {
  // A reader that goes away ends the command without a word.
  Result r = Run({kSamples / "blossom.png", "-"}, "", "| head -c 100 >/dev/null");
  // head closes the pipe after 100 bytes, so the command's writing fails partway. The status is
  // that of head, which leaves the silence on standard error as the thing to check.
  EXPECT_EQ(r.err, "");
  r = Run({"-", In("out.png")}, "", "</dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "standard input: empty file\n");
}

// An endless PNG on standard input is refused at the bound with memory for it
// once: 427 MB at this --max-pixels, where a buffer that doubled by copying
// would need 268 + 537 MB at once.
TEST_F(Command, StandardInputIsHeldOnce) {
#ifdef MONOCOLOR_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  // The input is the PNG signature and then zeros without end. The two bounds in this file's
  // messages both fit 67108864 bytes plus 9 for each pixel allowed: 67108873 for one pixel, and
  // 67108864 + 360000000 = 427108864 here. The limit of 560000 kB has room for that once, but not
  // for a second copy beside it.
  const Result r =
      Run({"--threads", "1", "--max-pixels", "40000000", "-", In("s.png")},
          "ulimit -v 560000; (printf '\\211PNG\\r\\n\\032\\n'; cat /dev/zero) | timeout 60 ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "standard input: more than 427108864 bytes: no image within --max-pixels is that "
            "large\n");
#endif
}

}  // namespace
}  // namespace monocolor

namespace monocolor {
namespace {

// Every file under dir with its bytes: what a run must leave as it was.
std::map<std::string, std::vector<std::uint8_t>> Snapshot(const fs::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[e.path().string()] = e.is_regular_file() ? Bytes(e.path()) : std::vector<std::uint8_t>{};
  return files;
}

// An output that is one of its inputs, by name or through a link, is a usage
// error before any work: only --in-place replaces inputs.
TEST_F(Command, AnOutputThatIsItsInputIsRefused) {
  fs::create_directories(In("photos"));
  fs::create_directories(In("links"));
  for (const char* name : {"a.png", "b.png", "c.png"})
    fs::copy_file(kSamples / "alpha.png", In(std::string("photos/") + name));
  fs::create_symlink("../photos/a.png", In("links/a.png"));
  fs::create_symlink("b.png", In("photos/b-duo.png"));
  const std::string inPhotos = "cd " + Quote(In("photos")) + " && ";
  const struct {
    std::vector<std::string> args;
    std::string before, says;
  } cases[] = {
      {{"-o", ".", "a.png", "b.png", "c.png"},
       inPhotos,
       "./a.png is the same file as its input a.png; only --in-place replaces inputs"},
      {{"-o", In("photos"), In("photos/c.png")}, "", In("photos/c.png") + " is the same file as"},
      {{"-o", In("photos"), In("links/a.png")}, "", In("photos/a.png") + " is the same file as"},
      {{"--suffix", "-duo", In("photos/b.png")}, "", In("photos/b-duo.png") + " is the same file"},
  };
  const auto before = Snapshot(In("photos"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const Result r = Run(c.args, c.before);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(Snapshot(In("photos")), before);
  // Over itself with -i, as asked.
  EXPECT_EQ(Run({"-i", In("links/a.png")}).status, 0);
  EXPECT_NE(Bytes(In("photos/a.png")), Bytes(kSamples / "alpha.png"));
}

// In place, a file named twice (by a link, by a folder and by its name) is
// recoloured once, not again over its own output: a BMP holds no mark that
// would tell the second job.
TEST_F(Command, InPlaceRecoloursAFileNamedTwiceOnce) {
  fs::create_directories(In("photos"));
  fs::copy_file(kSamples / "blossom.bmp", In("photos/a.bmp"));
  fs::create_symlink("photos/a.bmp", In("link.bmp"));
  const std::vector<std::string> colours = {"--bright", "#ffe0a0", "--dark", "#201040"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), colours.begin(), colours.end());
    return args;
  };
  ASSERT_EQ(Run(with({kSamples / "blossom.bmp", In("once.bmp")})).status, 0);
  for (const auto& names : {std::vector<std::string>{In("photos/a.bmp"), In("link.bmp")},
                            std::vector<std::string>{"-r", In("photos"), In("photos/a.bmp")}}) {
    SCOPED_TRACE(names.front());
    fs::copy_file(kSamples / "blossom.bmp", In("photos/a.bmp"),
                  fs::copy_options::overwrite_existing);
    std::vector<std::string> args = with({"-i", "-v", "--threads", "1"});
    args.insert(args.end(), names.begin(), names.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("recoloured once"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 done, 1 skipped"), std::string::npos) << r.err;
    EXPECT_EQ(Bytes(In("photos/a.bmp")), Bytes(In("once.bmp")));
  }
}

// Among a folder's files (photos/*), those that are no pictures by their
// first bytes are skipped and counted, named with -v; a missing one fails
// alone, and one named as a picture that is none fails as it did.
TEST_F(Command, ABatchSkipsFilesThatAreNoPictures) {
  fs::create_directories(In("photos"));
  fs::copy_file(kSamples / "alpha.png", In("photos/a.png"));
  Write(In("photos/notes.txt"), {'h', 'i', '\n'});
  Write(In("photos/IMG_0001.AAE"), {'<', '?', 'x', 'm', 'l', '>'});
  Write(In("photos/clip.MOV"), std::vector<std::uint8_t>(4096, 0x6d));
  Write(In("photos/empty"), {});
  const std::vector<std::string> all = {In("photos/a.png"), In("photos/notes.txt"),
                                        In("photos/IMG_0001.AAE"), In("photos/clip.MOV"),
                                        In("photos/empty")};
  std::vector<std::string> args = {"-v", "-o", In("duo")};
  args.insert(args.end(), all.begin(), all.end());
  Result r = Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& skipped : std::vector<std::string>(all.begin() + 1, all.end()))
    EXPECT_NE(r.err.find(skipped + ": not an image, skipped\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("monocolor: 1 done, 4 skipped, 0 failed;"), std::string::npos) << r.err;
  EXPECT_EQ(Listing(), (std::vector<std::string>{"duo", "photos"}));
  EXPECT_EQ(fs::directory_iterator(In("duo"))->path().filename(), "a.png");

  // Missing inputs fail alone, whatever their extension; the rest are done.
  fs::remove_all(In("duo"));
  r = Run({"--threads", "1", "-o", In("duo"), In("photos/gone.txt"), In("photos/a.png"),
           In("photos/notes.txt"), In("photos/gone.jpg")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(WithoutSummary(r.err), In("photos/gone.txt") + ": No such file or directory\n" +
                                       In("photos/gone.jpg") + ": No such file or directory\n");
  EXPECT_NE(r.err.find("monocolor: 1 done, 1 skipped, 2 failed;"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(In("duo/a.png")));
  // Nothing but files that are no pictures: said, as -r says it.
  r = Run({"-o", In("duo"), In("photos/notes.txt"), In("photos/clip.MOV")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "monocolor: no images found (2 files skipped)\n");
}

// A folder given without -r fails alone with a hint; -v names a walked
// folder's files as the user named the folder, without a "./" between.
TEST_F(Command, FoldersWithoutRAndPathsAsTyped) {
  fs::create_directories(In("photos/sub"));
  fs::copy_file(kSamples / "alpha.png", In("photos/Beach day (1).png"));
  fs::copy_file(kSamples / "alpha.png", In("photos/sub/b.png"));
  Result r = Run({"--threads", "1", "-o", In("duo"), In("photos"), In("photos/sub/b.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WithoutSummary(r.err),
            In("photos") + ": is a directory; add -r to recolour the pictures in it\n");
  EXPECT_NE(r.err.find("monocolor: 1 done, 0 skipped, 1 failed;"), std::string::npos) << r.err;
  r = Run({In("photos"), In("out.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, In("photos") +
                       ": is a directory; to recolour the pictures in it, give -r with -o DIR, "
                       "--suffix or --in-place\n");
  EXPECT_FALSE(fs::exists(In("out.png")));

  r = Run({"--threads", "1", "-v", "-r", "-o", In("fit"), In("photos")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.err.find(In("photos/Beach day (1).png") + " -> " + In("fit/Beach day (1).png") + ": "),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(In("photos/sub/b.png") + " -> " + In("fit/sub/b.png") + ": "),
            std::string::npos)
      << r.err;
}

// A --suffix run again over the same files (the folder's every file, its
// outputs among them) skips those outputs, as it does in a walked tree.
TEST_F(Command, ASuffixRunAgainSkipsItsOutputs) {
  fs::create_directories(In("photos/sub"));
  fs::copy_file(kSamples / "alpha.png", In("photos/p0.png"));
  fs::copy_file(kSamples / "blossom.bmp", In("photos/sub/p1.bmp"));
  ASSERT_EQ(Run({"--suffix", "-duo", In("photos/p0.png")}).status, 0);
  const auto written = Bytes(In("photos/p0-duo.png"));
  Result r = Run({"-v", "--suffix", "-duo", In("photos/p0-duo.png"), In("photos/p0.png")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(In("photos/p0-duo.png") + ": its name ends in -duo already, skipped\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("monocolor: 1 done, 1 skipped, 0 failed;"), std::string::npos) << r.err;
  EXPECT_EQ(Bytes(In("photos/p0-duo.png")), written);
  r = Run({"-n", "--suffix", "-duo", In("photos/p0-duo.png"), In("photos/p0.png")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("monocolor: 0 done, 2 skipped, 0 failed;"), std::string::npos) << r.err;
  // Only outputs: nothing to do.
  r = Run({"--suffix", "-duo", In("photos/p0-duo.png")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("monocolor: 0 done, 1 skipped, 0 failed"), std::string::npos) << r.err;
  // A tree walked twice.
  for (int run = 0; run < 2; ++run) {
    r = Run({"-r", "--suffix", "-duo", In("photos")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(run == 0 ? "2 done, 1 skipped" : "2 done, 2 skipped"), std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(fs::exists(In("photos/sub/p1-duo.bmp")));
  EXPECT_FALSE(fs::exists(In("photos/p0-duo-duo.png")));
}

// Files and folders swapped for links while a batch runs: a link that was
// not there when the batch was planned is never followed, so nothing outside
// the tree changes.
TEST_F(Command, LinksThatAppearDuringARunAreNotFollowed) {
  fs::create_directories(In("outside/pics"));
  fs::create_directories(In("in/sub"));
  fs::create_directories(In("held"));
  Write(In("outside/notes.txt"), {'k', 'e', 'e', 'p', '\n'});
  const std::vector<std::uint8_t> picture = Bytes(kSamples / "alpha.png");
  constexpr int kFiles = 16;
  auto numbered = [](const char* stem, int i) {
    return std::string(stem) + std::to_string(10 + i) + ".png";
  };
  for (int i = 0; i < kFiles; ++i) {
    Write(In("outside/pics/" + numbered("s", i)), picture);
    Write(In("in/" + numbered("t", i)), picture);
    Write(In("in/sub/" + numbered("s", i)), picture);
  }
  const auto outside = Snapshot(In("outside"));

  // A name swapped between what it is and a link, the real one held aside.
  struct Swap {
    std::string path, target, held;
  };
  auto toLink = [](const Swap& s) {
    if (::rename(s.path.c_str(), s.held.c_str()) == 0 || errno == ENOENT)
      ::symlink(s.target.c_str(), s.path.c_str());
  };
  auto back = [](const Swap& s) {
    struct stat l;
    if (::lstat(s.path.c_str(), &l) == 0 && S_ISLNK(l.st_mode)) ::unlink(s.path.c_str());
    ::rename(s.held.c_str(), s.path.c_str());
  };
  // Runs the command while the swaps go on, from once start() holds.
  auto race = [&](const std::vector<std::string>& args, const std::vector<Swap>& swaps,
                  const std::function<bool()>& start) {
    std::atomic<bool> finished{false};
    std::thread swapper([&] {
      for (long i = 0; i < 2000000 && !finished; ++i) {
        if (!start()) continue;
        for (const Swap& s : swaps) toLink(s);
        for (const Swap& s : swaps) back(s);
      }
    });
    const Result r = Run(args, "timeout 120 ");
    finished = true;
    swapper.join();
    for (const Swap& s : swaps) back(s);
    EXPECT_NE(r.status, 2) << r.err;
  };

  std::vector<Swap> inputs = {{In("in/sub"), In("outside/pics"), In("held/sub")}};
  for (int i = 0; i < kFiles; ++i)
    inputs.push_back(
        {In("in/" + numbered("t", i)), In("outside/notes.txt"), In("held/" + numbered("t", i))});
  for (int run = 0; run < 3; ++run) {
    race({"-q", "-r", "-i", "--threads", "4", In("in")}, inputs, [] { return true; });
    ASSERT_EQ(Snapshot(In("outside")), outside) << "-i, run " << run;
  }
  // The files named, not walked.
  std::vector<std::string> named = {"-q", "-i", "--threads", "4"};
  for (int i = 0; i < kFiles; ++i) named.push_back(In("in/" + numbered("t", i)));
  for (int run = 0; run < 2; ++run) {
    race(named, inputs, [] { return true; });
    ASSERT_EQ(Snapshot(In("outside")), outside) << "-i of names, run " << run;
  }

  // Outputs: -o's folder and names, once the run has made the folder.
  std::vector<Swap> outputs = {{In("out/sub"), In("outside/pics"), In("held/out-sub")}};
  for (int i = 0; i < kFiles; ++i)
    outputs.push_back({In("out/" + numbered("t", i)), In("outside/notes.txt"),
                       In("held/out-" + numbered("t", i))});
  for (int run = 0; run < 3; ++run) {
    fs::remove_all(In("out"));
    race({"-q", "-r", "--threads", "4", "-o", In("out"), In("in")}, outputs,
         [&] { return fs::exists(In("out")); });
    ASSERT_EQ(Snapshot(In("outside")), outside) << "-o, run " << run;
  }
  EXPECT_EQ(Temporaries(In("outside/pics")), std::vector<fs::path>{});
}

}  // namespace
}  // namespace monocolor

namespace monocolor {
namespace {

// A tree of more folders than the process may hold open is walked and
// written whole: a job opens its folders when it runs, the walk one a level.
TEST_F(Command, AWalkHoldsNoDescriptorForEachFolder) {
  ImageFile small;
  small.raster = {3, 2, PixelLayout::RGB, std::vector<std::uint8_t>(18, 90)};
  std::vector<std::uint8_t> png;
  std::string error;
  ASSERT_TRUE(EncodeImageFile(small, FileFormat::Png, {}, png, error)) << error;
  constexpr int kFolders = 120;
  for (int i = 0; i < kFolders; ++i) {
    fs::create_directories(In("in/f" + std::to_string(i) + "/deeper"));
    Write(In("in/f" + std::to_string(i) + "/deeper/x.png"), png);
  }
  const Result r = Run({"--threads", "2", "-r", "-o", In("out"), In("in")}, "ulimit -n 40; ");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("monocolor: " + std::to_string(kFolders) + " done, 0 skipped, 0 failed"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(In("out/f" + std::to_string(kFolders - 1) + "/deeper/x.png")));
}

}  // namespace
}  // namespace monocolor
