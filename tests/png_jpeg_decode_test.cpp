// The PNG and JPEG decoders on their own: every colour type and depth of PNG,
// plain and interlaced, made byte by byte; JPEGs of every colour space libjpeg
// writes; and damaged files with what is said of them.
#include <gtest/gtest.h>
#include <monocolor/imageio/image_file.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decode_both_ways.h"
#include "jpeg_fixtures.h"
#include "pixels.h"
#include "png_chunks.h"

namespace monocolor {
namespace {

using testing::PngChunk;
using testing::Rgba;
using Bytes = std::vector<std::uint8_t>;

// About 16.8 million pixels. The pictures here are tiny, so a refusal in these tests comes from
// the damage done to the file and not from the size limit.
constexpr std::uint64_t kMaxPixels = 1u << 24;

using testing::Decoded;

Decoded Decode(const Bytes& file) { return testing::DecodeBothWays(file, kMaxPixels); }

// --- PNG ---------------------------------------------------------------

// A sample of a channel, in the file's depth.
using Sample = std::function<unsigned(std::int32_t x, std::int32_t y, int channel)>;

// The cases fill this by position, and colour type and depth are both bytes: swapping those two
// fields would still compile and quietly make other files.
struct PngPicture {
  // Adam7 splits 9 x 7 into passes of 2, 1, 3, 4, 10, 16 and 27 pixels, 63 in all. Nine columns
  // also leave a part-filled byte at the end of a row below 8 bits.
  std::int32_t width = 9, height = 7;  // every Adam7 pass holds pixels
  std::uint8_t colourType, depth;
  Sample sample;
  // Written between IHDR and IDAT in the order given, so a palette has to come before its
  // transparency.
  std::vector<PngChunk> beforeData = {};  // PLTE, tRNS
};

// Samples per pixel. A palette index counts as one sample, whatever colour it stands for; type 6,
// RGBA, falls to the default, as would an unknown type.
int Channels(std::uint8_t colourType) {
  switch (colourType) {
    case 0:
    case 3:
      return 1;
    case 4:
      return 2;
    case 2:
      return 3;
    default:
      return 4;
  }
}

// Filter-free rows of the pixels at x0 + dx i, y0 + dy j, samples packed from
// the high bits, 16-bit ones high byte first.
void AppendRows(const PngPicture& p, std::int32_t x0, std::int32_t y0, std::int32_t dx,
                std::int32_t dy, Bytes& rows) {
  const int channels = Channels(p.colourType);
  for (std::int32_t y = y0; y < p.height; y += dy) {
    // A pass without columns has no rows at all, not even their filter bytes. A pass without rows
    // needs no test, since the loop then does not run.
    if (x0 >= p.width) return;
    // Each row opens with its filter type, and 0 means the bytes are stored as they are.
    rows.push_back(0);
    // Started anew for each row, because PNG rows begin on a byte boundary and no bits carry over.
    unsigned bits = 0, held = 0;
    for (std::int32_t x = x0; x < p.width; x += dx)
      for (int c = 0; c < channels; ++c) {
        const unsigned v = p.sample(x, y, c);
        if (p.depth == 16) {
          rows.insert(rows.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        } else if (p.depth == 8) {
          rows.push_back(static_cast<std::uint8_t>(v));
        } else {
          // The sample is not masked, so it must fit the depth or it would spill into the one
          // before. At 2 bits, the samples 1, 2, 3, 0 pack into 0x6C.
          held = held << p.depth | v;
          // Depths 1, 2 and 4 divide 8, so the count meets 8 exactly and no sample straddles two
          // bytes.
          if ((bits += p.depth) == 8)
            rows.push_back(static_cast<std::uint8_t>(held)), bits = held = 0;
        }
      }
    // Pads the last byte with zeros on the low side. Nine 1-bit samples leave one bit over, which
    // moves up by 7: a 1 becomes 0x80.
    if (bits > 0) rows.push_back(static_cast<std::uint8_t>(held << (8 - bits)));
  }
}

// Builds the header, lays out the rows whole or pass by pass, deflates them into a single IDAT and
// hands the chunk list to PngFile. Colour type and depth are not checked against each other, which
// lets the damage test ask for a 16-bit palette.
Bytes MakePng(const PngPicture& p, bool interlaced) {
  Bytes ihdr;
  for (std::uint32_t v : {std::uint32_t(p.width), std::uint32_t(p.height)})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(std::uint8_t(v >> shift));
  // With the eight bytes of width and height before them, these put the depth at offset 8, the
  // colour type at 9 and the interlace method at 12. The damage test patches the header by these
  // offsets.
  ihdr.insert(ihdr.end(), {p.depth, p.colourType, 0, 0, std::uint8_t(interlaced)});
  Bytes rows;
  if (interlaced) {
    // First column, first row, column step and row step of each Adam7 pass, in the order the file
    // must hold them.
    const std::int32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    // The passes follow one another in the same buffer, each with its own filter bytes, and are
    // deflated as one stream.
    for (const auto& [x0, y0, dx, dy] : passes) AppendRows(p, x0, y0, dx, dy, rows);
  } else {
    AppendRows(p, 0, 0, 1, 1, rows);
  }
  // The worst case for this input, so compress cannot run out of room. The variable goes in as the
  // capacity and comes back as the length written.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  Bytes data(size);
  // EXPECT and not ASSERT, since gtest's ASSERT returns without a value and so cannot stand in a
  // function that returns the file.
  EXPECT_EQ(compress(data.data(), &size, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
  data.resize(size);
  std::vector<PngChunk> chunks = {{"IHDR", ihdr}};
  chunks.insert(chunks.end(), p.beforeData.begin(), p.beforeData.end());
  // With nothing in beforeData the image data is chunk 1, which the damage test counts on when it
  // drops or cuts that chunk.
  chunks.insert(chunks.end(), {{"IDAT", data}, {"IEND", {}}});
  return testing::PngFile(chunks);
}

// A palette of n colours, and its transparency.
PngChunk Plte(int n) {
  // Must keep the same formulas as PaletteColour, which gives the expected pixels. Larger entries
  // wrap in a byte: entry 18 has red 200 - 234 = -34, stored as 222.
  PngChunk c{"PLTE", {}};
  for (int i = 0; i < n; ++i)
    c.data.insert(c.data.end(), {std::uint8_t(200 - 13 * i), std::uint8_t(30 + 17 * i),
                                 std::uint8_t(i * 97 % 256)});
  return c;
}
// The colour expected for index i. The unsigned sum wraps to the same byte as the int one in Plte,
// so both agree for entries past 15 too.
Rgba PaletteColour(unsigned i) {
  return {std::uint8_t(200 - 13 * i), std::uint8_t(30 + 17 * i), std::uint8_t(i * 97 % 256)};
}
// Gives 255, 215 and 175 for entries 0 to 2, the ones used: the first is opaque although the file
// names it.
std::uint8_t PaletteAlpha(unsigned i) { return std::uint8_t(255 - 40 * i); }
// The layout depends on the colour type: one alpha byte per entry for a palette, but a key of two
// bytes per channel for grey and RGB, high byte first even at 8 bits.
PngChunk Trns(Bytes data) { return {"tRNS", std::move(data)}; }

TEST(PngDecode, EveryColourTypeAndDepthGivesItsPixels) {
  // Samples that differ in every pixel and channel; the 16-bit ones differ
  // in the low byte too, which the decoder drops.
  auto level = [](std::int32_t x, std::int32_t y, int c) {
    // Channel by channel the steps differ, so swapped channels, rows or columns show up. Pixel (2,
    // 1) gives 129, 230 and 75.
    return static_cast<unsigned>(x * 29 + y * 71 + c * 101) % 256;
  };
  auto wide = [&](std::int32_t x, std::int32_t y, int c) {
    // The high byte is the 8-bit level, so the 16-bit cases can expect plain level values. Pixel
    // (1, 0) holds 29 * 256 + 4 = 7428 in its first channel.
    return level(x, y, c) << 8 | (x * 3 + c + 1) % 256;
  };
  auto low = [](int depth) {
    return [depth](std::int32_t x, std::int32_t y, int) {
      // The remainder keeps the sample within the depth, as the packing in AppendRows needs, and
      // within a palette of 2 to the power of depth entries.
      return static_cast<unsigned>(x + 2 * y) % (1u << depth);
    };
  };
  auto scaled = [](unsigned v, int depth) {
    // Stretches the depth's range to 0..255. The division is exact, as 1, 3 and 15 all divide 255:
    // at 2 bits a 1 becomes 85, at 4 bits it becomes 17.
    return static_cast<std::uint8_t>(v * 255 / ((1u << depth) - 1));
  };
  auto grey = [](std::uint8_t v, std::uint8_t a = 255) { return Rgba{v, v, v, a}; };
  using Want = std::function<Rgba(std::int32_t x, std::int32_t y)>;
  // A grey key and an RGB one that a pixel matches, and a 16-bit grey key
  // that none does, though one pixel's high byte does.
  const unsigned greyKey = level(1, 0, 0), wideKey = wide(1, 0, 0) + 1,
                 rgbKey[3] = {level(2, 1, 0), level(2, 1, 1), level(2, 1, 2)};
  // Each case pairs a file with a function that works out its pixels from the same samples. For
  // the 16-bit key, pixel (1, 0) is 7428 and the key 7429: equal high bytes, 29, but low bytes 4
  // and 5, so the picture must stay opaque.
  const struct {
    const char* name;
    PngPicture png;
    Want want;
    // Whether the raster has an alpha channel and whether the picture counts as grey. A tRNS chunk
    // is enough for the first, even when its key matches no pixel.
    bool alpha, grey;
  } cases[] = {
      {"grey 1 bit",
       {9, 7, 0, 1, low(1)},
       [&](auto x, auto y) { return grey(scaled(low(1)(x, y, 0), 1)); },
       false,
       true},
      {"grey 2 bits",
       {9, 7, 0, 2, low(2)},
       [&](auto x, auto y) { return grey(scaled(low(2)(x, y, 0), 2)); },
       false,
       true},
      {"grey 4 bits",
       {9, 7, 0, 4, low(4)},
       [&](auto x, auto y) { return grey(scaled(low(4)(x, y, 0), 4)); },
       false,
       true},
      {"grey 8 bits",
       {9, 7, 0, 8, level},
       [&](auto x, auto y) { return grey(std::uint8_t(level(x, y, 0))); },
       false,
       true},
      {"grey 16 bits",
       {9, 7, 0, 16, wide},
       [&](auto x, auto y) { return grey(std::uint8_t(level(x, y, 0))); },
       false,
       true},
      {"grey with a transparent key",
       {9, 7, 0, 8, level, {Trns({0, std::uint8_t(greyKey)})}},
       [&](auto x, auto y) {
         // Compared by value and not by position, so any other pixel that happens to have the
         // level 29 is expected transparent as well.
         const unsigned v = level(x, y, 0);
         return grey(std::uint8_t(v), v == greyKey ? 0 : 255);
       },
       true,
       true},
      {"grey 16 bits with a key that matches a high byte only",
       {9, 7, 0, 16, wide, {Trns({std::uint8_t(greyKey), std::uint8_t(wideKey)})}},
       [&](auto x, auto y) { return grey(std::uint8_t(level(x, y, 0))); },
       true,
       true},
      {"grey and alpha 8 bits",
       {9, 7, 4, 8, level},
       [&](auto x, auto y) {
         // In this colour type the second sample is alpha, so channel 1 of level is the expected
         // opacity.
         return grey(std::uint8_t(level(x, y, 0)), std::uint8_t(level(x, y, 1)));
       },
       true,
       true},
      {"grey and alpha 16 bits",
       {9, 7, 4, 16, wide},
       [&](auto x, auto y) {
         return grey(std::uint8_t(level(x, y, 0)), std::uint8_t(level(x, y, 1)));
       },
       true,
       true},
      {"RGB 8 bits",
       {9, 7, 2, 8, level},
       [&](auto x, auto y) {
         return Rgba{std::uint8_t(level(x, y, 0)), std::uint8_t(level(x, y, 1)),
                     std::uint8_t(level(x, y, 2))};
       },
       false,
       false},
      {"RGB 16 bits",
       {9, 7, 2, 16, wide},
       [&](auto x, auto y) {
         return Rgba{std::uint8_t(level(x, y, 0)), std::uint8_t(level(x, y, 1)),
                     std::uint8_t(level(x, y, 2))};
       },
       false,
       false},
      {"RGB with a transparent key",
       {9,
        7,
        2,
        8,
        level,
        {Trns(
            {0, std::uint8_t(rgbKey[0]), 0, std::uint8_t(rgbKey[1]), 0, std::uint8_t(rgbKey[2])})}},
       [&](auto x, auto y) {
         // The key is one colour, so all three channels must match: 129, 230, 75. A pixel that
         // shares just one or two of them stays opaque.
         const bool key = level(x, y, 0) == rgbKey[0] && level(x, y, 1) == rgbKey[1] &&
                          level(x, y, 2) == rgbKey[2];
         return Rgba{std::uint8_t(level(x, y, 0)), std::uint8_t(level(x, y, 1)),
                     std::uint8_t(level(x, y, 2)), std::uint8_t(key ? 0 : 255)};
       },
       true,
       false},
      {"RGBA 8 bits",
       {9, 7, 6, 8, level},
       [&](auto x, auto y) {
         return Rgba{std::uint8_t(level(x, y, 0)), std::uint8_t(level(x, y, 1)),
                     std::uint8_t(level(x, y, 2)), std::uint8_t(level(x, y, 3))};
       },
       true,
       false},
      {"RGBA 16 bits",
       {9, 7, 6, 16, wide},
       [&](auto x, auto y) {
         return Rgba{std::uint8_t(level(x, y, 0)), std::uint8_t(level(x, y, 1)),
                     std::uint8_t(level(x, y, 2)), std::uint8_t(level(x, y, 3))};
       },
       true,
       false},
      {"palette 1 bit",
       {9, 7, 3, 1, low(1), {Plte(2)}},
       [&](auto x, auto y) { return PaletteColour(low(1)(x, y, 0)); },
       false,
       false},
      {"palette 2 bits",
       {9, 7, 3, 2, low(2), {Plte(4)}},
       [&](auto x, auto y) { return PaletteColour(low(2)(x, y, 0)); },
       false,
       false},
      {"palette 4 bits",
       {9, 7, 3, 4, low(4), {Plte(16)}},
       [&](auto x, auto y) { return PaletteColour(low(4)(x, y, 0)); },
       false,
       false},
      {"palette 8 bits",
       {9, 7, 3, 8, [](auto x, auto y, int) { return unsigned(x * 5 + y) % 19; }, {Plte(19)}},
       [&](auto x, auto y) { return PaletteColour(unsigned(x * 5 + y) % 19); },
       false,
       false},
      // Alpha for the first three entries only: the rest opaque.
      {"palette with transparency",
       {9, 7, 3, 4, low(4), {Plte(16), Trns({PaletteAlpha(0), PaletteAlpha(1), PaletteAlpha(2)})}},
       [&](auto x, auto y) {
         // The chunk holds three alpha bytes for a palette of sixteen, so indexes 3 to 15 check
         // what a decoder does past its end.
         const unsigned i = low(4)(x, y, 0);
         Rgba c = PaletteColour(i);
         c.a = i < 3 ? PaletteAlpha(i) : 255;
         return c;
       },
       true,
       false},
  };
  for (const auto& c : cases) {
    // Interlacing changes the order of the pixels in the file and not the picture, so both forms
    // share one expectation.
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (interlaced ? ", interlaced" : ""));
      const Decoded d = Decode(MakePng(c.png, interlaced));
      // ASSERT, because the lines below read a raster that a failed decode would not have filled.
      // The two size checks do the same for the pixel loops.
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.image.format, FileFormat::Png);
      ASSERT_EQ(d.image.raster.width, c.png.width);
      ASSERT_EQ(d.image.raster.height, c.png.height);
      EXPECT_EQ(HasAlpha(d.image.raster.layout), c.alpha);
      EXPECT_EQ(d.image.grey, c.grey);
      // Counts mismatches to keep the log short. The right side runs on a mismatch only: the first
      // three make the count 1 to 3 and fail, the fourth makes it 4 and passes without a message.
      int wrong = 0;
      for (std::int32_t y = 0; y < c.png.height; ++y)
        for (std::int32_t x = 0; x < c.png.width; ++x) {
          const Rgba got = testing::PixelAt(d.image.raster, x, y), want = c.want(x, y);
          EXPECT_TRUE(got == want || ++wrong > 3)
              << x << "," << y << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b)
              << " " << int(got.a) << ", not " << int(want.r) << " " << int(want.g) << " "
              << int(want.b) << " " << int(want.a);
        }
      EXPECT_EQ(d.image.warnings, c.png.depth == 16
                                      ? std::vector<std::string>{"16-bit channels written as 8-bit"}
                                      : std::vector<std::string>{});
    }
  }
}

// Damaged files: refused, with the cause in words and in one line.
TEST(PngDecode, DamagedFilesAreRefusedWithTheirCause) {
  const PngPicture rgb{9, 7, 2, 8, [](auto x, auto y, int c) { return unsigned(x + y + c); }};
  // Three chunks, IHDR, IDAT and IEND, at indexes 0, 1 and 2 below.
  const Bytes good = MakePng(rgb, false);
  const std::vector<PngChunk> chunks = testing::PngChunks(good);
  // Rebuilds the file from its chunks instead of patching bytes, so the checksums fit the changed
  // data and the decoder reaches the fault itself.
  auto with = [&](std::size_t i, PngChunk chunk) {
    std::vector<PngChunk> all = chunks;
    all[i] = std::move(chunk);
    return testing::PngFile(all);
  };
  auto without = [&](std::size_t i) {
    std::vector<PngChunk> all = chunks;
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
    return testing::PngFile(all);
  };
  // Changes one header byte. Offset 3 is the low byte of the width, and as the three above it are
  // zero, putting 0 there makes the width 0.
  auto ihdr = [&](std::size_t at, std::uint8_t v) {
    PngChunk c = chunks[0];
    c.data[at] = v;
    return with(0, c);
  };
  Bytes badCrc = good;
  // The last byte of the header chunk is part of its checksum; flipping one bit leaves the
  // header's fields as they were.
  badCrc[chunks[0].end - 1] ^= 1;
  Bytes badSignature = good;
  // The format is told from the signature, so the complaint is that of a file of no known format
  // and not one about PNG.
  badSignature[1] = 'Q';
  const PngPicture indexed{9, 7, 3, 8, [](auto x, auto, int) { return unsigned(x) % 4; }};
  // The last case ends 8 bytes before the end of IDAT: the chunk loses its checksum and the last 4
  // bytes of its data, and IEND goes too.
  const struct {
    const char* what;
    Bytes file;
    std::string says;
  } cases[] = {
      {"the header's checksum wrong", badCrc, "corrupt PNG file: a chunk's checksum is wrong"},
      {"a signature one byte off", badSignature, "not a " + FormatList() + " file"},
      {"no image data", without(1), "invalid PNG file: invalid chunk position"},
      {"a depth of 3 bits", ihdr(8, 3), "invalid PNG file: invalid bit depth"},
      {"no width", ihdr(3, 0), "invalid PNG file: invalid image width"},
      {"16-bit palette", MakePng({9, 7, 3, 16, indexed.sample, {Plte(4)}}, false),
       "invalid PNG file: invalid bit depth"},
      {"interlace method 2", ihdr(12, 2), "invalid PNG file: invalid interlace method"},
      {"a palette picture without its palette", MakePng({9, 7, 3, 8, indexed.sample}, false),
       "invalid PNG file: missing PLTE for indexed image"},
      {"cut in the image data", Bytes(good.begin(), good.begin() + chunks[1].end - 8),
       "truncated PNG file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(c.file);
    EXPECT_FALSE(d.ok);
    // The whole message must match, which also proves it is a single line.
    EXPECT_EQ(d.error, c.says);
  }
}

// --- JPEG --------------------------------------------------------------

using testing::JpegPicture;
using testing::LibjpegFile;

TEST(JpegDecode, EveryColourSpaceGivesItsPixels) {
  // One colour per block, wrapped to a byte: block 0 has 20, 110, 200 and 34 in its four channels.
  // The same function makes the file and the expectation.
  auto sample = [](int block, int i) { return std::uint8_t((block * 37 + i * 90 + 20) % 256); };
  auto rgb = [&](int b) { return Rgba{sample(b, 0), sample(b, 1), sample(b, 2)}; };
  // What is left of white under each ink and the black.
  auto cmyk = [&](int b) {
    auto left = [&](int i) {
      // The 127 rounds to nearest. Block 0 has ink 20 and black 34: 235 * 221 = 51935, which gives
      // 204.
      return std::uint8_t(((255 - sample(b, i)) * (255 - sample(b, 3)) + 127) / 255);
    };
    return Rgba{left(0), left(1), left(2)};
  };
  auto grey = [&](int b) { return Rgba{sample(b, 0), sample(b, 0), sample(b, 0)}; };
  // The picture's fields are channels, colour space given to libjpeg, colour space stored, then
  // progressive and the marker, both off unless set. The CMYK cases expect the same colours with
  // the marker and without it.
  const struct {
    const char* name;
    JpegPicture jpeg;
    std::function<Rgba(int)> want;
    bool grey;
  } cases[] = {
      {"grey", {1, JCS_GRAYSCALE, JCS_GRAYSCALE}, grey, true},
      {"grey, progressive", {1, JCS_GRAYSCALE, JCS_GRAYSCALE, true}, grey, true},
      {"YCbCr", {3, JCS_RGB, JCS_YCbCr}, rgb, false},
      {"YCbCr, progressive", {3, JCS_RGB, JCS_YCbCr, true}, rgb, false},
      {"RGB stored as RGB", {3, JCS_RGB, JCS_RGB}, rgb, false},
      {"CMYK", {4, JCS_CMYK, JCS_CMYK}, cmyk, false},
      {"CMYK with Adobe's marker", {4, JCS_CMYK, JCS_CMYK, false, true}, cmyk, false},
      {"YCCK", {4, JCS_CMYK, JCS_YCCK, false, true}, cmyk, false},
      {"YCCK, progressive", {4, JCS_CMYK, JCS_YCCK, true, true}, cmyk, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(LibjpegFile(c.jpeg, sample));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.image.format, FileFormat::Jpeg);
    ASSERT_EQ(d.image.raster.width, testing::kJpegWidth);
    ASSERT_EQ(d.image.raster.height, testing::kJpegHeight);
    // Holds for grey and CMYK files too: the raster is RGB throughout, and that the source was
    // grey shows in the flag alone.
    EXPECT_EQ(d.image.raster.layout, PixelLayout::RGB);
    EXPECT_EQ(d.image.grey, c.grey);
    EXPECT_TRUE(d.image.warnings.empty());
    // Each block's middle, within JPEG's rounding at quality 100 (chroma
    // subsampled: a block's colour bleeds into its neighbours at the edges).
    for (int b = 0; b < 8; ++b) {
      // Blocks of 8 x 8 lie four to a row, and + 4 aims at the middle: block 5 is read at (12,
      // 12).
      const Rgba got = testing::PixelAt(d.image.raster, b % 4 * 8 + 4, b / 4 * 8 + 4),
                 want = c.want(b);
      EXPECT_NEAR(got.r, want.r, 4) << "block " << b;
      EXPECT_NEAR(got.g, want.g, 4) << "block " << b;
      EXPECT_NEAR(got.b, want.b, 4) << "block " << b;
    }
  }
}

TEST(JpegDecode, DamagedFilesAreRefusedWithTheirCause) {
  const Bytes good =
      LibjpegFile({3, JCS_RGB, JCS_YCbCr}, [](int b, int i) { return std::uint8_t(b * 30 + i); });
  const Bytes progressive = LibjpegFile({3, JCS_RGB, JCS_YCbCr, true},
                                        [](int b, int i) { return std::uint8_t(b * 30 + i); });
  // The first n bytes; n must not exceed the size.
  auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
  Bytes noise = good;
  // The last two bytes, the end marker, stay whole, so the file is read as corrupt and not as cut
  // short.
  for (std::size_t i = good.size() / 2; i < good.size() - 2; ++i) noise[i] ^= 0x5A;
  Bytes badMarker = good;
  badMarker[2] = 0x00;  // no marker after SOI
  // The first two cases give the same answer because two bytes of start marker are not enough to
  // tell a JPEG; what follows them counts as well.
  const struct {
    const char* what;
    Bytes file;
    std::string says;
  } cases[] = {
      {"only the start marker", cut(good, 2), "not a " + FormatList() + " file"},
      {"no marker after the start", badMarker, "not a " + FormatList() + " file"},
      {"cut in the header", cut(good, 100), "unreadable JPEG data: Premature end of JPEG file"},
      {"cut in the pixels", cut(good, good.size() / 2),
       "unreadable JPEG data: Premature end of JPEG file"},
      {"progressive, cut in the pixels", cut(progressive, progressive.size() * 2 / 3),
       "unreadable JPEG data: Premature end of JPEG file"},
      {"noise in the pixels", noise, "unreadable JPEG data: Corrupt JPEG data: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(c.file);
    EXPECT_FALSE(d.ok);
    // True when the error starts with the expected words. The noise case needs this, as libjpeg's
    // own description of the damage follows the prefix.
    EXPECT_EQ(d.error.rfind(c.says, 0), 0u) << d.error;
    // libjpeg's text goes into the error, so its being one line is checked apart from the prefix.
    EXPECT_EQ(d.error.find('\n'), std::string::npos) << d.error;
  }
}

}  // namespace
}  // namespace monocolor
