// 16-bit pictures through the command: kept in PNG output, recoloured by the
// 16-bit form of the filter, made 8-bit (and said so) where the output holds
// no more. Files are made and read back with libspng itself, so that the
// codec's own two halves cannot agree on a fault.
#include <gtest/gtest.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_16.h>
#include <spng.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "command.h"
#include "tone_maps.h"

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

// The option strings in the cases below spell these same colours, #201040 for kInk and #b03060 for
// kRose, so a change to one must be made to the other or the expected maps no longer match the
// commands.
constexpr Rgb kInk = {0x20, 0x10, 0x40}, kRose = {0xB0, 0x30, 0x60}, kWhite = {255, 255, 255};

// Whatever is not one of the first three counts as four channels. MakePng16 sizes its samples by
// this, so a palette type passed here would get a buffer of the wrong length.
int Channels(int colourType) {
  return colourType == SPNG_COLOR_TYPE_GRAYSCALE         ? 1
         : colourType == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
         : colourType == SPNG_COLOR_TYPE_TRUECOLOR       ? 3
                                                         : 4;
}

// A 16-bit PNG of random samples, made by libspng.
Bytes MakePng16(int colourType, std::uint32_t width, std::uint32_t height, bool interlaced,
                unsigned seed) {
  // A fixed seed gives the same samples on every run, so a failure can be repeated.
  std::mt19937 random(seed);
  Bytes big;
  // Widened before multiplying: 400 x 2000 truecolour makes 2,400,000 samples, twice that in
  // bytes.
  const std::size_t samples = std::size_t{width} * height * Channels(colourType);
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::uint16_t>(random());
    // These samples are not handed back to the caller. The tests take their expected pixels from
    // the finished file through ReadPng16, never from the values generated here.
    big.push_back(static_cast<std::uint8_t>(v >> 8));
    big.push_back(static_cast<std::uint8_t>(v));
  }
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Must be set before encoding: it makes libspng keep the file in a buffer of its own, which
  // spng_get_png_buffer fetches below.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  // In the header's order: width, height, bit depth, colour type, compression, filter and
  // interlace method, where 1 means Adam7.
  spng_ihdr ihdr = {width,
                    height,
                    16,
                    static_cast<std::uint8_t>(colourType),
                    0,
                    0,
                    static_cast<std::uint8_t>(interlaced ? 1 : 0)};
  spng_set_ihdr(ctx, &ihdr);
  // Finalizing writes the closing chunk. Without it the buffer is not a complete PNG and cannot be
  // fetched. The length given must match the header's image size exactly.
  EXPECT_EQ(spng_encode_image(ctx, big.data(), big.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t length;
  int error;
  // Fetching the buffer passes its ownership to the caller: freeing the context no longer releases
  // it, hence the copy into a vector and the std::free().
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
  Bytes out(buffer, buffer + length);
  std::free(buffer);
  spng_ctx_free(ctx);
  return out;
}

// A PNG as libspng reads it: its header and its pixels as RGBA, 16 bits a
// channel, in the machine's byte order.
struct Png16 {
  spng_ihdr ihdr = {};
  Samples rgba;
};

// Brings each colour type to one layout, so that callers compare grey, RGB and RGBA files alike:
// grey is repeated in the three colours, and alpha is 65535 where the file has none.
Png16 ReadPng16(const Bytes& file) {
  Png16 png;
  spng_ctx* ctx = spng_ctx_new(0);
  // libspng reads from the caller's bytes and does not copy them, so the file must outlive the
  // context, which is freed before returning.
  spng_set_png_buffer(ctx, file.data(), file.size());
  EXPECT_EQ(spng_get_ihdr(ctx, &png.ihdr), 0);
  std::size_t size = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &size), 0);
  // The size is in bytes and a sample takes two: 400 x 600 pixels give 1,920,000 bytes, 960,000
  // samples.
  png.rgba.resize(size / 2);
  EXPECT_EQ(spng_decode_image(ctx, png.rgba.data(), size, SPNG_FMT_RGBA16, 0), 0);
  spng_ctx_free(ctx);
  return png;
}

