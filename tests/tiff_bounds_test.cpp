// TIFF files whose work is out of all proportion to their picture, made byte
// by byte, and what the decoder does with them: refused before decoding, or
// decoded within a small multiple of the picture's bytes, counted by the
// decoder; its messages in our words; the warnings for what it leaves out.
#include <gtest/gtest.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/tiff.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace monocolor {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxPixels = 1u << 24;

// One directory entry of a hand-made file: SHORT or LONG values, or offsets
// into the data after the directory.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG
  std::vector<std::uint32_t> values;
  bool intoData = false;  // values are offsets from the start of the data
};

Entry Short(std::uint16_t tag, std::vector<std::uint32_t> values) { return {tag, 3, values}; }
Entry Long(std::uint16_t tag, std::vector<std::uint32_t> values) { return {tag, 4, values}; }
Entry Offsets(std::uint16_t tag, std::vector<std::uint32_t> values) {
  return {tag, 4, values, true};
}

void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The place of the first directory's pointer to the next one in a file
// RawTiff made with entries.
std::size_t NextPointer(std::size_t entries) { return 8 + 2 + 12 * entries; }

// A little-endian TIFF: the header, one directory (entries in tag order),
// the values that do not fit in their entries, then data.
std::vector<std::uint8_t> RawTiff(const std::vector<Entry>& entries,
                                  const std::vector<std::uint8_t>& data) {
  std::size_t place = NextPointer(entries.size()) + 4;
  std::vector<std::size_t> outOfLine;
  for (const Entry& e : entries) {
    const std::size_t size = e.values.size() * (e.type == 3 ? 2 : 4);
    outOfLine.push_back(size > 4 ? place : 0);
    if (size > 4) place += size;
  }
  const std::size_t dataAt = place;
  std::vector<std::uint8_t> b(dataAt + data.size());
  std::memcpy(b.data(), "II*\0", 4);
  Put(b, 4, 8, 4);
  Put(b, 8, static_cast<std::uint32_t>(entries.size()), 2);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const std::size_t at = 10 + 12 * i;
    const int bytes = e.type == 3 ? 2 : 4;
    Put(b, at, e.tag, 2);
    Put(b, at + 2, e.type, 2);
    std::size_t to = outOfLine[i] != 0 ? outOfLine[i] : at + 8;
    Put(b, at + 4, static_cast<std::uint32_t>(e.values.size()), 4);
    if (outOfLine[i] != 0) Put(b, at + 8, static_cast<std::uint32_t>(outOfLine[i]), 4);
    for (std::uint32_t v : e.values) {
      Put(b, to, e.intoData ? static_cast<std::uint32_t>(dataAt + v) : v, bytes);
      to += bytes;
    }
  }
  std::copy(data.begin(), data.end(), b.begin() + static_cast<std::ptrdiff_t>(dataAt));
  return b;
}

// A zlib stream of stored blocks: what Deflate-compressed TIFF data is,
// without linking zlib.
std::vector<std::uint8_t> Deflated(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> out = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, 65535);
    const bool last = at + n == bytes.size();
    out.insert(out.end(), {std::uint8_t(last), std::uint8_t(n), std::uint8_t(n >> 8),
                           std::uint8_t(~n), std::uint8_t(~n >> 8)});
    out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + n);
    at += n;
  } while (at < bytes.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : bytes) a = (a + v) % 65521, b = (b + a) % 65521;
  const std::uint32_t adler = b << 16 | a;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(adler >> shift));
  return out;
}

// The entries of a picture in one strip of data, 8 bits a sample.
std::vector<Entry> OneStrip(std::uint32_t width, std::uint32_t height, std::uint32_t samples,
                            std::uint32_t photometric, std::uint32_t rowsPerStrip,
                            std::uint32_t compression, std::uint32_t dataBytes) {
  return {Long(TIFFTAG_IMAGEWIDTH, {width}),
          Long(TIFFTAG_IMAGELENGTH, {height}),
          Short(TIFFTAG_BITSPERSAMPLE, std::vector<std::uint32_t>(samples, 8)),
          Short(TIFFTAG_COMPRESSION, {compression}),
          Short(TIFFTAG_PHOTOMETRIC, {photometric}),
          Offsets(TIFFTAG_STRIPOFFSETS, {0}),
          Short(TIFFTAG_SAMPLESPERPIXEL, {samples}),
          Long(TIFFTAG_ROWSPERSTRIP, {rowsPerStrip}),
          Long(TIFFTAG_STRIPBYTECOUNTS, {dataBytes})};
}

