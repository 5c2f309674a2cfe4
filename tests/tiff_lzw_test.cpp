// TIFF's LZW both ways against libtiff's: the codes our encoder writes are
// the pixels to libtiff's decoder, libtiff's codes are the pixels to ours,
// and damaged codes fail as they fail in libtiff.
#include "tiff_lzw.h"

#include <gtest/gtest.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace monocolor {
namespace {

using tiff_detail::DecodeLzw;
using tiff_detail::LzwDecoded;
using tiff_detail::LzwEncoder;
using Bytes = std::vector<std::uint8_t>;

// That is 67,108,864 pixels, far above the largest picture here (60000 x 2), so the limit decides
// no result in these tests.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

// How a picture's samples run: camera grain (strings of a byte or two, the
// table full every few thousand bytes), a flat colour (strings thousands of
// bytes long) or a ramp.
enum class Pattern { Grain, Flat, Ramp };

// Grain draws from the generator on each call, so its values depend on the order of the calls;
// flat and ramp ignore the generator. The result is 16 bits wide, and callers with 8-bit samples
// keep the low byte.
std::uint16_t SampleOf(Pattern p, std::uint64_t i, std::mt19937& random) {
  switch (p) {
    case Pattern::Grain:
      return static_cast<std::uint16_t>(random());
    case Pattern::Flat:
      // The two bytes differ, so a 16-bit flat picture alternates bytes in the file before
      // prediction, while an 8-bit one keeps only 0x3C.
      return 0x5A3C;
    case Pattern::Ramp:
      // Rises by 2 or 3 a sample (0, 2, 4, 6, 9 for i from 0 to 4) and wraps in the cast.
      return static_cast<std::uint16_t>(i * 37 / 16);
  }
  return 0;
}

class TiffLzw : public testing::TempDirTest {
 protected:
  // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile in a
  // function that returns one.
  Bytes Read(const std::string& path) {
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(ReadFile(path, bytes, error)) << error;
    return bytes;
  }
  std::string Write(const Bytes& bytes) {
    const std::string path = (dir / ("file" + std::to_string(files_++) + ".tif")).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return path;
  }