// What the command must write: the input's samples through the 16-bit
// filter, as RGBA.
Samples Recoloured(const Png16& in, const ToneMap& map) {
  // Works on a copy, as the filter writes in place. The expectation comes from the library's own
  // filter, so these tests hold the command's path to and from it, not the filter's arithmetic.
  // The row stride is counted in samples, not bytes: 1600 for a width of 400.
  Samples expected = in.rgba;
  const auto width = static_cast<std::int32_t>(in.ihdr.width);
  EXPECT_TRUE(ToneMapImage16({expected.data(), width, static_cast<std::int32_t>(in.ihdr.height),
                              4 * std::ptrdiff_t{width}, PixelLayout::RGBA},
                             map));
  return expected;
}

using testing::Map;

class SixteenBits : public testing::Command {};

// One seeded picture per case goes through the command on one thread and on four. The two files
// must be the same byte for byte, and their pixels those the filter gives directly.
TEST_F(SixteenBits, PngKeepsThemInEveryColourTypeOnAnyThreadsAndWithTheToneControls) {
  const struct {
    const char* name;
    int colourType;
    std::uint32_t height;
    bool interlaced;
    std::vector<std::string> args;
    // Must describe the same map as args. With no args the command is expected to map white to
    // white and black to black.
    ToneMap map;
    // Grey input stays grey only under a grey map. A coloured one needs three colour channels, so
    // grey with alpha comes out as truecolour with alpha.
    int outColourType;
  } cases[] = {
      {"rgb",
       SPNG_COLOR_TYPE_TRUECOLOR,
       2000,
       false,
       {"--dark", "#201040"},
       TwoToneMap(kWhite, kInk),
       SPNG_COLOR_TYPE_TRUECOLOR},
      {"rgba",
       SPNG_COLOR_TYPE_TRUECOLOR_ALPHA,
       600,
       false,
       {"--dark", "#201040"},
       TwoToneMap(kWhite, kInk),
       SPNG_COLOR_TYPE_TRUECOLOR_ALPHA},
      {"grey, a grey map",
       SPNG_COLOR_TYPE_GRAYSCALE,
       600,
       false,
       {},
       TwoToneMap(kWhite, {0, 0, 0}),
       SPNG_COLOR_TYPE_GRAYSCALE},
      {"grey and alpha",
       SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
       600,
       false,
       {"--dark", "#201040"},
       TwoToneMap(kWhite, kInk),
       SPNG_COLOR_TYPE_TRUECOLOR_ALPHA},
      {"interlaced",
       SPNG_COLOR_TYPE_TRUECOLOR,
       600,
       true,
       {"--dark", "#201040"},
       TwoToneMap(kWhite, kInk),
       SPNG_COLOR_TYPE_TRUECOLOR},
      {"mid colour at 60%",
       SPNG_COLOR_TYPE_TRUECOLOR,
       600,
       false,
       {"--dark", "#201040", "--mid", "#b03060", "--strength", "60"},
       Map({{0, kInk}, {128, kRose}, {255, kWhite}}, StrengthOfPercent(60)),
       SPNG_COLOR_TYPE_TRUECOLOR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 2000 rows stream through a ring of 1338 on 4 threads.
    Put("in.png", MakePng16(c.colourType, 400, c.height, c.interlaced, 7));
    const Png16 in = ReadPng16(Get("in.png"));
    Bytes first;
    // The file written on one thread is kept in first and the one from four threads is held to it,
    // so decoding first afterwards covers both.
    for (const char* threads : {"1", "4"}) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(),
                  {"--colour-space", "image", "--threads", threads, In("in.png"), In("out.png")});
      ASSERT_EQ(Run(args).status, 0);
      const Bytes written = Get("out.png");
      if (first.empty()) first = written;
      EXPECT_EQ(written, first) << "on " << threads << " threads";
    }
    const Png16 out = ReadPng16(first);
    EXPECT_EQ(out.ihdr.bit_depth, 16);
    EXPECT_EQ(out.ihdr.color_type, c.outColourType);
    EXPECT_EQ(out.rgba, Recoloured(in, c.map));
  }
}