// Tiles of tileWidth x tileLength over a grey picture, every one of them
// pointing at the same data.
std::vector<std::uint8_t> SharedTiles(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t tileWidth, std::uint32_t tileLength,
                                      std::uint32_t samples,
                                      const std::vector<std::uint8_t>& data) {
  const std::uint32_t tiles =
      (width + tileWidth - 1) / tileWidth * ((height + tileLength - 1) / tileLength) * samples;
  std::vector<Entry> entries = {
      Long(TIFFTAG_IMAGEWIDTH, {width}),
      Long(TIFFTAG_IMAGELENGTH, {height}),
      Short(TIFFTAG_BITSPERSAMPLE, std::vector<std::uint32_t>(samples, 8)),
      Short(TIFFTAG_COMPRESSION, {COMPRESSION_ADOBE_DEFLATE}),
      Short(TIFFTAG_PHOTOMETRIC,
            {samples >= 3 ? std::uint32_t{PHOTOMETRIC_RGB} : PHOTOMETRIC_MINISBLACK}),
      Short(TIFFTAG_SAMPLESPERPIXEL, {samples}),
      Short(TIFFTAG_PLANARCONFIG, {PLANARCONFIG_SEPARATE}),
      Long(TIFFTAG_TILEWIDTH, {tileWidth}),
      Long(TIFFTAG_TILELENGTH, {tileLength}),
      Offsets(TIFFTAG_TILEOFFSETS, std::vector<std::uint32_t>(tiles, 0)),
      Long(TIFFTAG_TILEBYTECOUNTS,
           std::vector<std::uint32_t>(tiles, static_cast<std::uint32_t>(data.size())))};
  if (samples == 4) entries.push_back(Short(TIFFTAG_EXTRASAMPLES, {EXTRASAMPLE_UNASSALPHA}));
  return RawTiff(entries, data);
}

// An RGB picture of 16 x 16 with 60,000 extra samples of no kind declared,
// in one strip of each plane or one strip of all, sharing data.
std::vector<std::uint8_t> ManyExtraSamples(std::uint32_t planar,
                                           const std::vector<std::uint8_t>& data) {
  constexpr std::uint32_t kSamples = 60003;
  const std::uint32_t strips = planar == PLANARCONFIG_SEPARATE ? kSamples : 1;
  return RawTiff({Long(TIFFTAG_IMAGEWIDTH, {16}), Long(TIFFTAG_IMAGELENGTH, {16}),
                  Short(TIFFTAG_BITSPERSAMPLE, std::vector<std::uint32_t>(kSamples, 8)),
                  Short(TIFFTAG_COMPRESSION, {COMPRESSION_ADOBE_DEFLATE}),
                  Short(TIFFTAG_PHOTOMETRIC, {PHOTOMETRIC_RGB}),
                  Offsets(TIFFTAG_STRIPOFFSETS, std::vector<std::uint32_t>(strips, 0)),
                  Short(TIFFTAG_SAMPLESPERPIXEL, {kSamples}), Long(TIFFTAG_ROWSPERSTRIP, {16}),
                  Long(TIFFTAG_STRIPBYTECOUNTS,
                       std::vector<std::uint32_t>(strips, static_cast<std::uint32_t>(data.size()))),
                  Short(TIFFTAG_PLANARCONFIG, {planar}),
                  Short(TIFFTAG_EXTRASAMPLES, std::vector<std::uint32_t>(kSamples - 3, 0))},
                 data);
}

// DecodeTiff's outcome with the bytes it says libtiff decoded, which the
// tests of cost count (decoded.h's decode does not give them).
struct TiffDecoded {
  bool ok;
  std::string error;
  std::uint64_t bytes;  // what the decoder says libtiff decoded
  ImageFile image;
};

TiffDecoded DecodeCounted(const std::vector<std::uint8_t>& file) {
  TiffDecoded d{};
  d.ok = DecodeTiff(file, kMaxPixels, d.image, d.error, &d.bytes);
  return d;
}

// What a user is to read: one line of our words, nothing of libtiff's.
void ExpectPlain(const std::string& error) {
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  for (const char* libtiffs :
       {"scanline", "4294967295", "Read error", "Decode", "TIFFRead", "Sorry", "TIFF: "})
    EXPECT_EQ(error.find(libtiffs), std::string::npos) << error;
}