 private:
  // Numbers the files Write makes, so that two written in one test never share a name. The fixture
  // is built anew for each test, so the count starts at 0 again.
  int files_ = 0;
};

// Our encoder's files, every strip decoded by libtiff into the samples that
// went in, with the predictor where the encoder applies it (not to palette
// indices).
TEST_F(TiffLzw, OurCodesAreTheSamplesToLibtiff) {
  const struct {
    const char* what;
    std::int32_t width, height;
    int depth;
    bool alpha, grey, indexed;
    Pattern pattern;
    int threads;
  } cases[] = {
      {"RGB, grain", 300, 200, 8, false, false, false, Pattern::Grain, 1},
      {"RGB, grain, on threads", 300, 200, 8, false, false, false, Pattern::Grain, 3},
      {"RGBA, ramp", 97, 61, 8, true, false, false, Pattern::Ramp, 1},
      {"grey, flat", 500, 40, 8, false, true, false, Pattern::Flat, 1},
      {"16-bit RGB, grain", 120, 50, 16, false, false, false, Pattern::Grain, 3},
      {"16-bit RGBA, ramp", 33, 17, 16, true, false, false, Pattern::Ramp, 1},
      {"16-bit grey, flat", 200, 30, 16, false, true, false, Pattern::Flat, 1},
      {"palette indices, grain", 256, 64, 8, false, false, true, Pattern::Grain, 1},
      {"one pixel of grey: a strip of one byte", 1, 1, 8, false, true, false, Pattern::Ramp, 1},
      {"one column of grey: strips of one byte", 1, 9, 8, false, true, false, Pattern::Grain, 1},
      // A row a strip, of 60,000 bytes: the table fills and clears ten times.
      {"wide RGB rows, grain", 20000, 3, 8, false, false, false, Pattern::Grain, 1},
      {"wide RGB rows, flat", 20000, 3, 8, false, false, false, Pattern::Flat, 1},
  };
  const std::vector<std::array<std::uint8_t, 3>> palette = {
      {10, 20, 30}, {200, 100, 0}, {0, 0, 255}, {255, 255, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Seeded again for each case, so a case gives the same samples whichever cases come before it.
    std::mt19937 random(7);
    ImageFile image;
    image.format = FileFormat::Tiff;
    image.grey = c.grey;
    Raster& r = image.raster;
    r.width = c.width;
    r.height = c.height;
    r.depth = c.depth;
    r.layout = c.alpha ? PixelLayout::RGBA : PixelLayout::RGB;
    AllocateRows(r);
    // The raster holds three or four channels even for grey and indexed pictures; only the file
    // holds fewer.
    const int channels = c.alpha ? 4 : 3;
    // Samples a pixel in the file: 1 for an index, 1 for grey or 2 with alpha, otherwise all
    // channels.
    const int written = c.indexed ? 1 : c.grey ? 1 + c.alpha : channels;
    // The samples as the file holds them, in the machine's order.
    std::vector<std::uint16_t> expected;
    // Counts samples over the whole picture, not from each row, so a ramp runs on past the row
    // ends. It advances by every channel, including those that grey and indexed pictures overwrite
    // below.
    std::uint64_t i = 0;
    for (std::int32_t y = 0; y < r.height; ++y)
      for (std::int32_t x = 0; x < r.width; ++x) {
        std::uint16_t v[4];
        for (int k = 0; k < channels; ++k) {
          v[k] = SampleOf(c.pattern, i++, random);
          // Cut to a byte before the sample goes into both the raster and the expected list, or
          // the two would differ in the high byte.
          if (c.depth == 8) v[k] &= 0xFF;
        }
        // Grey is three equal channels in the raster. The first drawn value wins, and alpha in
        // v[3] stays as drawn.
        if (c.grey) v[1] = v[2] = v[0];
        if (c.indexed) {
          // The remainder picks one of the four colours: a sample of 7 gives index 3, white. The
          // colours all differ, so each pixel of the raster matches one index only.
          const std::size_t index = v[0] % palette.size();
          std::copy(palette[index].begin(), palette[index].end(), v);
          expected.push_back(static_cast<std::uint16_t>(index));
        } else {
          // The second sample of a grey pixel is its alpha, which sits in v[3]; v[1] is just a
          // copy of the grey.
          for (int k = 0; k < written; ++k) expected.push_back(v[c.grey && k == 1 ? 3 : k]);
        }
        for (int k = 0; k < channels; ++k) {
          // The offset is counted in samples and then scaled to bytes: x = 2, k = 1 with four
          // 16-bit channels is (2 * 4 + 1) * 2 = 18 bytes into the row.
          std::uint8_t* at =
              r.row(y) + (std::size_t{static_cast<std::uint32_t>(x)} * channels + k) *
                             static_cast<std::size_t>(c.depth / 8);
          if (c.depth == 16)
            std::memcpy(at, &v[k], 2);
          else
            *at = static_cast<std::uint8_t>(v[k]);
        }
      }
    EncodeOptions options;
    options.threads = c.threads;
    // The raster stays RGB; it is the palette in the options that asks for indices in the file.
    if (c.indexed) options.palette = palette;
    Bytes file;
    std::string error;
    ASSERT_TRUE(EncodeImageFile(image, FileFormat::Tiff, options, file, error)) << error;

    // The temporary path string lives until the end of this whole statement, so its pointer holds
    // while TIFFOpen runs.
    TIFF* tif = TIFFOpen(Write(file).c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint16_t compression = 0, predictor = 0, perPixel = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    // The defaulted getter gives PREDICTOR_NONE when the file has no predictor tag; the plain
    // getter would leave the 0 set above.
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &perPixel);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(predictor, c.indexed ? PREDICTOR_NONE : PREDICTOR_HORIZONTAL);
    EXPECT_EQ(perPixel, written);
    Bytes decoded;
    // The size of a full strip. The last strip may have fewer rows, so only the bytes the read
    // reports are appended below.
    const tmsize_t stripBytes = TIFFStripSize(tif);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
      Bytes strip(static_cast<std::size_t>(stripBytes));
      const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), stripBytes);
      ASSERT_GT(got, 0) << "strip " << s;
      decoded.insert(decoded.end(), strip.begin(), strip.begin() + got);
    }
    TIFFClose(tif);
    // Must stop the test when it fails, since the loop below reads as many bytes as the expected
    // samples need.
    ASSERT_EQ(decoded.size(), expected.size() * static_cast<std::size_t>(c.depth / 8));
    std::vector<std::uint16_t> samples(expected.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
      // libtiff has already undone the predictor and put 16-bit samples in the machine's order, so
      // they are copied as they lie.
      if (c.depth == 16)
        std::memcpy(&samples[k], decoded.data() + 2 * k, 2);
      else
        samples[k] = decoded[k];
    }
    EXPECT_TRUE(samples == expected);
  }
}