TEST_F(SixteenBits, EightBitOutputsNarrowThemAndSaySoUnlessAskedTo) {
  Put("in.png", MakePng16(SPNG_COLOR_TYPE_TRUECOLOR, 31, 20, false, 3));
  const testing::Result jpeg = Run({In("in.png"), In("out.jpg")});
  EXPECT_EQ(jpeg.status, 0);
  // No depth was asked for here, so the loss is reported, yet the run still succeeds. With --depth
  // 8 below the narrowing was requested, and nothing may be written to the error stream.
  EXPECT_NE(jpeg.err.find("warning: 16-bit channels written as 8-bit"), std::string::npos)
      << jpeg.err;
  const testing::Result png = Run({"--depth", "8", In("in.png"), In("out.png")});
  EXPECT_EQ(png.status, 0);
  EXPECT_EQ(png.err, "");
  // Made 8-bit by the high bytes first, then recoloured by the 8-bit filter.
  const Png16 in = ReadPng16(Get("in.png")), out = ReadPng16(Get("out.png"));
  EXPECT_EQ(out.ihdr.bit_depth, 8);
  // Steps a pixel at a time through RGBA and leaves alpha out, as the truecolour input has none.
  for (std::size_t i = 0; i < in.rgba.size(); i += 4) {
    // The default map from white to black, worked out by hand. Narrowing has to come before the
    // luminance: filtering at 16 bits and narrowing the result could round differently.
    const COLORREF c = BlendColor(
        0xFFFFFF, 0,
        PixelLuminance(Narrow(in.rgba[i]), Narrow(in.rgba[i + 1]), Narrow(in.rgba[i + 2])));
    // The 8-bit output was read back at 16 bits, where 0xAB becomes 0xABAB, so the expected colour
    // is widened too. ASSERT stops at the first wrong pixel instead of reporting up to 620.
    ASSERT_EQ(out.rgba[i], Widen(RedOf(c))) << i;
    ASSERT_EQ(out.rgba[i + 1], Widen(GreenOf(c))) << i;
    ASSERT_EQ(out.rgba[i + 2], Widen(BlueOf(c))) << i;
  }
}

TEST_F(SixteenBits, DepthSixteenWidensEightBitInputAndNeedsAnOutputThatHoldsIt) {
  // An 8-bit photograph-like ramp, written by the command's own encoder.
  ImageFile eight;
  eight.raster.width = 64, eight.raster.height = 3;
  // Comes after the width and height, which decide how many bytes the raster needs.
  AllocateRows(eight.raster);
  // The cast wraps the ramp: byte 19 is 247, byte 20 is 260 - 256 = 4. As 13 is odd, any 256 bytes
  // in a row hold every value once.
  for (std::size_t i = 0; i < eight.raster.pixels.size(); ++i)
    eight.raster.pixels[i] = static_cast<std::uint8_t>(i * 13);
  std::string error;
  Bytes png;
  ASSERT_TRUE(EncodeImageFile(eight, FileFormat::Png, {}, png, error)) << error;
  Put("in.png", png);
  ASSERT_EQ(Run({"--depth", "16", "--dark", "#201040", "--colour-space", "image", In("in.png"),
                 In("out.png")})
                .status,
            0);
  // Reads the 8-bit file already widened, so the comparison below demands that the command widens
  // first and then applies the 16-bit filter, keeping the finer results.
  Png16 in = ReadPng16(png);
  const Png16 out = ReadPng16(Get("out.png"));
  EXPECT_EQ(out.ihdr.bit_depth, 16);
  // libspng widens 8-bit samples as v * 257 too.
  EXPECT_EQ(out.rgba, Recoloured(in, TwoToneMap(kWhite, kInk)));

  const testing::Result refused = Run({"--depth", "16", In("in.png"), In("out.jpg")});
  // Status 1 is for a valid depth that this output cannot hold. The depth of 12 below is no valid
  // value at all and ends with 2.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("JPEG files hold 8 bits a channel: --depth 16 needs PNG or TIFF"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(Run({"--depth", "12", In("in.png"), In("out.png")}).status, 2);
}