TEST(TiffBounds, WorkOutOfProportionIsRefusedBeforeDecoding) {
  const std::vector<std::uint8_t> zeros = Deflated(std::vector<std::uint8_t>(4096));
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    const char* says;
  } cases[] = {
      // 4,000 tiles of 80 MB each over 16,000 pixels, sharing 40 bytes.
      {"tiles taller than the picture", SharedTiles(16000, 1, 16, 5000000, 4, zeros),
       "tiles of 16 x 5000000 pixels on a 16000 x 1 picture"},
      {"tiles wider than the picture", SharedTiles(16, 16, 65536, 16, 1, zeros),
       "tiles of 65536 x 16 pixels on a 16 x 16 picture"},
      {"65535 samples for RGB",
       RawTiff(OneStrip(16, 16, 65535, PHOTOMETRIC_RGB, 16, COMPRESSION_ADOBE_DEFLATE,
                        static_cast<std::uint32_t>(zeros.size())),
               zeros),
       "65535 samples per pixel for an RGB picture"},
      {"5 samples for grey",
       RawTiff(OneStrip(16, 16, 5, PHOTOMETRIC_MINISBLACK, 16, COMPRESSION_ADOBE_DEFLATE,
                        static_cast<std::uint32_t>(zeros.size())),
               zeros),
       "5 samples per pixel for a grey picture"},
      // Declared, but a pixel of 60,003 bytes for the 3 any reader takes.
      {"60,000 extra samples in each pixel", ManyExtraSamples(PLANARCONFIG_CONTIG, zeros),
       "the TIFF strips or tiles decode to far more than the picture's bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TiffDecoded d = DecodeCounted(c.file);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, c.says);
    EXPECT_EQ(d.bytes, 0u);
  }
}

// Layouts a sound writer makes, larger than the picture needs, are decoded,
// and cost what the picture in whole tiles or strips of its rows takes.
TEST(TiffBounds, SpareRowsAndTilesAreDecodedWithinTheirBytes) {
  const std::vector<std::uint8_t> grey(64 * 8, 77);
  // RowsPerStrip past the height: one strip of the rows there are.
  const std::vector<std::uint8_t> tallStrip =
      RawTiff(OneStrip(64, 8, 1, PHOTOMETRIC_MINISBLACK, 1000000, COMPRESSION_NONE, 64 * 8), grey);
  TiffDecoded d = DecodeCounted(tallStrip);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.bytes, 64u * 8);
  EXPECT_EQ(d.image.raster.pixels[3 * (64 * 8 - 1)], 77);

  // One tile of 256 x 256 over a picture of 10 x 10, as writers that use one
  // tile size for every picture make.
  const std::vector<std::uint8_t> tile = Deflated(std::vector<std::uint8_t>(256 * 256, 9));
  d = DecodeCounted(SharedTiles(10, 10, 256, 256, 1, tile));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.bytes, 256u * 256);
  EXPECT_EQ(d.image.raster.width, 10);
  EXPECT_EQ(d.image.raster.pixels[0], 9);

  // 60,000 planes of extra samples: only the colours' are decoded.
  d = DecodeCounted(
      ManyExtraSamples(PLANARCONFIG_SEPARATE, Deflated(std::vector<std::uint8_t>(256, 5))));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.bytes, 3u * 256);
  EXPECT_EQ(d.image.raster.pixels[0], 5);
}

// Every tile pointing at the same megabyte of compressed data: each read
// takes it all, so the file is read far more often than a sound one.
TEST(TiffBounds, TilesSharingTheirDataAreRefusedOnceReadOverAndOver) {
  std::vector<std::uint8_t> data = Deflated(std::vector<std::uint8_t>(16 * 16));
  data.resize(1 << 20);
  const TiffDecoded d = DecodeCounted(SharedTiles(256, 256, 16, 16, 1, data));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.error, "the TIFF strips or tiles read the same bytes over and over");
  EXPECT_LE(d.bytes, 16u * 16 * 4);
}

std::uint64_t StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  return 0;
}

class TiffFile : public testing::TempDirTest {
 protected:
  // A white picture of width x height, bilevel and CCITT G4 compressed in
  // one strip, through libtiff; pages of it.
  std::vector<std::uint8_t> Bilevel(std::uint32_t width, std::uint32_t height, int pages = 1,
                                    std::uint16_t bits = 1) {
    const fs::path path = dir / "file.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return {};
    const std::vector<std::uint8_t> row((width * bits + 7) / 8 * 2, 0);
    for (int page = 0; page < pages; ++page) {
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(tif, TIFFTAG_COMPRESSION,
                   bits == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
      for (std::uint32_t y = 0; y < height; ++y)
        EXPECT_GE(TIFFWriteScanline(tif, const_cast<std::uint8_t*>(row.data()), y, 0), 0);
      EXPECT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ReadFile(path, bytes, error)) << error;
    return bytes;
  }
};

// A page of fax in a few kilobytes, in one strip: decoded from its own bits
// into the picture, beside which the decoder holds no more than the strip.
TEST_F(TiffFile, BilevelPicturesAreExpandedStripByStrip) {
  constexpr std::uint32_t kSide = 4096;
  const std::vector<std::uint8_t> file = Bilevel(kSide, kSide);
  ASSERT_LT(file.size(), 8192u);
  const std::uint64_t before = StatusKilobytes("VmRSS:");
  {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
  }
  TiffDecoded d = DecodeCounted(file);
  const std::uint64_t peak = StatusKilobytes("VmHWM:");
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.bytes, std::uint64_t{kSide} * kSide / 8);
  const std::uint64_t picture = d.image.raster.pixels.size() / 1024;
  EXPECT_EQ(picture, 3u * kSide * kSide / 1024);
  EXPECT_EQ(d.image.raster.pixels[0], 255);
  // Four bytes a pixel beside it would be 2.3 times the picture.
  ASSERT_GT(peak, before);
  EXPECT_LT(peak - before, picture + picture / 4);
}