// A file libtiff writes, uncompressed or in LZW with the predictor or not;
// a tile size of 0 writes strips of rowsPerStrip rows.
struct Written {
  const char* mode;  // "w", or "wb" for the other byte order
  std::uint32_t width, height;
  std::uint16_t bits, perPixel, photometric, planar, predictor;
  // One of the two is in use and the other is 0 in the cases below. With no tiles, rowsPerStrip
  // must not be 0, as the strip count is found by dividing by it.
  std::uint32_t tile, rowsPerStrip;
  Pattern pattern;
  std::uint16_t fill = FILLORDER_MSB2LSB;
};

// A failed ASSERT here leaves this function only; the calling test goes on and then fails when it
// reads the file.
void WriteWithLibtiff(const std::string& path, const Written& w, std::uint16_t compression) {
  TIFF* tif = TIFFOpen(path.c_str(), w.mode);
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, w.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, w.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, w.perPixel);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, w.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, w.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_FILLORDER, w.fill);
  // The predictor tag belongs to the LZW codec, so it can be set only once the compression is, and
  // not for an uncompressed file.
  if (compression == COMPRESSION_LZW) TIFFSetField(tif, TIFFTAG_PREDICTOR, w.predictor);
  const std::uint16_t colours = w.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  // Samples beyond the colours must be declared: RGB with 4 a pixel has one extra, marked as alpha
  // not multiplied into the colours.
  if (w.perPixel > colours) {
    const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  if (w.photometric == PHOTOMETRIC_PALETTE) {
    // One entry for each value a sample can take, 256 at 8 bits. The entries wrap at 16 bits (16 *
    // 4111 = 65776 becomes 240) but stay distinct because 4111 is odd.
    std::vector<std::uint16_t> map(std::size_t{1} << w.bits);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>(i * 4111);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  }
  // The fixed seed and the fixed order of blocks give the LZW file and the uncompressed one the
  // same samples, which the comparison of the two rests on.
  std::mt19937 random(11);
  std::uint64_t i = 0;
  // Fills byte by byte whatever the sample depth, so the halves of a 16-bit sample come from two
  // draws. The count runs on from block to block.
  auto fill = [&](Bytes& block) {
    for (std::size_t k = 0; k < block.size(); ++k)
      block[k] = static_cast<std::uint8_t>(SampleOf(w.pattern, i++, random));
  };
  if (w.tile != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, w.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, w.tile);
    // Every tile is full size, also at the picture's edge: 40 x 40 in tiles of 16 takes 3 x 3
    // tiles, and the samples beyond the edge are filled too.
    Bytes block(static_cast<std::size_t>(TIFFTileSize(tif)));
    for (ttile_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
      fill(block);
      ASSERT_GE(TIFFWriteEncodedTile(tif, t, block.data(), static_cast<tmsize_t>(block.size())), 0);
    }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, w.rowsPerStrip);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
      // Strips in one plane, rounded up. Separate planes number their strips one plane after
      // another, so the remainder finds the place within a plane: with 30 rows by 4 there are 8
      // strips, and strip 15 is the last of the second plane, with 30 - 7 * 4 = 2 rows.
      const std::uint32_t perPlane = (w.height + w.rowsPerStrip - 1) / w.rowsPerStrip;
      const std::uint32_t rows = std::min(w.rowsPerStrip, w.height - s % perPlane * w.rowsPerStrip);
      Bytes block(static_cast<std::size_t>(TIFFVStripSize(tif, rows)));
      fill(block);
      ASSERT_GE(TIFFWriteEncodedStrip(tif, s, block.data(), static_cast<tmsize_t>(block.size())),
                0);
    }
  }
  TIFFClose(tif);
}