// --dither at --depth 16 takes the map's exact colours to 16 bits as the
// 16-bit filter does, and marks the file so; into 8-bit output it is the
// 8-bit filter's dither of the high bytes.
TEST_F(SixteenBits, DitherReachesSixteenBitOutputAndTheMark) {
  Put("in.png", MakePng16(SPNG_COLOR_TYPE_TRUECOLOR, 70, 40, false, 9));
  const std::vector<std::string> map = {"--dark", "#201040"};
  // Takes args by value because it adds to them: the map in front, the two paths behind. It
  // returns a value, so it cannot use ASSERT and a failed run is only recorded.
  auto run = [&](std::vector<std::string> args, const char* out) {
    args.insert(args.begin(), map.begin(), map.end());
    args.push_back(In("in.png"));
    args.push_back(In(out));
    EXPECT_EQ(Run(args).status, 0) << out;
    return Get(out);
  };
  const Bytes dithered = run({"--depth", "16", "--dither"}, "d.png");
  const Bytes plain = run({"--depth", "16"}, "p.png");
  const Bytes eight = run({"--depth", "8", "--dither"}, "e.png");
  const Png16 in = ReadPng16(Get("in.png"));
  ToneMap tone = TwoToneMap(kWhite, kInk);
  EXPECT_EQ(ReadPng16(plain).rgba, Recoloured(in, tone));
  // Set only after the plain file was compared. From here on tone dithers, for the 8-bit
  // comparison further down as well.
  tone.dither = true;
  const Png16 out = ReadPng16(dithered);
  EXPECT_EQ(out.ihdr.bit_depth, 16);
  EXPECT_EQ(out.rgba, Recoloured(in, tone));
  // Guards the line above: if dithering were ignored by the command and by the filter alike, those
  // two would still agree.
  EXPECT_NE(out.rgba, ReadPng16(plain).rgba);

  // Pointers spare a copy of each file. Both outputs must carry a mark; only its dither flag tells
  // them apart.
  for (const auto& [file, marked] : {std::pair{&dithered, true}, std::pair{&plain, false}}) {
    ImageFile decoded;
    std::string error;
    ASSERT_TRUE(DecodeImageFile(*file, 1u << 20, decoded, error)) << error;
    const auto mark = XmpMark(decoded.metadata.xmp);
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(mark->dither, marked);
  }

  // Drops every fourth sample, the alpha, so that rows are packed RGB of 70 * 3 = 210 bytes, the
  // stride passed to the 8-bit filter.
  std::vector<std::uint8_t> narrow;
  for (std::size_t i = 0; i < in.rgba.size(); ++i)
    if (i % 4 != 3) narrow.push_back(static_cast<std::uint8_t>(Narrow(in.rgba[i])));
  ASSERT_TRUE(ToneMapImage({narrow.data(), 70, 40, 70 * 3, PixelLayout::RGB}, tone));
  const Png16 narrowed = ReadPng16(eight);
  EXPECT_EQ(narrowed.ihdr.bit_depth, 8);
  // i walks RGBA and j the packed RGB, so j moves on only for colours: i = 4, the red of the
  // second pixel, goes with j = 3.
  for (std::size_t i = 0, j = 0; i < narrowed.rgba.size(); ++i)
    if (i % 4 != 3) {
      ASSERT_EQ(narrowed.rgba[i], Widen(narrow[j++])) << i;
    }
}

TEST_F(SixteenBits, TurnedAndScaledPicturesKeepThem) {
  // 3 x 2, its EXIF saying half a turn: IFD0 of one entry, the orientation 3.
  ImageFile image;
  // 3 channels of 2 bytes each make 6 bytes a pixel, 36 in all, or 18 samples.
  image.raster = {3, 2, PixelLayout::RGB, std::vector<std::uint8_t>(3 * 2 * 6), 0, 16};
  auto* samples = reinterpret_cast<std::uint16_t*>(image.raster.pixels.data());
  // Samples run from 1 to 17001, each different and most with both bytes in use, so a lost or
  // swapped byte, or a channel out of place, shows up.
  for (int i = 0; i < 18; ++i) samples[i] = static_cast<std::uint16_t>(1000 * i + 1);
  // Little-endian TIFF: the header points to offset 8, where one entry holds tag 0x0112, type 3
  // (SHORT), count 1 and value 3, followed by a zero offset for no further directory.
  image.metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                         0,   1,   0,  0, 0, 3, 0, 0, 0, 0, 0,    0,    0};
  AutoOrient(image);
  ASSERT_EQ(image.raster.depth, 16);
  // Taken again, as turning the picture may have replaced the pixel buffer and left the old
  // pointer dangling.
  samples = reinterpret_cast<std::uint16_t*>(image.raster.pixels.data());
  // Half a turn reverses the pixels but not the channels within them: output pixel 0 is input
  // pixel 5, with the samples 15001, 16001 and 17001.
  for (int pixel = 0; pixel < 6; ++pixel)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(samples[3 * pixel + c], 1000 * (3 * (5 - pixel) + c) + 1) << pixel << ", " << c;

  Put("in.png", MakePng16(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 50, 30, false, 11));
  // The aspect ratio is kept, so 50 x 30 fitted into 25 x 25 is halved to 25 x 15.
  ASSERT_EQ(Run({"--fit", "25x25", In("in.png"), In("out.png")}).status, 0);
  const Png16 out = ReadPng16(Get("out.png"));
  EXPECT_EQ(out.ihdr.bit_depth, 16);
  EXPECT_EQ(out.ihdr.width, 25u);
  EXPECT_EQ(out.ihdr.height, 15u);
}