TEST_F(TiffFile, WhatIsLeftOutIsWarnedOf) {
  // Every page is read: none is left out.
  TiffDecoded d = DecodeCounted(Bilevel(40, 30, 3));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.image.warnings.empty());
  EXPECT_EQ(d.image.pages.size(), 2u);

  d = DecodeCounted(Bilevel(40, 30, 1, 16));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.image.warnings, std::vector<std::string>{"16-bit channels written as 8-bit"});

  d = DecodeCounted(Bilevel(40, 30));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.image.warnings.empty());

  // Directories after the first: empty ones chained on, which libtiff
  // cannot read, and a chain looping back to the first, which loses nothing.
  const std::vector<Entry> entries =
      OneStrip(8, 8, 1, PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_NONE, 64);
  const std::vector<std::uint8_t> one = RawTiff(entries, std::vector<std::uint8_t>(64));
  auto chained = [&](std::uint32_t pages, bool loop) {
    std::vector<std::uint8_t> b = one;
    std::size_t next = NextPointer(entries.size());
    for (std::uint32_t i = 1; i < pages; ++i) {
      const auto at = static_cast<std::uint32_t>(b.size());
      Put(b, next, at, 4);
      b.resize(b.size() + 6, 0);  // no entries, no next
      next = at + 2;
    }
    if (loop) Put(b, next, 8, 4);
    return b;
  };
  const struct {
    std::vector<std::uint8_t> file;
    std::vector<std::string> warnings;
  } cases[] = {
      {chained(1, true), {}},
      {chained(2, true), {"page 2 and any after it cannot be read"}},
      {chained(4, false), {"page 2 and any after it cannot be read"}},
      {chained(5000, false), {"page 2 and any after it cannot be read"}},
  };
  for (const auto& c : cases) {
    d = DecodeCounted(c.file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.image.warnings, c.warnings);
  }
}

TEST(TiffBounds, BrokenDataIsToldInOurWords) {
  std::vector<std::uint8_t> pixels(64 * 8);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> deflated = Deflated(pixels);
  const auto size = static_cast<std::uint32_t>(deflated.size());
  auto grey = [&](std::uint32_t compression, std::uint32_t bytes,
                  const std::vector<std::uint8_t>& data) {
    return RawTiff(OneStrip(64, 8, 1, PHOTOMETRIC_MINISBLACK, 8, compression, bytes), data);
  };
  std::vector<std::uint8_t> scrambled = deflated;
  for (std::size_t i = 2; i < scrambled.size(); ++i) scrambled[i] ^= 0xA5;
  const std::vector<std::uint8_t> whole = grey(COMPRESSION_ADOBE_DEFLATE, size, deflated);
  const std::vector<std::uint8_t> cut(whole.begin(), whole.end() - size / 2);
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    const char* says;
  } cases[] = {
      {"file cut in the strip", cut, "the TIFF picture data is cut short"},
      {"uncompressed strip short of its rows",
       grey(COMPRESSION_NONE, 100, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 100)),
       "the TIFF picture data is cut short"},
      {"compressed data ending early",
       grey(COMPRESSION_ADOBE_DEFLATE, 20,
            std::vector<std::uint8_t>(deflated.begin(), deflated.begin() + 20)),
       "TIFF strip 1 of 1 cannot be decoded"},
      {"compressed data scrambled", grey(COMPRESSION_ADOBE_DEFLATE, size, scrambled),
       "TIFF strip 1 of 1 cannot be decoded"},
      {"not a TIFF header", {'I', 'I', 41, 0, 8, 0, 0, 0}, "not a TIFF file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TiffDecoded d = DecodeCounted(c.file);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error.rfind(c.says, 0), 0u) << d.error;
    ExpectPlain(d.error);
  }
}

}  // namespace
}  // namespace monocolor

