// The formats library on its own: decoders against hand-made files, encoders
// through their decoders, and the fuzzers' findings.
#include <gtest/gtest.h>
#include <monocolor/imageio/bmp.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/imageio/tiff.h>
#include <monocolor/imageio/webp.h>
#include <monocolor/two_tone_image.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_fixtures.h"
#include "decode_both_ways.h"
#include "temp_dir.h"

namespace monocolor {
namespace {

namespace fs = std::filesystem;
using testing::Pixels;
using testing::Rgba;

// Directory path supplied by the build as a macro. The Regressions test at the end walks it, so
// each file dropped in there becomes a test input without a change to the code.
const fs::path kRegressions = MONOCOLOR_REGRESSIONS;
// 16777216 pixels, for instance 4096 by 4096. Tests that want a size refusal pass 100 instead.
constexpr std::uint64_t kMaxPixels = 1u << 24;

TEST(Bmp, EveryVariantGivesItsPixels) {
  for (const testing::BmpFixture& f : testing::BmpFixtures()) {
    SCOPED_TRACE(f.name);
    ImageFile image;
    std::string error;
    // ASSERT leaves the whole test, not just this round of the loop, so fixtures after a failing
    // one go untested in that run. SCOPED_TRACE names the one that failed.
    ASSERT_TRUE(DecodeImageFile(f.bytes, kMaxPixels, image, error)) << error;
    EXPECT_EQ(image.format, FileFormat::Bmp);
    // Both sides must match before the loop below, which indexes the fixture's pixels with the
    // decoded image's count. A larger decoded image would read past the end of f.pixels.
    ASSERT_EQ(image.raster.width, f.width);
    ASSERT_EQ(image.raster.height, f.height);
    EXPECT_EQ(HasAlpha(image.raster.layout), f.alpha);
    const std::vector<Rgba> got = Pixels(image.raster);
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], f.pixels[i])
          << "pixel " << i % f.width << ", " << i / f.width << ": " << int(got[i].r) << " "
          << int(got[i].g) << " " << int(got[i].b) << " " << int(got[i].a);
  }
}

TEST(Bmp, ResolutionGoesInAndOut) {
  const auto fixtures = testing::BmpFixtures();
  ImageFile image;
  std::string error;
  ASSERT_TRUE(DecodeBmp(fixtures[0].bytes, kMaxPixels, image, error)) << error;
  EXPECT_EQ(image.metadata.xPixelsPerMetre, 0);  // the fixture says nothing
  image.metadata.xPixelsPerMetre = 3779.5;       // 96 dpi
  image.metadata.yPixelsPerMetre = 11811;        // 300 dpi
  ImageFile again;
  ASSERT_TRUE(DecodeBmp(EncodeBmp(image), kMaxPixels, again, error)) << error;
  EXPECT_EQ(again.metadata.xPixelsPerMetre, 3780);
  EXPECT_EQ(again.metadata.yPixelsPerMetre, 11811);
  EXPECT_EQ(Pixels(again.raster), Pixels(image.raster));
}