// A 16-bit TIFF of random samples, written by libtiff.
struct TiffKind {
  // An extra of 0 means that no EXTRASAMPLES tag is written; otherwise it is the kind of the one
  // alpha channel, already counted in samples.
  std::uint16_t photometric, samples, extra, planar;
};

// Returns void because ASSERT needs that. A failed assertion leaves only this function, and the
// calling test goes on.
void MakeTiff16(const std::string& path, const TiffKind& k, std::uint32_t width,
                std::uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, k.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, k.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Small strips make many of them: 1500 rows give 94, the last holding 12 rows.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  if (k.extra != 0) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &k.extra);
  // Stored in planes, each channel is written as an image of its own with rows of width samples;
  // otherwise one pass writes rows that hold all channels.
  const int planes = k.planar == PLANARCONFIG_SEPARATE ? k.samples : 1;
  Samples row(std::size_t{width} * (k.samples / planes));
  // Planes outside, rows inside: a compressed strip can only be written from its first row on, so
  // rows must not jump between planes.
  for (int plane = 0; plane < planes; ++plane)
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint16_t& v : row) v = static_cast<std::uint16_t>(random());
      // Premultiplied colour cannot exceed its alpha, so random samples are capped: 40000 under an
      // alpha of 30000 becomes 30000. Only interleaved RGBA reaches this with sense, as i steps by
      // four.
      if (k.extra == EXTRASAMPLE_ASSOCALPHA)  // colour at most its alpha
        for (std::size_t i = 0; i + 3 < row.size(); i += 4)
          for (int c = 0; c < 3; ++c) row[i + c] = std::min(row[i + c], row[i + 3]);
      ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, static_cast<std::uint16_t>(plane)), 1);
    }
  TIFFClose(tif);
}

// A TIFF as libtiff reads it: its samples a pixel, and its pixels as RGBA,
// 16 bits a channel, grey spread over the colours, MinIsWhite undone and
// associated alpha taken off the colours.
struct Tiff16 {
  std::uint16_t bits = 0, samples = 0;
  std::uint32_t width = 0, height = 0;
  Samples rgba;
};