namespace monocolor {
namespace {

// The crafted files, kept as they were found: each refused before any
// decoding, or decoded at the cost of its picture.
TEST(TiffBounds, TheRegressionFilesCostWhatTheirPicturesCost) {
  const std::filesystem::path regressions = MONOCOLOR_REGRESSIONS;
  const struct {
    const char* name;
    const char* says;  // empty: decoded
    std::uint64_t most;
  } cases[] = {
      {"tiff-tiles-taller-than-the-picture.tif",
       "tiles of 16 x 5000000 pixels on a 16000 x 1 picture", 0},
      {"tiff-65535-samples-per-pixel.tif", "65535 samples per pixel for an RGB picture", 0},
      {"tiff-bilevel-fax-page-4096-square.tif", "", 4096u * 4096 / 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(ReadFile(regressions / c.name, file, error)) << error;
    const TiffDecoded d = DecodeCounted(file);
    EXPECT_EQ(d.ok, *c.says == 0) << d.error;
    EXPECT_EQ(d.error, c.says);
    EXPECT_LE(d.bytes, c.most);
  }
}

}  // namespace
}  // namespace monocolor

// Strips and tiles decoded, and strips compressed, on several threads: the
// pixels, the file written, the error of a broken file and the bytes decoded
// are those of one thread, whatever the number.
namespace monocolor {
namespace {

constexpr int kThreadCounts[] = {1, 2, 3, 15};

// Sample c of pixel (x, y): no two neighbours alike, so that a block put in
// the wrong place shows.
std::uint8_t PatternAt(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  return static_cast<std::uint8_t>(x * 7 + y * 13 + c * 50 + x * y % 11);
}

// How a made file holds the pattern.
struct Made {
  const char* what;
  std::uint16_t photometric, samples, bits, planar, compression;
  std::uint32_t tileWidth, tileLength;  // 0: strips of rowsPerStrip
  std::uint32_t rowsPerStrip;
};

constexpr std::uint32_t kMadeWidth = 97, kMadeHeight = 61;
constexpr std::uint16_t kPaletteStep = 4369;  // 16 entries over 16 bits

std::uint32_t FileSample(const Made& m, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  const std::uint8_t v = PatternAt(x, y, c);
  return m.bits == 16 ? v * 257u : m.bits == 4 ? v & 15u : v;
}

// What the decoder is to give for the pattern: RGB, or RGBA for 4 samples of
// RGB; CMYK as libtiff renders it.
std::vector<std::uint8_t> Expected(const Made& m) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < kMadeHeight; ++y) {
    for (std::uint32_t x = 0; x < kMadeWidth; ++x) {
      const std::uint8_t p[4] = {PatternAt(x, y, 0), PatternAt(x, y, 1), PatternAt(x, y, 2),
                                 PatternAt(x, y, 3)};
      switch (m.photometric) {
        case PHOTOMETRIC_MINISBLACK:
          out.insert(out.end(), {p[0], p[0], p[0]});
          break;
        case PHOTOMETRIC_PALETTE: {
          const auto i = static_cast<std::uint8_t>(p[0] & 15);
          out.insert(out.end(), {static_cast<std::uint8_t>(i * kPaletteStep >> 8),
                                 static_cast<std::uint8_t>((65535 - i * kPaletteStep) >> 8),
                                 static_cast<std::uint8_t>(i * 16)});
          break;
        }
        case PHOTOMETRIC_SEPARATED:
          for (int c = 0; c < 3; ++c)
            out.push_back(static_cast<std::uint8_t>((255 - p[3]) * (255 - p[c]) / 255));
          break;
        default:
          out.insert(out.end(), p, p + m.samples);
      }
    }
  }
  return out;
}

class TiffThreads : public testing::TempDirTest {
 protected:
  // The pattern in a file made as m says, through libtiff.
  std::vector<std::uint8_t> Write(const Made& m) {
    const fs::path path = dir / "made.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kMadeWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kMadeHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, m.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, m.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, m.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, m.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, m.compression);
    if (m.compression == COMPRESSION_LZW) TIFFSetField(tif, TIFFTAG_PREDICTOR, 2);
    if (m.photometric == PHOTOMETRIC_RGB && m.samples == 4) {
      const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    std::vector<std::uint16_t> map[3];
    if (m.photometric == PHOTOMETRIC_PALETTE) {
      for (std::uint32_t i = 0; i < 16; ++i) {
        map[0].push_back(static_cast<std::uint16_t>(i * kPaletteStep));
        map[1].push_back(static_cast<std::uint16_t>(65535 - i * kPaletteStep));
        map[2].push_back(static_cast<std::uint16_t>(i * 16 << 8));
      }
      TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    const bool tiled = m.tileWidth != 0;
    if (tiled) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, m.tileWidth);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, m.tileLength);
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, m.rowsPerStrip);
    }
    const bool separate = m.planar == PLANARCONFIG_SEPARATE;
    const std::uint32_t blockWidth = tiled ? m.tileWidth : kMadeWidth;
    const std::uint32_t blockLength = tiled ? m.tileLength : m.rowsPerStrip;
    const std::uint32_t inBlock = separate ? 1 : m.samples;
    const std::size_t rowBytes = (std::size_t{blockWidth} * inBlock * m.bits + 7) / 8;
    for (std::uint32_t plane = 0; plane < (separate ? m.samples : 1u); ++plane) {
      for (std::uint32_t y0 = 0; y0 < kMadeHeight; y0 += blockLength) {
        for (std::uint32_t x0 = 0; x0 < kMadeWidth; x0 += blockWidth) {
          const std::uint32_t rows = tiled ? blockLength : std::min(blockLength, kMadeHeight - y0);
          std::vector<std::uint8_t> block(rowBytes * rows);
          for (std::uint32_t y = 0; y < rows && y0 + y < kMadeHeight; ++y) {
            std::uint8_t* row = block.data() + rowBytes * y;
            for (std::uint32_t x = 0; x < blockWidth && x0 + x < kMadeWidth; ++x) {
              for (std::uint32_t k = 0; k < inBlock; ++k) {
                const std::uint32_t v = FileSample(m, x0 + x, y0 + y, plane + k);
                const std::size_t i = std::size_t{x} * inBlock + k;
                if (m.bits == 16) {
                  const auto v16 = static_cast<std::uint16_t>(v);
                  std::memcpy(row + 2 * i, &v16, 2);
                } else if (m.bits == 8) {
                  row[i] = static_cast<std::uint8_t>(v);
                } else {
                  row[i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : v);
                }
              }
            }
          }
          const auto size = static_cast<tmsize_t>(block.size());
          EXPECT_GE(tiled ? TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, plane),
                                                 block.data(), size)
                          : TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, plane),
                                                  block.data(), size),
                    0);
        }
      }
    }
    EXPECT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ReadFile(path, bytes, error)) << error;
    return bytes;
  }
};