// libtiff's LZW files decode, on one thread and several, to the pixels of
// the same samples written uncompressed.
TEST_F(TiffLzw, LibtiffsCodesAreTheSamplesToUs) {
  const Written cases[] = {
      {"w", 300, 70, 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 2, 0, 3, Pattern::Grain},
      {"w", 300, 70, 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 1, 0, 3, Pattern::Ramp},
      {"w", 99, 40, 8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 2, 0, 7, Pattern::Ramp},
      {"w", 64, 64, 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 2, 16, 0, Pattern::Grain},
      {"w", 50, 30, 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, 2, 0, 4, Pattern::Ramp},
      {"w", 80, 20, 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 2, 0, 5, Pattern::Grain},
      {"wb", 80, 20, 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 2, 0, 5, Pattern::Grain},
      {"wb", 80, 20, 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 1, 0, 5, Pattern::Ramp},
      {"wb", 40, 40, 16, 4, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, 2, 16, 0, Pattern::Grain},
      {"w", 1, 9, 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 2, 0, 1, Pattern::Grain},
      {"w", 60000, 2, 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 1, 0, 1, Pattern::Grain},
      {"w", 5000, 4, 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 1, 0, 2, Pattern::Flat},
      {"w", 70, 20, 8, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG, 1, 0, 6, Pattern::Grain},
      {"w", 70, 20, 4, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, 1, 0, 6, Pattern::Grain},
      // Bits from the low end of each byte: libtiff's decoder's.
      {"w", 70, 20, 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, 2, 0, 6, Pattern::Grain,
       FILLORDER_LSB2MSB},
  };
  for (const Written& w : cases) {
    SCOPED_TRACE(::testing::Message()
                 << w.mode << " " << w.width << "x" << w.height << ", " << w.bits << " bits x "
                 << w.perPixel << ", planar " << w.planar << ", predictor " << w.predictor
                 << ", tile " << w.tile << ", fill " << w.fill);
    const std::string lzw = (dir / "lzw.tif").string(), plain = (dir / "plain.tif").string();
    WriteWithLibtiff(lzw, w, COMPRESSION_LZW);
    // The uncompressed file goes through the same decoder, so layout, byte order and palette are
    // treated alike and a difference points to the LZW path.
    WriteWithLibtiff(plain, w, COMPRESSION_NONE);
    ImageFile want;
    std::string error;
    ASSERT_TRUE(DecodeImageFile(Read(plain), kMaxPixels, want, error)) << error;
    for (int threads : {1, 3}) {
      ImageFile got;
      ASSERT_TRUE(DecodeImageFile(Read(lzw), kMaxPixels, got, error, nullptr, threads)) << error;
      EXPECT_TRUE(got.raster.pixels == want.raster.pixels) << threads << " threads";
    }
  }
}

// Codes of 9 to 12 bits, most significant bit first.
class Codes {
 public:
  // Appends one code and returns the object so that calls chain. Fewer than 8 bits wait between
  // calls: 256 writes 0x80 and leaves one 0 bit, then 65 writes 0x10 and leaves the bits 01. A
  // code must fit its width, or it would overwrite bits of the code before.
  Codes& operator()(unsigned code, unsigned width = 9) {
    acc_ = acc_ << width | code;
    for (bits_ += width; bits_ >= 8; bits_ -= 8)
      bytes_.push_back(static_cast<std::uint8_t>(acc_ >> (bits_ - 8)));
    return *this;
  }
  Bytes bytes() const {
    Bytes b = bytes_;
    // Pads the waiting bits with zeros into a copy, so the object itself is unchanged: 01 left
    // over becomes 0x40.
    if (bits_ > 0) b.push_back(static_cast<std::uint8_t>(acc_ << (8 - bits_)));
    return b;
  }