// The pixels are meaningful only for 16-bit grey or RGB files. For an 8-bit file the tests look at
// bits alone. A file that does not open gives an empty result and a recorded failure.
Tiff16 ReadTiff16(const std::string& path) {
  Tiff16 t;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  if (tif == nullptr) return t;
  std::uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, count = 0, *extra = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &extra);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  // Worked out while the file is open, since extra points into memory that libtiff owns and
  // releases on TIFFClose.
  const bool associated = count > 0 && extra[0] == EXTRASAMPLE_ASSOCALPHA;
  const int colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
  const int planes = planar == PLANARCONFIG_SEPARATE ? t.samples : 1;
  Samples all(std::size_t{t.width} * t.height * t.samples);
  // Long enough for an interleaved row; a row of a single plane fills just the first width
  // samples.
  Samples row(std::size_t{t.width} * t.samples);
  for (int plane = 0; plane < planes; ++plane)
    for (std::uint32_t y = 0; y < t.height; ++y) {
      EXPECT_EQ(TIFFReadScanline(tif, row.data(), y, static_cast<std::uint16_t>(plane)), 1);
      // Interleaves either storage into all. For three planes at width 200, plane 2, row 1, column
      // 5 goes from row[5] to (200 + 5) * 3 + 2 = 617. Interleaved files have plane 0 only, and k
      // picks the channel.
      for (std::uint32_t x = 0; x < t.width; ++x)
        for (int k = 0; k < t.samples / planes; ++k)
          all[(std::size_t{y} * t.width + x) * t.samples + plane + k] =
              row[std::size_t{x} * (t.samples / planes) + k];
    }
  TIFFClose(tif);
  for (std::size_t p = 0; p < all.size(); p += t.samples) {
    std::uint32_t px[4] = {0, 0, 0, 65535};
    for (int c = 0; c < 3; ++c) px[c] = all[p + (colours == 3 ? c : 0)];
    if (photometric == PHOTOMETRIC_MINISWHITE)
      for (int c = 0; c < 3; ++c) px[c] = 65535 - px[c];
    // The first sample behind the colours is taken as alpha; without one the pixel stays opaque.
    if (t.samples > colours) px[3] = all[p + colours];
    // Divides by alpha, rounded to nearest: 10000 under 30000 gives 21845. Zero alpha would divide
    // by zero and yields black, and the cap holds colours above their alpha. The largest sum,
    // 65535 * 65535 + 32767, still fits 32 bits.
    if (associated)
      for (int c = 0; c < 3; ++c)
        px[c] =
            px[3] == 0 ? 0 : std::min<std::uint32_t>(65535, (px[c] * 65535 + px[3] / 2) / px[3]);
    t.rgba.insert(t.rgba.end(), px, px + 4);
  }
  return t;
}

TEST_F(SixteenBits, TiffKeepsThemInEveryKindOnAnyThreads) {
  const struct {
    const char* name;
    TiffKind kind;
    std::vector<std::string> args;
    ToneMap map;
    // Samples a pixel in the output: a coloured map turns one grey channel into three, a grey map
    // leaves it at one, and alpha is kept.
    std::uint16_t outSamples;
  } cases[] = {
      {"rgb",
       {PHOTOMETRIC_RGB, 3, 0, PLANARCONFIG_CONTIG},
       {"--dark", "#201040"},
       TwoToneMap(kWhite, kInk),
       3},
      {"rgb and alpha",
       {PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA, PLANARCONFIG_CONTIG},
       {"--dark", "#201040"},
       TwoToneMap(kWhite, kInk),
       4},
      {"rgb over associated alpha",
       {PHOTOMETRIC_RGB, 4, EXTRASAMPLE_ASSOCALPHA, PLANARCONFIG_CONTIG},
       {"--dark", "#201040"},
       TwoToneMap(kWhite, kInk),
       4},
      {"rgb in planes",
       {PHOTOMETRIC_RGB, 3, 0, PLANARCONFIG_SEPARATE},
       {"--dark", "#201040"},
       TwoToneMap(kWhite, kInk),
       3},
      {"grey, a grey map",
       {PHOTOMETRIC_MINISBLACK, 1, 0, PLANARCONFIG_CONTIG},
       {},
       TwoToneMap(kWhite, {0, 0, 0}),
       1},
      {"white is zero",
       {PHOTOMETRIC_MINISWHITE, 1, 0, PLANARCONFIG_CONTIG},
       {"--dark", "#201040"},
       TwoToneMap(kWhite, kInk),
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 1500 rows of 200: more than the strips in flight on 4 threads.
    MakeTiff16(In("in.tif"), c.kind, 200, 1500, 5);
    const Tiff16 in = ReadTiff16(In("in.tif"));
    Bytes first;
    for (const char* threads : {"1", "4"}) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(),
                  {"--colour-space", "image", "--threads", threads, In("in.tif"), In("out.tif")});
      ASSERT_EQ(Run(args).status, 0);
      const Bytes written = Get("out.tif");
      if (first.empty()) first = written;
      EXPECT_EQ(written, first) << "on " << threads << " threads";
    }
    const Tiff16 out = ReadTiff16(In("out.tif"));
    EXPECT_EQ(out.bits, 16);
    EXPECT_EQ(out.samples, c.outSamples);
    Samples expected = in.rgba;
    ASSERT_TRUE(ToneMapImage16({expected.data(), 200, 1500, 4 * 200, PixelLayout::RGBA}, c.map));
    EXPECT_EQ(out.rgba, expected);
  }
  // Deflated (libdeflate's strips behind our predictor), as libtiff reads them.
  for (const auto& c : {cases[0], cases[1], cases[4]}) {
    // The cases are picked by position, for outputs of three, four and one samples a pixel, and
    // the first serves again after this loop, so reordering the table changes what is covered.
    SCOPED_TRACE(std::string(c.name) + ", deflated");
    MakeTiff16(In("in.tif"), c.kind, 200, 300, 5);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--colour-space", "image", "--tiff-compression", "deflate",
                             In("in.tif"), In("d.tif")});
    ASSERT_EQ(Run(args).status, 0);
    // Read from the input just rewritten with 300 rows, not from the taller one of the loop
    // before.
    Samples expected = ReadTiff16(In("in.tif")).rgba;
    ASSERT_TRUE(ToneMapImage16({expected.data(), 200, 300, 4 * 200, PixelLayout::RGBA}, c.map));
    EXPECT_EQ(ReadTiff16(In("d.tif")).rgba, expected);
  }
  // Between the formats, and refused where the compression holds 8 bits.
  MakeTiff16(In("in.tif"), cases[0].kind, 30, 20, 9);
  ASSERT_EQ(Run({In("in.tif"), In("out.png")}).status, 0);
  EXPECT_EQ(ReadPng16(Get("out.png")).ihdr.bit_depth, 16);
  // Takes the PNG just written as its input, so 16 bits have to survive both conversions.
  ASSERT_EQ(Run({In("out.png"), In("back.tif")}).status, 0);
  EXPECT_EQ(ReadTiff16(In("back.tif")).bits, 16);
  const testing::Result jpegTiff =
      Run({"--depth", "16", "--tiff-compression", "jpeg", In("in.tif"), In("j.tif")});
  EXPECT_EQ(jpegTiff.status, 1);
  EXPECT_NE(jpegTiff.err.find("TIFF's JPEG compression holds 8 bits a channel"), std::string::npos)
      << jpegTiff.err;
  // The same compression without --depth 16 is accepted, and the samples are narrowed to 8 bits
  // instead.
  ASSERT_EQ(Run({"--tiff-compression", "jpeg", In("in.tif"), In("j.tif")}).status, 0);
  EXPECT_EQ(ReadTiff16(In("j.tif")).bits, 8);
}