TiffDecoded DecodeCountedOn(const std::vector<std::uint8_t>& file, int threads) {
  TiffDecoded d{};
  d.ok = DecodeTiff(file, kMaxPixels, d.image, d.error, &d.bytes, threads);
  return d;
}

TEST_F(TiffThreads, StripsAndTilesDecodeToThePicture) {
  const Made cases[] = {
      {"RGB in strips of 3 rows", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 0, 0,
       3},
      {"16-bit RGB in planes, strips of a row", PHOTOMETRIC_RGB, 3, 16, PLANARCONFIG_SEPARATE,
       COMPRESSION_ADOBE_DEFLATE, 0, 0, 1},
      {"grey in tiles", PHOTOMETRIC_MINISBLACK, 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 16, 16,
       0},
      {"4-bit palette in tiles", PHOTOMETRIC_PALETTE, 1, 4, PLANARCONFIG_CONTIG, COMPRESSION_NONE,
       16, 16, 0},
      {"RGBA in planes of tiles", PHOTOMETRIC_RGB, 4, 8, PLANARCONFIG_SEPARATE,
       COMPRESSION_ADOBE_DEFLATE, 32, 16, 0},
      // Rendered through libtiff's RGBA interface, a band of rows at a time.
      {"CMYK in strips of 2 rows", PHOTOMETRIC_SEPARATED, 4, 8, PLANARCONFIG_CONTIG,
       COMPRESSION_NONE, 0, 0, 2},
      {"CMYK in tiles", PHOTOMETRIC_SEPARATED, 4, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 16, 16,
       0},
  };
  for (const Made& m : cases) {
    SCOPED_TRACE(m.what);
    const std::vector<std::uint8_t> file = Write(m);
    const std::vector<std::uint8_t> expected = Expected(m);
    const TiffDecoded one = DecodeCountedOn(file, 1);
    ASSERT_TRUE(one.ok) << one.error;
    ASSERT_EQ(one.image.raster.pixels, expected);
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      const TiffDecoded d = DecodeCountedOn(file, threads);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.image.raster.layout, one.image.raster.layout);
      EXPECT_EQ(d.image.raster.pixels, expected);
      EXPECT_EQ(d.bytes, one.bytes);  // each block once
      EXPECT_EQ(d.image.warnings, one.image.warnings);
    }
  }
}