 private:
  Bytes bytes_;
  std::uint64_t acc_ = 0;
  unsigned bits_ = 0;
};

// A clear code, then count bytes each in a code of its own and no clear:
// the table fills past its last code, as libtiff allows 1024 strings.
Bytes WithoutClear(unsigned count) {
  Codes c;
  c(256);
  // 258 is the first free code after clear (256) and end (257). The first byte after a clear makes
  // no string; each later one does, so 4862 bytes make 4861 strings, codes 258 to 5118, which is
  // 1023 past 4095. One byte more makes it 1024.
  unsigned next = 258, width = 9;
  c(1);
  for (unsigned i = 1; i < count; ++i) {
    c(1, width);
    // The width grows one code early, as TIFF's LZW has it: once next is 511, the following code
    // takes 10 bits. At 12 bits it stays, though next counts on.
    if (++next + 1 >= 1u << width && width < 12) ++width;
  }
  return c(257, width).bytes();
}

// libtiff's decoding of codes as one strip of a grey picture size bytes wide:
// whether it gives them all.
bool LibtiffDecodes(const std::string& path, const Bytes& codes, std::size_t size, Bytes& out) {
  // Quiet: the damaged codes are meant.
  const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
  // The handlers are global to the process, so both old ones are kept and put back before
  // returning.
  const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(size));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  // The raw call stores the codes as given, without libtiff's encoder, which is how damaged codes
  // get into a well-formed file.
  TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(codes.data()),
                    static_cast<tmsize_t>(codes.size()));
  TIFFClose(tif);
  tif = TIFFOpen(path.c_str(), "r");
  out.assign(size, 0);
  const tmsize_t got = TIFFReadEncodedStrip(tif, 0, out.data(), static_cast<tmsize_t>(size));
  TIFFClose(tif);
  TIFFSetErrorHandler(errors);
  TIFFSetWarningHandler(warnings);
  // A failed read gives -1 and a short one fewer bytes; both count as not decoded.
  return got == static_cast<tmsize_t>(size);
}