TEST(Bmp, BrokenFilesAreRefusedWithTheirCause) {
  const auto fixtures = testing::BmpFixtures();
  // Looks a fixture up by name and returns a copy of its bytes. A name that matches nothing fails
  // the test and yields an empty vector, so renaming a fixture means renaming it here too.
  auto variant = [&](const std::string& name) {
    for (const auto& f : fixtures)
      if (f.name == name) return f.bytes;
    ADD_FAILURE() << name;
    return std::vector<std::uint8_t>{};
  };
  // Overwrites bytes at an offset from the start of the file. The vector comes in by value, so
  // rle8 and rgb565 stay intact for the other cases. The patch must lie inside the file, since
  // nothing here grows it.
  auto with = [](std::vector<std::uint8_t> b, std::size_t at, std::vector<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  // Keeps the first size bytes. The size must not exceed the file's, as resize would then append
  // zeros instead of cutting.
  auto cut = [](std::vector<std::uint8_t> b, std::size_t size) {
    b.resize(size);
    return b;
  };
  const auto rle8 = variant("rle8.bmp"), rgb565 = variant("rgb565.bmp");
  const auto palette4 = variant("palette4.bmp");
  // One small change per case, at offsets from the start of the file: 10 is the pixel data offset,
  // 14 the header size, 18 the width, 22 the height, 28 the bit depth, 30 the compression and 54
  // onwards the masks. Fields are little-endian, so a one-byte patch replaces the lowest byte. The
  // top-down case writes four bytes, FD FF FF FF, which is a height of -3. At 14 + 32 lies the
  // number of palette colours, cut to 3 so that index 3 no longer has an entry.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"header size 200", with(rle8, 14, {200}), "unsupported BMP header version"},
      {"cut header", cut(rle8, 30), "truncated BMP header"},
      {"3 bits", with(variant("rgb24.bmp"), 28, {3}), "unsupported BMP bit depth"},
      {"RLE8 at 4 bits", with(rle8, 28, {4}), "RLE bit depth"},
      {"top-down RLE", with(rle8, 22, {0xFD, 0xFF, 0xFF, 0xFF}), "top-down RLE"},
      {"RLE cut short", cut(rle8, rle8.size() - 4), "truncated pixel data"},
      {"RLE index past the palette", with(rle8, rle8.size() - 3, {16}), "palette index"},
      {"index past the palette", with(palette4, 14 + 32, {3}), "palette index"},
      {"gaps in a mask", with(rgb565, 54, {0x0F, 0xF0}), "channel masks"},
      {"masks overlap", with(rgb565, 58, {0x1F}), "channel masks"},
      {"JPEG inside", with(rgb565, 30, {4}), "JPEG or PNG"},
      {"pixels before the header", with(rgb565, 10, {20}), "pixel data offset"},
      {"zero width", with(rgb565, 18, {0}), "invalid BMP image size"},
  };
  // EXPECT rather than ASSERT, so one wrong message does not hide the remaining cases. The
  // expected text is searched for inside the error, which leaves the decoder free to add words
  // around it.
  for (const auto& c : cases) {
    ImageFile image;
    std::string error;
    EXPECT_FALSE(DecodeImageFile(c.bytes, kMaxPixels, image, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
}

// A TIFF file written by libtiff itself, sample by sample.
constexpr int kNoExtra = -1;
// Zero is a real value of the ExtraSamples tag, which is why the absence of the tag needs the
// separate -1 above.
constexpr int kExtraOfNoKind = 0;  // an extra sample the file says nothing about
// The layout tables below fill this by position, so the order of the fields is part of its
// interface: a new field belongs at the end, with a default. Make handles depths of 1, 8 and 16
// bits.
struct TiffLayout {
  const char* name;
  std::uint16_t bits = 8, samples = 3, photometric = PHOTOMETRIC_RGB;
  std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
  int extra = kNoExtra;    // EXTRASAMPLE_* of the sample after the colours
  std::uint32_t tile = 0;  // square tiles of this size, or strips of three rows
  const char* mode = "w";  // "wb" for big-endian
};

// With tiles of 16 this gives three columns and two rows, the last ones holding 5 pixels each way
// (37 = 32 + 5, 21 = 16 + 5). At one bit per pixel a row of 37 also ends inside a byte.
constexpr std::int32_t kTiffWidth = 37, kTiffHeight = 21;  // tiles at the edges are partial

// Sample c of pixel (x, y) at full scale for the bit depth.
std::uint32_t TiffSample(std::int32_t x, std::int32_t y, int c, int bits) {
  // Sample 3 is the alpha and stays within 128 to 255, so dividing by it never meets zero and
  // loses little precision. At (10, 2) sample 1 is 70 + 26 + 50 = 146 and the alpha is 128 + 32 =
  // 160.
  const std::uint32_t v8 = c == 3 ? 128 + (x * 3 + y) % 128 : (x * 7 + y * 13 + c * 50) % 256;
  // The low byte differs from the high one at most pixels, so swapped bytes show up. The 146 above
  // becomes 146 * 256 + 12 = 37388.
  return bits == 16 ? v8 * 256 + (x + y) % 200 : v8;
}

// Each test gets a temporary directory, dir, because libtiff is used here through file paths while
// the decoders take bytes in memory.
class Tiff : public testing::TempDirTest {
 protected:
  // Writes the layout to a file with libtiff and returns the file's bytes. TiffPixel states what a
  // decoder must then give, so a change to the pattern, the palette or the alpha handling here has
  // to be made there as well. The layout's name becomes the file name.
  std::vector<std::uint8_t> Make(const TiffLayout& l) {
    const fs::path path = dir / (std::string(l.name) + ".tif");
    TIFF* tif = TIFFOpen(path.c_str(), l.mode);
    EXPECT_NE(tif, nullptr);
    // ASSERT needs a function that returns void, so the failure is recorded by EXPECT and the
    // function left by hand before the null handle is used.
    if (tif == nullptr) return {};
    // These tags shape how samples are packed and compressed, so libtiff has to know them before
    // the first tile or scanline is written.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kTiffWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kTiffHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    // Tested against -1, not for truth: a kind of 0 must still be written, as a file with a fourth
    // sample of unspecified meaning is a case of its own.
    if (l.extra != kNoExtra) {
      const auto kind = static_cast<std::uint16_t>(l.extra);
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (l.photometric == PHOTOMETRIC_PALETTE) {
      std::vector<std::uint16_t> r(256), g(256), b(256);
      // Colour map entries are 16 bits wide, and 257 * i spreads 0 to 255 over 0 to 65535 exactly
      // (257 * 255 = 65535). Index 100 stands for the colour 100, 155, 50.
      for (int i = 0; i < 256; ++i) r[i] = 257 * i, g[i] = 257 * (255 - i), b[i] = 257 * (i / 2);
      TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // These two settings belong to the JPEG codec, so they come after the compression tag that
    // selects it. In RGB colour mode libtiff converts to YCbCr itself, which lets fill hand over
    // plain RGB samples.
    if (l.compression == COMPRESSION_JPEG) {
      TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // Palette and grey layouts have one colour sample per pixel. The first sample after the
    // colours is then taken as the extra one.
    const int colours =
        l.photometric == PHOTOMETRIC_RGB || l.photometric == PHOTOMETRIC_YCBCR ? 3 : 1;
    // Value to store for sample s of a pixel. Bilevel images are drawn from the 8-bit pattern and
    // thresholded at 128 by keeping the top bit.
    auto sample = [&](std::int32_t x, std::int32_t y, int s) {
      const int c = s < colours ? s : 3;  // the extra sample is the alpha
      std::uint32_t v = TiffSample(x, y, colours == 1 && c != 3 ? 0 : c, l.bits == 1 ? 8 : l.bits);
      // Associated alpha means colours stored already multiplied by it. With 146 and an alpha of
      // 160 the file holds 146 * 160 / 255 = 91, and dividing back gives about 145, which is why
      // this layout is tested for closeness rather than equality.
      if (l.extra == EXTRASAMPLE_ASSOCALPHA && c != 3) v = v * TiffSample(x, y, 3, 8) / 255;
      return l.bits == 1 ? v >> 7 : v;
    };
    // Separate planes take one pass per sample with one sample per pixel, contiguous ones a single
    // pass with the samples side by side. RGBA is thus 4 passes of 1 or 1 pass of 4, and plane + k
    // is the sample number either way.
    const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    const int inBlock = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.samples;
    // Fills the buffer with the w by h block whose top left corner is (x0, y0), packed as libtiff
    // expects it. It serves both whole tiles and single rows.
    auto fill = [&](std::vector<std::uint8_t>& buffer, std::int32_t x0, std::int32_t y0,
                    std::int32_t w, std::int32_t h, int plane) {
      // Rows start on a byte boundary, so the bits are rounded up: 37 pixels of one bit give (37 +
      // 7) / 8 = 5 bytes, and 37 of 8-bit RGB give 111.
      const std::size_t rowBytes = (std::size_t(w) * inBlock * l.bits + 7) / 8;
      // The zeros matter twice: the one-bit branch below sets bits with OR, and pixels of a tile
      // beyond the image's edge are skipped and keep this value.
      buffer.assign(rowBytes * h, 0);
      for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
          for (int k = 0; k < inBlock; ++k) {
            if (x0 + x >= kTiffWidth || y0 + y >= kTiffHeight) continue;
            const std::uint32_t v = sample(x0 + x, y0 + y, plane + k);
            const std::size_t i = std::size_t(x) * inBlock + k;
            std::uint8_t* row = buffer.data() + rowBytes * y;
            if (l.bits == 16) {
              // Stored in the machine's own byte order. For a big-endian file libtiff does the
              // swapping, so fill needs no case for it.
              const auto v16 = static_cast<std::uint16_t>(v);
              std::memcpy(row + 2 * i, &v16, 2);
            } else if (l.bits == 8) {
              row[i] = static_cast<std::uint8_t>(v);
            } else {
              // The first pixel is the highest bit of a byte. Sample 10 goes into byte 1, shifted
              // left by 7 - 2 = 5.
              row[i / 8] |= static_cast<std::uint8_t>(v << (7 - i % 8));
            }
          }
    };
    std::vector<std::uint8_t> buffer;
    // A tile is stored at its full size even where it hangs over the edge, so fill always gets the
    // whole tile and the loops step by it: 3 by 2 tiles of 16 for each plane.
    if (l.tile != 0) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
      for (int plane = 0; plane < planes; ++plane)
        for (std::int32_t y = 0; y < kTiffHeight; y += l.tile)
          for (std::int32_t x = 0; x < kTiffWidth; x += l.tile) {
            // Filled afresh before each write, as libtiff may swap the bytes of the buffer it is
            // given.
            fill(buffer, x, y, l.tile, l.tile, plane);
            EXPECT_GE(TIFFWriteTile(tif, buffer.data(), x, y, 0, plane), 0);
          }
    } else {
      // JPEG strips hold whole blocks of subsampled rows.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.compression == COMPRESSION_JPEG ? 16 : 3);
      // Planes on the outside and rows in rising order within them: compressed scanlines can only
      // be appended in sequence, not written at random.
      for (int plane = 0; plane < planes; ++plane)
        for (std::int32_t y = 0; y < kTiffHeight; ++y) {
          fill(buffer, 0, y, kTiffWidth, 1, plane);
          EXPECT_GE(TIFFWriteScanline(tif, buffer.data(), y, plane), 0);
        }
    }
    // Closing writes out the last strip and the directory, so the file must not be read before
    // this.
    TIFFClose(tif);
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ReadFile(path, bytes, error)) << error;
    return bytes;
  }
};

// What a correct decoder gives for a layout, as 8-bit RGBA.
Rgba TiffPixel(const TiffLayout& l, std::int32_t x, std::int32_t y) {
  // Reduces 16 bits to 8 by rounding over the full scale, not by dropping the low byte. The sample
  // 37388 gives (37388 * 255 + 32767) / 65535 = 145, although its high byte is 146. The product
  // stays below 2^32 even for 65535.
  auto to8 = [&](int c) {
    const std::uint32_t v = TiffSample(x, y, c, l.bits == 16 ? 16 : 8);
    return static_cast<std::uint8_t>(l.bits == 16 ? (v * 255 + 32767) / 65535 : v);
  };
  // An extra sample of unspecified kind does not count as alpha, so such a pixel is expected
  // opaque.
  const bool alpha = l.extra == EXTRASAMPLE_ASSOCALPHA || l.extra == EXTRASAMPLE_UNASSALPHA;
  const std::uint8_t a = alpha ? to8(3) : 255;
  switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
      // The same threshold as in Make: the 8-bit pattern's top bit decides between white and
      // black.
      if (l.bits == 1) return TiffSample(x, y, 0, 8) >> 7 ? Rgba{255, 255, 255} : Rgba{0, 0, 0};
      return {to8(0), to8(0), to8(0), a};
    case PHOTOMETRIC_MINISWHITE: {
      // Here 0 means white, so the stored value is inverted: a sample of 96 must come out as 159.
      const auto v = static_cast<std::uint8_t>(255 - to8(0));
      return {v, v, v, a};
    }
    // The colour map from Make, reduced to 8 bits: the sample is an index i that stands for i, 255
    // - i and i / 2.
    case PHOTOMETRIC_PALETTE: {
      const std::uint8_t i = to8(0);
      return {i, static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2)};
    }
    // RGB and YCbCr land here alike, since a decoder has to return RGB for both.
    default:
      return {to8(0), to8(1), to8(2), a};
  }
}

TEST_F(Tiff, EveryLayoutGivesItsPixels) {
  // Chosen so that compressions, depths, byte orders, tiles, strips and planes are each met at
  // least once without trying their whole product.
  const TiffLayout layouts[] = {
      {"rgb8-lzw-strips", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW},
      {"rgba8-deflate-tiles", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG,
       EXTRASAMPLE_UNASSALPHA, 16},
      {"rgb16-big-endian", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG, kNoExtra,
       0, "wb"},
      {"rgba16-separate-tiles", 16, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_SEPARATE,
       EXTRASAMPLE_UNASSALPHA, 16},
      {"rgb8-separate-packbits", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS,
       PLANARCONFIG_SEPARATE},
      {"grey8", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
      {"grey16-alpha", 16, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE,
       PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA},
      {"grey8-min-is-white-tiles", 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE,
       PLANARCONFIG_CONTIG, kNoExtra, 16},
      {"rgb8-extra-of-no-kind", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_CONTIG,
       kExtraOfNoKind},
      {"palette8", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW},
      {"bilevel", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4},
  };
  for (const TiffLayout& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::vector<std::uint8_t> file = Make(l);
    // Told row by row too, on one thread and several.
    testing::DecodeBothWays(file, kMaxPixels, 3);
    const testing::Decoded decoded = testing::DecodeBothWays(file, kMaxPixels);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    const ImageFile& image = decoded.image;
    EXPECT_EQ(image.format, FileFormat::Tiff);
    ASSERT_EQ(image.raster.width, kTiffWidth);
    ASSERT_EQ(image.raster.height, kTiffHeight);
    // False for the layout with an extra sample of no stated kind: its fourth sample must be
    // dropped instead of turning up as transparency.
    const bool alpha = l.extra == EXTRASAMPLE_ASSOCALPHA || l.extra == EXTRASAMPLE_UNASSALPHA;
    EXPECT_EQ(HasAlpha(image.raster.layout), alpha);
    // Counts each differing pixel but prints the first three, because wrong++ runs only once the
    // comparison has failed. A wholly wrong image thus gives three lines and a total instead of
    // 777 messages.
    int wrong = 0;
    for (std::int32_t y = 0; y < kTiffHeight; ++y)
      for (std::int32_t x = 0; x < kTiffWidth; ++x)
        if (testing::PixelAt(image.raster, x, y) != TiffPixel(l, x, y) && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << ", " << y;
    EXPECT_EQ(wrong, 0);
  }
}

// Lossy or rounded on the way in: near the colours, not equal to them.
TEST_F(Tiff, JpegAndAssociatedAlphaComeClose) {
  // Depth and size match the exact test's patterns, so TiffPixel serves as the wanted value here
  // too.
  const TiffLayout layouts[] = {
      {"jpeg-ycbcr", 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG},
      {"rgba8-associated", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_CONTIG,
       EXTRASAMPLE_ASSOCALPHA},
  };
  for (const TiffLayout& l : layouts) {
    SCOPED_TRACE(l.name);
    ImageFile image;
    std::string error;
    ASSERT_TRUE(DecodeImageFile(Make(l), kMaxPixels, image, error)) << error;
    ASSERT_EQ(image.raster.width, kTiffWidth);
    double total = 0;
    for (std::int32_t y = 0; y < kTiffHeight; ++y)
      for (std::int32_t x = 0; x < kTiffWidth; ++x) {
        const Rgba got = testing::PixelAt(image.raster, x, y), want = TiffPixel(l, x, y);
        total += std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b);
        // Neither case may touch the alpha: the JPEG has none and the other layout stores it
        // undivided, so it is compared exactly.
        EXPECT_EQ(got.a, want.a);
      }
    // The pattern is hard on JPEG (Pillow reads the same mean error); swapped
    // or shifted channels would be far off.
    EXPECT_LT(total / (3 * kTiffWidth * kTiffHeight), l.compression == COMPRESSION_JPEG ? 20 : 1);
  }
}

TEST_F(Tiff, OutputRoundTripsPixelsAndMetadata) {
  // Fifteen pixels with the first byte rising in steps of 17 up to 238, and alpha in steps of 18
  // up to 252, so no value wraps. The bytes are laid down in memory order: the rising one is blue
  // in BGRA and red in RGB.
  auto raster = [](PixelLayout layout, bool grey) {
    Raster r{5, 3, layout, {}};
    for (int i = 0; i < 15; ++i) {
      const auto v = static_cast<std::uint8_t>(17 * i);
      r.pixels.insert(r.pixels.end(),
                      {v, grey ? v : std::uint8_t(90 + i), grey ? v : std::uint8_t(9)});
      if (HasAlpha(layout)) r.pixels.push_back(static_cast<std::uint8_t>(i * 18));
    }
    return r;
  };
  const struct {
    // The raster keeps three equal colour bytes even for grey; the flag is what tells the encoder
    // to write one grey sample instead. With alpha that makes 2 samples in the file.
    Raster raster;
    bool grey;
    std::uint16_t samples;  // in the file
  } cases[] = {
      {raster(PixelLayout::BGRA, false), false, 4},
      {raster(PixelLayout::RGB, false), false, 3},
      {raster(PixelLayout::RGB, true), true, 1},
      {raster(PixelLayout::RGBA, true), true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    ImageFile image;
    image.raster = c.raster;
    image.grey = c.grey;
    image.metadata.iccProfile = {1, 2, 3, 4, 5};
    image.metadata.xmp = "<x:xmpmeta/>";
    image.metadata.xPixelsPerMetre = 11811;  // 300 dpi
    image.metadata.yPixelsPerMetre = 5905.5;
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(EncodeTiff(image, {}, file, error)) << error;
    ImageFile again;
    ASSERT_TRUE(DecodeImageFile(file, kMaxPixels, again, error)) << error;
    // Pixels turns both rasters into RGBA values, so the decoder may return another channel order
    // than the BGRA that went in.
    EXPECT_EQ(Pixels(again.raster), Pixels(image.raster));
    // An RGB profile is no profile for grey pixels: a grey one takes its place,
    // none for this made-up one.
    EXPECT_EQ(again.metadata.iccProfile,
              c.grey ? std::vector<std::uint8_t>{} : image.metadata.iccProfile);
    EXPECT_EQ(again.metadata.xmp, image.metadata.xmp);
    // TIFF keeps resolution as a rational in its own unit, so the way there and back allows a
    // small rounding error.
    EXPECT_NEAR(again.metadata.xPixelsPerMetre, 11811, 0.01);
    EXPECT_NEAR(again.metadata.yPixelsPerMetre, 5905.5, 0.01);

    // Grey written as grey, as other programs read it.
    const fs::path path = dir / "out.tif";
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before libtiff opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    // Asked of libtiff directly, because the decoder gives colour bytes back for grey and would
    // not reveal how the file stores them.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint16_t samples = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFClose(tif);
    EXPECT_EQ(samples, c.samples);
    EXPECT_EQ(photometric, c.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  }
}

// TIFF's orientation and text tags are EXIF's IFD0 ones: they come in as an
// EXIF block, and go out again from one.
TEST_F(Tiff, OrientationAndTextTagsAreExif) {
  const fs::path path = dir / "turned.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);  // 6
  TIFFSetField(tif, TIFFTAG_MAKE, "Acme");
  TIFFSetField(tif, TIFFTAG_DATETIME, "2024:05:06 07:08:09");
  std::uint8_t row[3] = {1, 2, 3};
  for (std::uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tif, row, y, 0);
  TIFFClose(tif);
  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(ReadFile(path, bytes, error)) << error;

  ImageFile image;
  ASSERT_TRUE(DecodeImageFile(bytes, kMaxPixels, image, error)) << error;
  // Looks for the text as raw bytes anywhere in the block, without reading its directories. It
  // proves that the value is carried, not which tag carries it.
  auto says = [](const std::vector<std::uint8_t>& exif, std::string_view text) {
    return std::search(exif.begin(), exif.end(), text.begin(), text.end()) != exif.end();
  };
  EXPECT_EQ(ExifOrientation(image.metadata.exif), 6);
  EXPECT_TRUE(says(image.metadata.exif, "Acme"));
  EXPECT_TRUE(says(image.metadata.exif, "2024:05:06 07:08:09"));
  // Decoding reports the orientation but does not apply it; turning the pixels is left to
  // AutoOrient below.
  EXPECT_EQ(image.raster.width, 3);  // the pixels as stored

  // The two formats carry the block differently, TIFF as tags of its own directory and WebP as a
  // chunk, so both ways out and back in are tried.
  for (FileFormat format : {FileFormat::Tiff, FileFormat::Webp}) {
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(EncodeImageFile(image, format, {}, file, error)) << error;
    ImageFile again;
    ASSERT_TRUE(DecodeImageFile(file, kMaxPixels, again, error)) << error;
    EXPECT_EQ(ExifOrientation(again.metadata.exif), 6);
    EXPECT_TRUE(says(again.metadata.exif, "Acme"));
  }
  // Turned as it says, then written upright.
  AutoOrient(image);
  // Orientation 6 is a quarter turn, so the 3 by 2 image becomes 2 by 3. The tag must then read 1,
  // checked below, or a viewer would turn the pixels a second time. The other tags have to survive
  // that change.
  EXPECT_EQ(image.raster.width, 2);
  std::vector<std::uint8_t> upright;
  ASSERT_TRUE(EncodeTiff(image, {}, upright, error)) << error;
  ImageFile again;
  ASSERT_TRUE(DecodeImageFile(upright, kMaxPixels, again, error)) << error;
  EXPECT_EQ(again.raster.width, 2);
  EXPECT_EQ(ExifOrientation(again.metadata.exif), 1);
  EXPECT_TRUE(says(again.metadata.exif, "Acme"));

  // Upright and plain: no block made up.
  const std::vector<std::uint8_t> plain = Make({"plain", 8, 3, PHOTOMETRIC_RGB});
  // image still holds the EXIF of the turned picture at this point, so the empty block also shows
  // that decoding replaces old metadata rather than adding to it.
  ASSERT_TRUE(DecodeImageFile(plain, kMaxPixels, image, error)) << error;
  EXPECT_TRUE(image.metadata.exif.empty());
}

// An EXIF block as cameras write it: IFD0 with the orientation, the make and
// the artist, an EXIF directory and a GPS one, values past the entries.
std::vector<std::uint8_t> CameraExif() {
  // One directory entry before layout: the value is kept as its little-endian bytes, however long,
  // and directory decides where it goes.
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;
  };
  // The lowest byte comes first, as the II mark in the header promises: le(400, 2) gives 0x90,
  // 0x01.
  auto le = [](std::uint64_t v, int bytes) {
    std::vector<std::uint8_t> b;
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
  };
  // Type 2 is ASCII, whose count includes the closing zero. The tag is left at 0 until tagged sets
  // it.
  auto text = [](std::string_view s) {
    std::vector<std::uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return Entry{0, 2, static_cast<std::uint32_t>(b.size()), b};
  };
  // Type 5 is a rational: numerator and denominator, four bytes each. The count is the number of
  // pairs, not of bytes.
  auto rational = [&](std::vector<std::pair<std::uint32_t, std::uint32_t>> v) {
    std::vector<std::uint8_t> b;
    for (auto [n, d] : v) {
      for (std::uint8_t x : le(n, 4)) b.push_back(x);
      for (std::uint8_t x : le(d, 4)) b.push_back(x);
    }
    return Entry{0, 5, static_cast<std::uint32_t>(v.size()), b};
  };
  auto tagged = [](std::uint16_t tag, Entry e) {
    e.tag = tag;
    return e;
  };
  // TIFF header: little-endian mark, the number 42 and the offset 8 of the first directory, right
  // behind these eight bytes. Offsets in the block are counted from here.
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // A directory at the end of out, entries in tag order, then their values.
  auto directory = [&](const std::vector<Entry>& entries) {
    const std::size_t start = out.size();
    // Values too long for their entry start after the entry count, the 12-byte entries and the
    // 4-byte link to a next directory. For IFD0 that is 8 + 2 + 12 * 5 + 4 = 74.
    std::size_t data = start + 2 + 12 * entries.size() + 4;
    std::vector<std::uint8_t> values;
    for (std::uint8_t x : le(entries.size(), 2)) out.push_back(x);
    for (const Entry& e : entries) {
      for (std::uint8_t x : le(e.tag, 2)) out.push_back(x);
      for (std::uint8_t x : le(e.type, 2)) out.push_back(x);
      for (std::uint8_t x : le(e.count, 4)) out.push_back(x);
      std::vector<std::uint8_t> field = e.value;
      // Up to four bytes sit in the entry itself, padded with zeros at the end; longer values go
      // behind the directory and the entry holds their offset. Odd lengths are padded so the next
      // value starts at an even offset: Acme with its zero takes 5 bytes, then 6, which puts the
      // next directory at 74 + 6 = 80.
      if (field.size() > 4) {
        field = le(data + values.size(), 4);
        values.insert(values.end(), e.value.begin(), e.value.end());
        if (values.size() % 2) values.push_back(0);
      }
      field.resize(4, 0);
      out.insert(out.end(), field.begin(), field.end());
    }
    for (int i = 0; i < 4; ++i) out.push_back(0);  // no next directory
    out.insert(out.end(), values.begin(), values.end());
    return start;
  };
  // IFD0 points at the EXIF directory (at 80) and the GPS one (at 224).
  directory({tagged(0x010F, text("Acme")),
             {0x0112, 3, 1, le(6, 2)},
             tagged(0x013B, text("Ann")),
             {0x8769, 4, 1, le(80, 4)},
             {0x8825, 4, 1, le(224, 4)}});
  // IFD0 names offsets 80 and 224 before those directories exist, so the returned starts are
  // checked. This one has 7 entries: its values begin at 80 + 2 + 84 + 4 = 170 and take 8 + 8 + 20
  // + 8 + 10 bytes, ending at 224. Adding or lengthening an entry moves what follows and needs new
  // offsets above.
  EXPECT_EQ(directory({tagged(0x829A, rational({{1, 125}})),
                       tagged(0x829D, rational({{28, 10}})),
                       {0x8827, 3, 1, le(400, 2)},
                       tagged(0x9003, text("2024:01:02 03:04:05")),
                       tagged(0x920A, rational({{35, 1}})),
                       tagged(0xA434, text("Lens 35mm")),
                       {0xEA1C, 7, 4, {1, 2, 3, 4}}}),  // a tag libtiff does not know
            80u);
  EXPECT_EQ(directory({tagged(1, text("N")), tagged(2, rational({{52, 1}, {30, 1}, {1234, 100}}))}),
            224u);
  return out;
}

TEST_F(Tiff, ExifAndGpsDirectoriesGoInAndOut) {
  ImageFile image;
  image.raster = {3, 2, PixelLayout::RGB, std::vector<std::uint8_t>(18, 77)};
  image.metadata.exif = CameraExif();
  std::vector<std::uint8_t> tiff;
  std::string error;
  ASSERT_TRUE(EncodeTiff(image, {}, tiff, error)) << error;
  ImageFile again;
  ASSERT_TRUE(DecodeImageFile(tiff, kMaxPixels, again, error)) << error;
  EXPECT_EQ(ExifOrientation(again.metadata.exif), 6);
  // Back out into JPEG as a camera wrote it: the same tags with the same
  // values, rationals exact again.
  std::vector<std::uint8_t> jpeg;
  // Encoded from again, not from image, so the EXIF that reaches the JPEG has already been taken
  // apart into TIFF directories and put together once.
  ASSERT_TRUE(EncodeImageFile(again, FileFormat::Jpeg, {}, jpeg, error)) << error;
  ImageFile back;
  ASSERT_TRUE(DecodeImageFile(jpeg, kMaxPixels, back, error)) << error;
  const std::vector<std::uint8_t>& exif = back.metadata.exif;
  // Byte search again, with the expected values spelled out in little-endian order.
  auto has = [&](std::vector<std::uint8_t> bytes) {
    return std::search(exif.begin(), exif.end(), bytes.begin(), bytes.end()) != exif.end();
  };
  for (std::string_view text : {"Acme", "Ann", "2024:01:02 03:04:05", "Lens 35mm", "N"})
    EXPECT_TRUE(has({text.begin(), text.end()})) << text;
  EXPECT_TRUE(has({1, 0, 0, 0, 125, 0, 0, 0}));               // 1/125 s
  // The input was 28/10, so finding 14/5 shows that the fraction is written reduced. Likewise
  // 1234/100 below becomes 617/50, with 617 = 0x0269 as the bytes 0x69, 2.
  EXPECT_TRUE(has({14, 0, 0, 0, 5, 0, 0, 0}));                // f/2.8, in lowest terms
  EXPECT_TRUE(has({0x27, 0x88, 3, 0, 1, 0, 0, 0, 0x90, 1}));  // ISO 400
  EXPECT_TRUE(has({0x69, 2, 0, 0, 50, 0, 0, 0}));             // 12.34 seconds of latitude, 617/50
}

TEST_F(Tiff, BrokenFilesAreOneLineErrors) {
  const std::vector<std::uint8_t> good =
      Make({"rgb8-lzw-strips", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW});
  auto cut = [&](std::size_t n) {
    return std::vector<std::uint8_t>(good.begin(), good.begin() + n);
  };
  // Garbles up to 32 bytes from the given offset and stops at the end of the file. XOR with a
  // nonzero constant changes each byte it touches.
  auto flip = [&](std::size_t at) {
    std::vector<std::uint8_t> b = good;
    for (std::size_t i = at; i < at + 32 && i < b.size(); ++i) b[i] ^= 0x5A;
    return b;
  };
  // The cuts leave half a header, a header with no directory behind it, and half the file. One
  // flip hits the start of the strip data just after the 8-byte header, the other the last 200
  // bytes, towards the end where libtiff puts the directory.
  for (const auto& bytes :
       {cut(4), cut(8), cut(good.size() / 2), flip(8), flip(good.size() - 200)}) {
    ImageFile image;
    std::string error;
    EXPECT_FALSE(DecodeImageFile(bytes, kMaxPixels, image, error));
    EXPECT_NE(error.find("TIFF"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  ImageFile image;
  std::string error;
  // 37 * 21 = 777 pixels against a limit of 100, on an intact file: the size alone is the reason
  // for the refusal.
  EXPECT_FALSE(DecodeImageFile(good, 100, image, error));
  EXPECT_EQ(error, "37 x 21 pixels is more than the 100 pixels allowed");

  // A tile claimed larger than the image itself by a few changed bytes:
  // refused before it is allocated.
  std::vector<std::uint8_t> huge = Make({"tiles", 16, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE,
                                         PLANARCONFIG_CONTIG, EXTRASAMPLE_UNASSALPHA, 16});
  // Searches for the whole directory entry: tag, type, a count of 1 and the value 16. Both types
  // are tried as the writer may use either, and a pattern that is not found changes nothing.
  // Setting the value's second byte makes each side over 16000, which at 8 bytes a pixel claims
  // about 2 GB for one tile.
  for (std::uint8_t tag : {0x42, 0x43}) {  // TileWidth, TileLength: SHORT or LONG 16
    for (std::uint8_t type : {3, 4}) {
      const std::uint8_t entry[] = {tag, 1, type, 0, 1, 0, 0, 0, 16, 0};
      auto at = std::search(huge.begin(), huge.end(), std::begin(entry), std::end(entry));
      if (at != huge.end()) at[9] = 0x40;  // 16384
    }
  }
  EXPECT_FALSE(DecodeImageFile(huge, kMaxPixels, image, error));
  EXPECT_NE(error.find("256 MB"), std::string::npos) << error;
}

// Test picture of 40 by 24 whose ramps fit a byte: 6 * 39 = 234, 10 * 23 = 230 and 11 * 23 = 253.
// The first four columns are fully transparent yet mostly have colour, which the lossless test
// needs.
Raster Gradient(PixelLayout layout, bool grey = false) {
  Raster r{40, 24, layout, {}};
  for (std::int32_t y = 0; y < r.height; ++y)
    for (std::int32_t x = 0; x < r.width; ++x) {
      const auto v = static_cast<std::uint8_t>(6 * x);
      r.pixels.insert(r.pixels.end(),
                      {v, grey ? v : std::uint8_t(10 * y), grey ? v : std::uint8_t(99)});
      if (HasAlpha(layout)) r.pixels.push_back(static_cast<std::uint8_t>(x < 4 ? 0 : 11 * y));
    }
  return r;
}

TEST(Webp, LosslessKeepsEveryByte) {
  for (PixelLayout layout :
       {PixelLayout::RGB, PixelLayout::BGR, PixelLayout::RGBA, PixelLayout::BGRA}) {
    SCOPED_TRACE(static_cast<int>(layout));
    ImageFile image;
    image.raster = Gradient(layout);
    EncodeOptions options;
    // Without this flag colours may shift, and the equality of pixels below would not hold.
    options.lossless = true;
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(EncodeWebp(image, options, file, error)) << error;
    ImageFile again;
    ASSERT_TRUE(DecodeImageFile(file, kMaxPixels, again, error)) << error;
    EXPECT_EQ(again.format, FileFormat::Webp);
    EXPECT_EQ(HasAlpha(again.raster.layout), HasAlpha(layout));
    // Colours under transparent pixels too, as PNG keeps them.
    EXPECT_EQ(Pixels(again.raster), Pixels(image.raster));
  }
}

TEST(Webp, LossyFollowsTheQuality) {
  ImageFile image;
  image.raster = Gradient(PixelLayout::BGRA);
  std::vector<std::uint8_t> low, high;
  std::string error;
  EncodeOptions options;
  // WebP takes its lossy quality from the same option as JPEG.
  options.jpegQuality = 10;
  ASSERT_TRUE(EncodeWebp(image, options, low, error)) << error;
  options.jpegQuality = 95;
  ASSERT_TRUE(EncodeWebp(image, options, high, error)) << error;
  // Quality is judged by file size first: an encoder that ignored the option would give two files
  // of equal length.
  EXPECT_LT(low.size(), high.size());
  ImageFile again;
  ASSERT_TRUE(DecodeWebp(high, kMaxPixels, again, error)) << error;
  const std::vector<Rgba> want = Pixels(image.raster), got = Pixels(again.raster);
  double colour = 0;
  int alphaWrong = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Colours under fully transparent pixels are left out of the sum, since lossy WebP need not
    // keep what cannot be seen. The mean still divides by all 960 pixels.
    if (want[i].a > 0)
      colour += std::abs(got[i].r - want[i].r) + std::abs(got[i].g - want[i].g) +
                std::abs(got[i].b - want[i].b);
    alphaWrong += got[i].a != want[i].a;
  }
  EXPECT_LT(colour / (3 * want.size()), 3);
  EXPECT_EQ(alphaWrong, 0);  // alpha is lossless at the default alpha quality
}

TEST(Webp, MetadataInItsChunks) {
  ImageFile image;
  image.raster = Gradient(PixelLayout::RGB);
  image.metadata.iccProfile = {9, 8, 7};
  // The smallest well-formed block: a header pointing at offset 8 and a directory there with zero
  // entries. It must come back byte for byte.
  image.metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  image.metadata.xmp = "<x:xmpmeta/>";
  std::vector<std::uint8_t> file;
  std::string error;
  ASSERT_TRUE(EncodeWebp(image, {}, file, error)) << error;
  ImageFile again;
  ASSERT_TRUE(DecodeImageFile(file, kMaxPixels, again, error)) << error;
  EXPECT_EQ(again.metadata.iccProfile, image.metadata.iccProfile);
  EXPECT_EQ(again.metadata.exif, image.metadata.exif);
  EXPECT_EQ(again.metadata.xmp, image.metadata.xmp);
  EXPECT_EQ(again.raster.width, 40);
}

TEST(Webp, BrokenFilesAndTooLargeImages) {
  ImageFile image;
  image.raster = Gradient(PixelLayout::RGB);
  std::vector<std::uint8_t> good;
  std::string error;
  ASSERT_TRUE(EncodeWebp(image, {}, good, error)) << error;
  auto cut = [&](std::size_t n) {
    return std::vector<std::uint8_t>(good.begin(), good.begin() + n);
  };
  std::vector<std::uint8_t> noise = good;
  // The first 30 bytes stay, among them the RIFF signature and the first chunk's header, so the
  // file is still recognised as WebP and fails in that decoder rather than as an unknown format.
  for (std::size_t i = 30; i < noise.size(); ++i) noise[i] ^= 0x5A;
  for (const auto& bytes : {cut(12), cut(30), cut(good.size() - 10), noise}) {
    ImageFile out;
    EXPECT_FALSE(DecodeImageFile(bytes, kMaxPixels, out, error));
    EXPECT_NE(error.find("WebP"), std::string::npos) << error;
  }
  ImageFile out;
  // 40 * 24 = 960 pixels against 100, again with an intact file.
  EXPECT_FALSE(DecodeImageFile(good, 100, out, error));
  EXPECT_EQ(error, "40 x 24 pixels is more than the 100 pixels allowed");
  // One pixel wider than the 16383 a side that WebP can code. The raster itself is valid, with 3
  // bytes for each pixel, so the width is the one ground for refusal.
  image.raster = {16384, 1, PixelLayout::RGB, std::vector<std::uint8_t>(3 * 16384)};
  EXPECT_FALSE(EncodeWebp(image, {}, good, error));
  EXPECT_NE(error.find("16383"), std::string::npos) << error;
}

// Whatever a fuzzer once tripped on must fail cleanly or give a sound image,
// which the filter then recolours and which is written back in its own format
// with its metadata, as the fuzz targets do (the sanitizer build runs this too).
TEST(Regressions, FuzzerFindingsDecodeCleanly) {
  // Counted so that an empty directory fails at the end instead of passing without having tested
  // anything.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kRegressions)) {
    if (entry.path().filename() == "MANIFEST") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(ReadFile(entry.path(), bytes, error)) << error;
    ImageFile image;
    // A refusal is a good outcome here as long as it gives a reason, in one line; the file then
    // has nothing more to check.
    if (!DecodeImageFile(bytes, kMaxPixels, image, error)) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      continue;
    }
    // A reference, so after AutoOrient below r.width and r.height are those of the turned image,
    // which is what the encoder is given.
    Raster& r = image.raster;
    // The filter works through a bare pointer with this stride and height, so the buffer has to
    // match them before it is handed over. ASSERT stops the test otherwise.
    ASSERT_EQ(r.pixels.size(), static_cast<std::size_t>(r.stride() * r.height));
    EXPECT_TRUE(MonoColorImage({r.pixels.data(), r.width, r.height, r.stride(), r.layout},
                               RgbFromHex(0xFFE0A0), RgbFromHex(0x201040)));
    AutoOrient(image);
    // What the format's writer holds is written back; what is wider (a
    // lossless WebP of 16384) is refused in one line.
    const std::int32_t most = CodecOf(image.format).maxSide;
    std::vector<std::uint8_t> encoded;
    // Success must agree with the format's limit in both directions: an image that fits has to be
    // written, and a larger one has to be refused.
    const bool written = EncodeImageFile(image, image.format, {}, encoded, error);
    if (r.width <= most && r.height <= most) {
      EXPECT_TRUE(written) << error;
    } else {
      EXPECT_FALSE(written);
      EXPECT_NE(error.find("too large for"), std::string::npos) << error;
    }
  }
  // Files skipped by the continue after a refusal were counted before it, so a directory of
  // undecodable inputs still passes.
  EXPECT_GT(files, 0);
}

// The pixels a header declares, for planning a batch: from the first bytes
// of each format that says, whatever follows.
TEST(Formats, HeadersSayHowManyPixelsTheyHold) {
  ImageFile image;
  image.raster = {37, 21, PixelLayout::RGB, std::vector<std::uint8_t>(37 * 21 * 3, 90)};
  // More than the 65533 bytes that one JPEG comment segment can hold.
  image.metadata.comments = {std::string(70000, 'c')};  // a long way to the JPEG's frame
  for (const Codec* codec : Codecs()) {
    SCOPED_TRACE(codec->name);
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(codec->encode(image, {}, file, error)) << error;
    const bool says = codec->format != FileFormat::Tiff;  // its directory may lie at its end
    // A HEIF says the picture it codes, which libheif allocates: x265 codes
    // none smaller than 64 square, and libheif pads it to that.
    const std::uint64_t pixels = codec->format == FileFormat::Heif ? 64u * 64 : 37u * 21;
    // Zero is the answer for an unknown size, so a caller must not take it for an empty image. The
    // expected count is 37 * 21 = 777, or 4096 for the HEIF.
    EXPECT_EQ(HeaderPixels(file), says ? pixels : 0u);
    // Too few bytes for the size: GIF's is in its first 10, and a JPEG XL
    // codestream's may take only the two after its signature.
    const bool compact = codec->format == FileFormat::Gif || codec->format == FileFormat::Jxl;
    // The same file cut to a prefix too short to hold the size: the answer must be zero rather
    // than a number read from beyond the bytes given.
    EXPECT_EQ(HeaderPixels({file.data(), compact ? 3u : 10u}), 0u);
  }
  // Longer than the 10-byte prefix tried above but with no format's signature, so the answer
  // depends on recognition and not on length.
  const std::uint8_t noise[] = {'n', 'o', 'i', 's', 'e', 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(HeaderPixels(noise), 0u);
}

}  // namespace
}  // namespace monocolor