// Eight strips of two rows of a grey picture of 64 x 16; those of broken
// (1 to 8) with their compressed bytes scrambled, the file cut in strip
// cutIn unless it is 0.
std::vector<std::uint8_t> EightStrips(std::vector<int> broken, int cutIn) {
  std::vector<std::uint8_t> data;
  std::vector<std::uint32_t> offsets, sizes;
  std::size_t cutAt = 0;
  for (int strip = 1; strip <= 8; ++strip) {
    std::vector<std::uint8_t> rows(64 * 2);
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows[i] = static_cast<std::uint8_t>(i * 7 + strip);
    std::vector<std::uint8_t> bytes = Deflated(rows);
    if (std::find(broken.begin(), broken.end(), strip) != broken.end())
      for (std::size_t i = 2; i < bytes.size(); ++i) bytes[i] ^= 0xA5;
    offsets.push_back(static_cast<std::uint32_t>(data.size()));
    sizes.push_back(static_cast<std::uint32_t>(bytes.size()));
    if (strip == cutIn) cutAt = data.size() + bytes.size() / 2;
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t> file = RawTiff(
      {Long(TIFFTAG_IMAGEWIDTH, {64}), Long(TIFFTAG_IMAGELENGTH, {16}),
       Short(TIFFTAG_BITSPERSAMPLE, {8}), Short(TIFFTAG_COMPRESSION, {COMPRESSION_ADOBE_DEFLATE}),
       Short(TIFFTAG_PHOTOMETRIC, {PHOTOMETRIC_MINISBLACK}), Offsets(TIFFTAG_STRIPOFFSETS, offsets),
       Short(TIFFTAG_SAMPLESPERPIXEL, {1}), Long(TIFFTAG_ROWSPERSTRIP, {2}),
       Long(TIFFTAG_STRIPBYTECOUNTS, sizes)},
      data);
  if (cutIn != 0) file.resize(file.size() - data.size() + cutAt);
  return file;
}

TEST(TiffBounds, TheFirstFailureInOrderIsToldOnAnyNumberOfThreads) {
  std::vector<std::uint8_t> shared = Deflated(std::vector<std::uint8_t>(16 * 16));
  shared.resize(1 << 20);
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    const char* says;
    std::uint64_t blockBytes;  // a block's decoded bytes
  } cases[] = {
      {"strips 3 and 5 broken", EightStrips({3, 5}, 0), "TIFF strip 3 of 8 cannot be decoded", 128},
      {"strip 8 broken", EightStrips({8}, 0), "TIFF strip 8 of 8 cannot be decoded", 128},
      {"strip 3 broken, the file cut in strip 6", EightStrips({3}, 6),
       "TIFF strip 3 of 8 cannot be decoded", 128},
      {"the file cut in strip 6", EightStrips({}, 6), "the TIFF picture data is cut short", 128},
      {"tiles sharing a megabyte", SharedTiles(256, 256, 16, 16, 1, shared),
       "the TIFF strips or tiles read the same bytes over and over", 256},
      {"60,000 extra samples in each pixel",
       ManyExtraSamples(PLANARCONFIG_CONTIG, Deflated(std::vector<std::uint8_t>(4096))),
       "the TIFF strips or tiles decode to far more than the picture's bytes", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TiffDecoded one = DecodeCountedOn(c.file, 1);
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      const TiffDecoded d = DecodeCountedOn(c.file, threads);
      EXPECT_FALSE(d.ok);
      EXPECT_EQ(d.error.rfind(c.says, 0), 0u) << d.error;
      EXPECT_EQ(d.error, one.error);
      ExpectPlain(d.error);
      // Past what one thread decodes: no more than a block taken by each
      // other thread before it saw the failure, and one it was taking then.
      EXPECT_GE(d.bytes, one.bytes);
      EXPECT_LE(d.bytes, one.bytes + 2 * (threads - 1) * c.blockBytes);
    }
  }
}

// Found by fuzzing: damaged fax strips, whose rows libtiff's decoder makes of
// what it held from the strip it decoded before; decoded in order, they are
// the same on any number of threads.
TEST(TiffBounds, DamagedFaxStripsAreTheSameOnAnyNumberOfThreads) {
  std::vector<std::uint8_t> file;
  std::string error;
  ASSERT_TRUE(ReadFile(
      fs::path(MONOCOLOR_REGRESSIONS) / "tiff-damaged-fax-strips-the-same-on-any-threads.tif", file,
      error))
      << error;
  const TiffDecoded one = DecodeCountedOn(file, 1);
  for (int run = 0; run < 5; ++run) {
    for (int threads : kThreadCounts) {
      const TiffDecoded d = DecodeCountedOn(file, threads);
      ASSERT_EQ(d.ok, one.ok) << threads;
      ASSERT_EQ(d.image.raster.pixels, one.image.raster.pixels) << threads;
    }
  }
}