TEST_F(TiffLzw, DamagedCodesFailWhereLibtiffsDecoderFails) {
  // The size decides as much as the codes: once that many bytes are out, the result is whole
  // whatever follows. After 65, code 258 is the string being made, 65 65, so three bytes come out.
  // After 65 and 66 the next code to be made is 259, so 300 has no meaning.
  const struct {
    const char* what;
    Bytes codes;
    std::size_t size;
    LzwDecoded result;
  } cases[] = {
      {"two bytes", Codes()(256)(65)(66)(257).bytes(), 2, LzwDecoded::Whole},
      {"clear codes after each other", Codes()(256)(256)(65)(66)(257).bytes(), 2,
       LzwDecoded::Whole},
      {"a code for the string being made", Codes()(256)(65)(258)(257).bytes(), 3,
       LzwDecoded::Whole},
      {"codes past the bytes asked for", Codes()(256)(65)(66)(67)(68).bytes(), 2,
       LzwDecoded::Whole},
      {"no end code after the bytes", Codes()(256)(65)(66).bytes(), 2, LzwDecoded::Whole},
      {"1023 strings past the last code", WithoutClear(4862), 4862, LzwDecoded::Whole},
      {"1024 strings past the last code", WithoutClear(4863), 4863, LzwDecoded::Corrupt},
      {"no clear code first", Codes()(65)(66)(257).bytes(), 2, LzwDecoded::Corrupt},
      {"a string first after the clear", Codes()(256)(258)(257).bytes(), 2, LzwDecoded::Corrupt},
      {"a code past the next", Codes()(256)(65)(66)(300)(257).bytes(), 6, LzwDecoded::Corrupt},
      {"the end code too early", Codes()(256)(65)(257).bytes(), 3, LzwDecoded::CutShort},
      {"the codes cut short", Codes()(256)(65)(66).bytes(), 3, LzwDecoded::CutShort},
      {"nothing", {}, 3, LzwDecoded::CutShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes ours(c.size), theirs;
    EXPECT_EQ(DecodeLzw(c.codes, ours), c.result);
    const bool decoded = LibtiffDecodes((dir / "strip.tif").string(), c.codes, c.size, theirs);
    // libtiff only tells success from failure, so corrupt and cut short both have to match its
    // failure here.
    EXPECT_EQ(decoded, c.result == LzwDecoded::Whole);
    if (decoded) {
      EXPECT_TRUE(ours == theirs);
    }
  }
  // Told in our words, the strip named.
  const struct {
    Bytes codes;
    const char* says;
  } files[] = {
      {Codes()(256)(65)(66)(300)(257).bytes(),
       "TIFF strip 1 of 1 cannot be decoded: its LZW codes are damaged"},
      {Codes()(256)(65)(257).bytes(), "the TIFF picture data is cut short"},
  };
  for (const auto& f : files) {
    Bytes ignored;
    const std::string path = (dir / "file.tif").string();
    // Called for the file it leaves behind. A width of 6 is more than either set of codes yields,
    // so decoding cannot finish before the fault is met.
    LibtiffDecodes(path, f.codes, 6, ignored);
    ImageFile image;
    std::string error;
    for (int threads : {1, 3}) {
      EXPECT_FALSE(DecodeImageFile(Read(path), kMaxPixels, image, error, nullptr, threads));
      EXPECT_EQ(error, f.says);
    }
  }
}

// The old codes, least significant bit first, are libtiff's to decode.
TEST_F(TiffLzw, OldCodesAreDecodedByLibtiff) {
  Bytes codes;
  std::uint32_t acc = 0;
  unsigned bits = 0;
  for (unsigned code : {256u, 65u, 66u, 67u, 257u}) {
    // Each code goes in above the bits still waiting, and bytes leave from the low end. The clear
    // code becomes 0x00 and then a set lowest bit in the next byte (0x83 with 65 above it), where
    // the newer order begins with 0x80; that start tells the two apart.
    acc |= code << bits;
    for (bits += 9; bits >= 8; bits -= 8, acc >>= 8)
      codes.push_back(static_cast<std::uint8_t>(acc));
  }
  // Five codes of 9 bits are 45 bits: five whole bytes and 5 bits left for this last one.
  codes.push_back(static_cast<std::uint8_t>(acc));
  Bytes ours(3), theirs;
  EXPECT_EQ(DecodeLzw(codes, ours), LzwDecoded::OldStyle);
  const std::string path = (dir / "old.tif").string();
  ASSERT_TRUE(LibtiffDecodes(path, codes, 3, theirs));
  EXPECT_EQ(theirs, (Bytes{65, 66, 67}));
  ImageFile image;
  std::string error;
  ASSERT_TRUE(DecodeImageFile(Read(path), kMaxPixels, image, error)) << error;
  // Each grey sample is expected three times, as the raster holds grey in RGB.
  EXPECT_EQ(image.raster.pixels, (Bytes{65, 65, 65, 66, 66, 66, 67, 67, 67}));
}

// Our encoder's codes decode to the bytes by our decoder, strip after strip
// through one encoder, whatever the strip's length and kind.
TEST(TiffLzwCodes, EncodedBytesDecodeToThemselves) {
  // Shared by all strips, so anything left in its table from one strip would spoil the next. The
  // codes buffer is handed over again uncleared too, so Encode has to replace its contents.
  LzwEncoder encoder;
  std::mt19937 random(3);
  Bytes codes;
  for (std::size_t size : {1, 2, 3, 17, 4093, 4094, 4095, 20000, 100000})
    for (Pattern p : {Pattern::Grain, Pattern::Flat, Pattern::Ramp}) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, pattern " << static_cast<int>(p));
      Bytes bytes(size);
      // The index starts at 0 for each strip but the generator runs on, so every grain strip has
      // new bytes.
      for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(SampleOf(p, i, random));
      encoder.Encode(bytes, codes);
      Bytes back(size);
      EXPECT_EQ(DecodeLzw(codes, back), LzwDecoded::Whole);
      EXPECT_TRUE(back == bytes);
    }
}

}  // namespace
}  // namespace monocolor