// The bits a sample of each page of a TIFF.
std::vector<int> PageBits(const std::string& path) {
  std::vector<int> bits;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  if (tif == nullptr) return bits;
  // Opening the file already loads its first page, so that one is read before moving on.
  // TIFFReadDirectory returns 0 once no page is left, which ends the loop.
  do {
    std::uint16_t b = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &b);
    bits.push_back(b);
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return bits;
}

TEST_F(SixteenBits, EachPageOfATiffKeepsItsOwnDepth) {
  // A 16-bit RGB page, then an 8-bit grey one.
  TIFF* tif = TIFFOpen(In("pages.tif").c_str(), "w");
  ASSERT_NE(tif, nullptr);
  for (int bits : {16, 8}) {
    const std::uint32_t width = 20, height = 10;
    const std::uint16_t samples = bits == 16 ? 3 : 1;
    // Every page needs all its tags again, as TIFFWriteDirectory leaves an empty directory for the
    // next one.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bits == 16 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // In bytes, for either depth: 20 * 3 * 2 = 120 for the 16-bit RGB page, 20 for the grey one.
    std::vector<std::uint8_t> row(std::size_t{width} * samples * (bits / 8));
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 7 + y);
      ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
  // Without --depth each page keeps its own depth; with it, as in the two runs below, one depth
  // applies to both pages, widening the grey or narrowing the RGB.
  ASSERT_EQ(Run({"--dark", "#201040", In("pages.tif"), In("out.tif")}).status, 0);
  EXPECT_EQ(PageBits(In("out.tif")), (std::vector<int>{16, 8}));
  ASSERT_EQ(Run({"--depth", "16", "--dark", "#201040", In("pages.tif"), In("out.tif")}).status, 0);
  EXPECT_EQ(PageBits(In("out.tif")), (std::vector<int>{16, 16}));
  ASSERT_EQ(Run({"--depth", "8", "--dark", "#201040", In("pages.tif"), In("out.tif")}).status, 0);
  EXPECT_EQ(PageBits(In("out.tif")), (std::vector<int>{8, 8}));
}

}  // namespace
}  // namespace monocolor