// Found by fuzzing: a fax strip (rows 15 to 17) that libtiff decodes without
// writing its rows. They come out as nothing, not as what the thread that
// decoded them held from the strip it decoded before.
TEST(TiffBounds, RowsACodecLeavesUnwrittenAreTheSameOnAnyNumberOfThreads) {
  std::vector<std::uint8_t> file;
  std::string error;
  ASSERT_TRUE(
      ReadFile(fs::path(MONOCOLOR_REGRESSIONS) / "tiff-fax-strip-leaving-its-rows-unwritten.tif",
               file, error))
      << error;
  const TiffDecoded one = DecodeCountedOn(file, 1);
  ASSERT_TRUE(one.ok) << one.error;
  const Raster& r = one.image.raster;
  ASSERT_EQ(r.height, 21);
  for (std::int32_t y = 15; y < 18; ++y)
    EXPECT_EQ(std::count(r.row(y), r.row(y) + r.stride(), 0), r.stride()) << y;
  EXPECT_GT(std::count(r.row(14), r.row(14) + r.stride(), 0), 0);
  EXPECT_LT(std::count(r.row(14), r.row(14) + r.stride(), 0), r.stride());
  // Which strip a thread decodes before another differs from run to run.
  for (int run = 0; run < 20; ++run) {
    for (int threads : kThreadCounts) {
      const TiffDecoded d = DecodeCountedOn(file, threads);
      ASSERT_TRUE(d.ok) << d.error;
      ASSERT_EQ(d.image.raster.pixels, r.pixels) << threads;
    }
  }
}

// A picture of width x height of the pattern, in layout, grey when grey.
ImageFile Picture(std::int32_t width, std::int32_t height, PixelLayout layout, bool grey) {
  ImageFile image;
  Raster& r = image.raster;
  r.width = width;
  r.height = height;
  r.layout = layout;
  const int bpp = BytesPerPixel(layout);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      for (int c = 0; c < bpp; ++c) r.pixels.push_back(PatternAt(x, y, grey && c < 3 ? 0 : c));
  image.grey = grey;
  return image;
}

TEST_F(TiffThreads, StripsCompressedOnAnyNumberOfThreadsMakeOneFile) {
  const struct {
    const char* what;
    ImageFile image;
  } cases[] = {
      {"RGB", Picture(300, 200, PixelLayout::RGB, false)},
      {"RGBA", Picture(300, 200, PixelLayout::RGBA, false)},
      {"grey", Picture(301, 500, PixelLayout::RGB, true)},
      {"grey and alpha", Picture(300, 203, PixelLayout::RGBA, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> one;
    std::string error;
    ASSERT_TRUE(EncodeTiff(c.image, {}, one, error)) << error;
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      std::vector<std::uint8_t> file;
      EncodeOptions options;
      options.threads = threads;
      ASSERT_TRUE(EncodeTiff(c.image, options, file, error)) << error;
      EXPECT_EQ(file, one);
      const TiffDecoded d = DecodeCountedOn(file, threads);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.image.raster.layout, c.image.raster.layout);
      EXPECT_EQ(d.image.raster.pixels, c.image.raster.pixels);
    }
    // Strips enough for every thread, each written once, as libtiff reads them.
    const fs::path path = dir / "out.tif";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_GT(TIFFNumberOfStrips(tif), 15u);
    const Raster& r = c.image.raster;
    std::vector<std::uint32_t> rgba(r.pixels.size());
    EXPECT_TRUE(TIFFReadRGBAImageOriented(tif, static_cast<std::uint32_t>(c.image.raster.width),
                                          static_cast<std::uint32_t>(c.image.raster.height),
                                          rgba.data(), ORIENTATION_TOPLEFT, 0));
    // Colour comes over alpha; alpha as it is.
    const std::uint32_t last = rgba[static_cast<std::size_t>(r.width) * (r.height - 1) + 5];
    const std::uint8_t* pixel = r.row(r.height - 1) + 5 * BytesPerPixel(r.layout);
    if (HasAlpha(r.layout))
      EXPECT_EQ(TIFFGetA(last), pixel[3]);
    else
      EXPECT_EQ(TIFFGetG(last), pixel[1]);
    TIFFClose(tif);
  }
}

}  // namespace
}  // namespace monocolor
