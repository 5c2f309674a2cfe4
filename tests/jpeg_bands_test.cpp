// The JPEG encoder's bands: the same bytes on any number of threads, the
// same quantised blocks as libjpeg's own encode of the whole picture (so the
// same pixels decoded), restarts between the bands, and rows read as they
// come from a ring the decoder fills only as far as they are released.
#include <gtest/gtest.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/jpeg.h>
#include <monocolor/imageio/row_feed.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>  // before jpeglib.h
#include <string>
#include <thread>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "decode_both_ways.h"
#include "jpeg_bands.h"
#include "jpeg_fixtures.h"

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Smooth shading with grain, different in every row, so that a row read
// after another was written over it shows in the bytes.
ImageFile Picture(std::int32_t width, std::int32_t height, PixelLayout layout, bool grey = false) {
  ImageFile image;
  image.raster = {width, height, layout, {}};
  image.raster.pixels.resize(static_cast<std::size_t>(image.raster.stride() * height));
  image.grey = grey;
  const int bytes = BytesPerPixel(layout);
  std::uint32_t state = 2463534242u;
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      std::uint8_t* p = image.raster.row(y) + static_cast<std::ptrdiff_t>(x) * bytes;
      for (int c = 0; c < 3; ++c) {
        const int v = (x * (c + 1) / 3 + y * (3 - c) / 2 + static_cast<int>(state >> (8 * c) & 31));
        p[c] = static_cast<std::uint8_t>(grey ? (x + y + (state & 15)) & 255 : v & 255);
      }
      if (grey) p[1] = p[2] = p[0];
      if (bytes == 4) p[3] = (x / 24 + y / 24) % 3 == 0 ? 0 : 255;  // holes in the picture
    }
  return image;
}

using testing::LibjpegEncode;
using testing::LibjpegOptions;

// The picture's pixels as libjpeg decodes them, grey or RGB as stored, or
// RGB always.
Bytes LibjpegDecode(const Bytes& file, bool rgb = false) {
  jpeg_decompress_struct d = {};
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  if (rgb) d.out_color_space = JCS_EXT_RGB;
  jpeg_start_decompress(&d);
  const std::size_t stride = std::size_t{d.output_width} * d.output_components;
  Bytes pixels(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels.data() + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return pixels;
}

// The rows the encoder is to code: what the layout holds, red first, alpha
// over the background (the holes in Picture's are whole), or one grey channel.
Bytes Flattened(const ImageFile& image, const EncodeOptions& options, int& components) {
  const Raster& r = image.raster;
  components = image.grey ? 1 : 3;
  const int bytes = BytesPerPixel(r.layout), red = RedOffset(r.layout);
  Bytes rows;
  for (std::int32_t y = 0; y < r.height; ++y)
    for (std::int32_t x = 0; x < r.width; ++x) {
      const std::uint8_t* p = r.row(y) + static_cast<std::ptrdiff_t>(x) * bytes;
      const bool hole = bytes == 4 && p[3] == 0;
      const std::uint8_t rgb[3] = {p[red], p[1], p[2 - red]};
      for (int c = 0; c < components; ++c) rows.push_back(hole ? options.background[c] : rgb[c]);
    }
  return rows;
}

Bytes Encode(const ImageFile& image, const EncodeOptions& options) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(EncodeJpeg(image, options, out, error)) << error;
  return out;
}

// What the file's markers say about its restarts: the interval, and the
// RSTn markers in order.
struct Restarts {
  unsigned interval = 0;
  std::vector<int> markers;
  std::size_t dataAt = 0;  // past the scan header
};
Restarts RestartsOf(const Bytes& file) {
  Restarts r;
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA) {
    if (file[at + 1] == 0xDD) r.interval = file[at + 4] << 8 | file[at + 5];
    at += 2 + (file[at + 2] << 8 | file[at + 3]);
  }
  r.dataAt = at + 2 + (file[at + 2] << 8 | file[at + 3]);
  for (; at + 1 < file.size(); ++at)
    if (file[at] == 0xFF && file[at + 1] >= 0xD0 && file[at + 1] <= 0xD7)
      r.markers.push_back(file[at + 1] - 0xD0);
  return r;
}

// The band plan the encoder takes: 4:2:0 colour, 8 x 8 grey.
JpegBandPlan PlanOf(const ImageFile& image) {
  const int mcu = image.grey ? 8 : 16;
  return PlanJpegBands(image.raster.width, image.raster.height, mcu, mcu);
}

struct BandCase {
  const char* name;
  std::int32_t width, height;
  PixelLayout layout;
  bool grey;
  std::int32_t bands, bandRows;  // as planned
};

const BandCase kCases[] = {
    {"several bands, the last short", 1001, 701, PixelLayout::RGB, false, 3, 256},
    {"exactly one band", 512, 512, PixelLayout::BGR, false, 1, 512},
    {"one MCU row a band, width not a multiple of 16", 20007, 50, PixelLayout::RGB, false, 4, 16},
    {"grey, one block row a band", 40001, 21, PixelLayout::RGB, true, 3, 8},
    {"grey in several bands", 999, 1003, PixelLayout::BGR, true, 4, 264},
    {"RGBA over a background", 777, 999, PixelLayout::RGBA, false, 3, 336},
    {"BGRA over a background, small", 61, 37, PixelLayout::BGRA, false, 1, 37},
};

TEST(JpegBands, PlannedByThePicturesSizeAlone) {
  for (const BandCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const ImageFile image = Picture(c.width, c.height, c.layout, c.grey);
    const JpegBandPlan plan = PlanOf(image);
    EXPECT_EQ(plan.count, c.bands);
    EXPECT_EQ(plan.rows, c.bandRows);
    EncodeOptions quarter;  // the MCUs the plans above are of
    quarter.jpegSampling = JpegSampling::Quarter420;
    EXPECT_EQ(JpegBandRows(image, quarter), c.bandRows);
  }
  // The restart interval has 16 bits: the widest picture takes one MCU row.
  const JpegBandPlan widest = PlanJpegBands(65500, 1000, 16, 16);
  EXPECT_EQ(widest.rows, 16);
  EXPECT_EQ(widest.restartInterval, 4094u);
  const JpegBandPlan tall = PlanJpegBands(8, 1 << 20, 8, 8);
  EXPECT_LE(tall.restartInterval, 65535u);
  EXPECT_EQ(PlanJpegBands(100, 100, 16, 16).restartInterval, 0u);
}

// The blocks are libjpeg's: the file decodes to the pixels of libjpeg's own
// encode of the whole picture, exactly, and in one band is that encode's
// very bytes. The bytes are the same on any number of threads.
TEST(JpegBands, LibjpegsBlocksAndTheSameBytesOnAnyThreads) {
  for (const BandCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const ImageFile image = Picture(c.width, c.height, c.layout, c.grey);
    EncodeOptions options;
    options.background = {40, 200, 90};
    options.jpegQuality = 87;
    int components = 0;
    const Bytes flat = Flattened(image, options, components);
    const Bytes whole = LibjpegEncode(flat, c.width, c.height, components,
                                      components == 1 ? JCS_GRAYSCALE : JCS_RGB, 87);
    options.threads = 1;
    const Bytes file = Encode(image, options);
    for (int threads : {2, 15}) {
      options.threads = threads;
      EXPECT_EQ(Encode(image, options), file) << threads << " threads";
    }
    const Restarts restarts = RestartsOf(file);
    if (c.bands == 1) {
      EXPECT_EQ(file, whole);
      EXPECT_EQ(restarts.interval, 0u);
    } else {
      EXPECT_EQ(LibjpegDecode(file), LibjpegDecode(whole));
      EXPECT_EQ(restarts.interval, PlanOf(image).restartInterval);
      ASSERT_EQ(restarts.markers.size(), static_cast<std::size_t>(c.bands - 1));
      for (std::size_t i = 0; i < restarts.markers.size(); ++i)
        EXPECT_EQ(restarts.markers[i], static_cast<int>(i % 8));
      // Restarts cost a few bytes each.
      EXPECT_LT(file.size(), whole.size() + 16 * static_cast<std::size_t>(c.bands));
    }
  }
}

TEST(JpegBands, RestartMarkersCycleFromRst0ToRst7) {
  const ImageFile image = Picture(20000, 16 * 19, PixelLayout::RGB);
  const Restarts restarts = RestartsOf(Encode(image, {}));
  ASSERT_EQ(restarts.markers.size(), 18u);
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(restarts.markers[i], static_cast<int>(i % 8));
}

TEST(JpegBands, MetadataAsInOneBand) {
  ImageFile image = Picture(1100, 900, PixelLayout::RGB);
  image.metadata.comments = {"banded"};
  image.metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  image.metadata.xPixelsPerMetre = image.metadata.yPixelsPerMetre = 11811;
  ImageFile decoded;
  std::string error;
  ASSERT_TRUE(DecodeJpeg(Encode(image, {}), 1u << 24, decoded, error)) << error;
  EXPECT_EQ(decoded.metadata.comments, image.metadata.comments);
  EXPECT_EQ(decoded.metadata.xmp, image.metadata.xmp);
  EXPECT_NEAR(decoded.metadata.xPixelsPerMetre, 11811, 0.1);
}

// Rows written into a ring of rowsHeld rows by a thread of its own, as a
// decoder would, each told as it comes and written only once the encoder has
// released the row it takes the place of.
class RingFeeder {
 public:
  RingFeeder(const ImageFile& whole, std::int32_t rowsHeld, std::int32_t stopAt = -1)
      : whole_(whole), ring_(whole) {
    ring_.raster.rowsHeld = rowsHeld;
    ring_.raster.pixels.assign(static_cast<std::size_t>(ring_.raster.stride() * rowsHeld), 0);
    stopAt_ = stopAt < 0 ? whole.raster.height : stopAt;
  }
  ~RingFeeder() {
    if (thread_.joinable()) thread_.join();
  }
  ImageFile& image() { return ring_; }
  RowFeed& feed() { return feed_; }
  void Start() {
    thread_ = std::thread([this] {
      const Raster& from = whole_.raster;
      Raster& to = ring_.raster;
      for (std::int32_t y = 0; y < stopAt_; ++y) {
        if (!feed_.WaitForRelease(y + 1 - to.rowsHeld)) return;
        std::copy_n(from.row(y), from.stride(), to.row(y));
        feed_.Publish(y + 1);
      }
      if (stopAt_ < from.height) feed_.Abandon();
    });
  }

 private:
  const ImageFile& whole_;
  ImageFile ring_;
  RowFeed feed_;
  std::int32_t stopAt_;
  std::thread thread_;
};

TEST(JpegBands, RowsFromARingReleasedOnlyOnceRead) {
  const ImageFile whole = Picture(1001, 1500, PixelLayout::RGBA);
  const std::int32_t band = PlanOf(whole).rows;
  EncodeOptions options;
  options.jpegSampling = JpegSampling::Quarter420;  // PlanOf's MCUs
  const Bytes want = Encode(whole, options);
  for (int threads : {1, 2, 15})
    for (std::int32_t held : {band, band + 3, 3 * band}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(held) + " rows held");
      RingFeeder feeder(whole, held);
      options.threads = threads;
      options.rows = &feeder.feed();
      feeder.Start();
      Bytes got;
      std::string error;
      EXPECT_TRUE(EncodeJpeg(feeder.image(), options, got, error)) << error;
      EXPECT_EQ(got, want);
      EXPECT_TRUE(feeder.feed().WaitForRelease(whole.raster.height));
    }
}

// The first frame header's marker and its first component's sampling.
struct FrameOf {
  int marker = 0, h = 0, v = 0;
};
FrameOf Frame(const Bytes& file) {
  for (std::size_t at = 2; at + 12 < file.size();) {
    const int marker = file[at + 1];
    if (marker == 0xC0 || marker == 0xC2) return {marker, file[at + 11] >> 4, file[at + 11] & 15};
    at += 2 + (file[at + 2] << 8 | file[at + 3]);
  }
  return {};
}

// Chroma sampling as asked, 4:4:4 by default at quality 90 and above, and
// progressive scans in one pass: each decodes close to the picture, with
// the same bytes on any threads and from a ring of rows.
TEST(JpegOptions, SamplingAndProgressiveScansAsAsked) {
  const ImageFile image = Picture(301, 203, PixelLayout::RGB);
  const struct {
    JpegSampling sampling;
    int quality;
    bool progressive;
    FrameOf want;
  } cases[] = {
      {JpegSampling::Auto, 92, false, {0xC0, 1, 1}},
      {JpegSampling::Auto, 89, false, {0xC0, 2, 2}},
      {JpegSampling::Full444, 50, false, {0xC0, 1, 1}},
      {JpegSampling::Half422, 92, false, {0xC0, 2, 1}},
      {JpegSampling::Quarter420, 92, false, {0xC0, 2, 2}},
      {JpegSampling::Auto, 92, true, {0xC2, 1, 1}},
      {JpegSampling::Quarter420, 75, true, {0xC2, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.sampling)) + " at " + std::to_string(c.quality) +
                 (c.progressive ? ", progressive" : ""));
    EncodeOptions options;
    options.jpegSampling = c.sampling;
    options.jpegQuality = c.quality;
    options.progressive = c.progressive;
    const Bytes one = Encode(image, options);
    const FrameOf got = Frame(one);
    EXPECT_EQ(got.marker, c.want.marker);
    EXPECT_EQ(got.h, c.want.h);
    EXPECT_EQ(got.v, c.want.v);
    options.threads = 15;
    EXPECT_EQ(Encode(image, options), one);
    RingFeeder feeder(image, JpegBandRows(image, options) + 1);
    options.rows = &feeder.feed();
    feeder.Start();
    Bytes fed;
    std::string error;
    EXPECT_TRUE(EncodeJpeg(feeder.image(), options, fed, error)) << error;
    EXPECT_EQ(fed, one);
    // The blocks libjpeg makes of the picture with the same settings.
    LibjpegOptions same;
    same.lumaH = c.want.h;
    same.lumaV = c.want.v;
    same.progressive = c.progressive;
    const Bytes libjpeg = LibjpegEncode(image.raster.pixels, image.raster.width,
                                        image.raster.height, 3, JCS_EXT_RGB, c.quality, same);
    EXPECT_EQ(LibjpegDecode(one), LibjpegDecode(libjpeg));
  }
}

TEST(JpegBands, AFeedAbandonedMidwayOrARingTooSmallFails) {
  const ImageFile whole = Picture(800, 1400, PixelLayout::RGB);
  const std::int32_t band = PlanOf(whole).rows;
  for (int threads : {1, 4}) {
    RingFeeder feeder(whole, 2 * band, 700);
    EncodeOptions options;
    options.threads = threads;
    options.rows = &feeder.feed();
    feeder.Start();
    Bytes got;
    std::string error;
    EXPECT_FALSE(EncodeJpeg(feeder.image(), options, got, error));
    EXPECT_EQ(error, "cannot encode JPEG: the image was not read to its end");
    EXPECT_TRUE(got.empty());
  }
  RingFeeder small(whole, band - 1);
  EncodeOptions options;
  options.rows = &small.feed();
  small.Start();
  Bytes got;
  std::string error;
  EXPECT_FALSE(EncodeJpeg(small.image(), options, got, error));
  EXPECT_NE(error.find("fewer rows held than a band"), std::string::npos) << error;
}

struct BandDecodeCase {
  const char* name;
  ImageFile image;
  LibjpegOptions libjpeg;  // written by libjpeg itself when it has restarts
};

// Files whose restart intervals are MCU rows decode in bands to the pixels of
// libjpeg's decode of the whole file, told in order to the last row.
TEST(JpegBandDecode, TheWholeDecodesPixels) {
  const BandDecodeCase cases[] = {
      {"ours, 4:2:0", Picture(1001, 3000, PixelLayout::RGB), {}},
      {"ours, grey", Picture(999, 3003, PixelLayout::RGB, true), {}},
      {"ours, one MCU row an interval", Picture(20007, 50, PixelLayout::RGB), {}},
      {"libjpeg's, a restart each MCU row", Picture(2000, 1999, PixelLayout::RGB), {1, 0}},
      {"libjpeg's, three MCU rows of 4:2:0 an interval in MCUs",
       Picture(320, 12000, PixelLayout::RGB),
       {0, 60}},
  };
  for (const BandDecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Raster& r = c.image.raster;
    Bytes file;
    if (c.libjpeg.restartRows + c.libjpeg.restartMcus == 0) {
      file = Encode(c.image, {});
    } else {
      int components = 0;
      const Bytes flat = Flattened(c.image, {}, components);
      file = LibjpegEncode(flat, r.width, r.height, components, JCS_RGB, 92, c.libjpeg);
    }
    const Bytes want = LibjpegDecode(file, true);
    for (int threads : {2, 15}) {
      Bytes got(want.size(), 7);
      std::vector<std::int32_t> told;
      ASSERT_TRUE(DecodeJpegInBands(file, got.data(), std::ptrdiff_t{r.width} * 3, threads,
                                    [&](std::int32_t rows) { told.push_back(rows); }));
      EXPECT_TRUE(got == want);
      ASSERT_FALSE(told.empty());
      EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
      EXPECT_EQ(told.back(), r.height);
    }
  }
}

// Anything else is left to the plain decoder.
TEST(JpegBandDecode, LeavesOtherFilesToThePlainDecode) {
  const ImageFile image = Picture(1000, 2000, PixelLayout::RGB);
  int components = 0;
  const Bytes flat = Flattened(image, {}, components);
  auto libjpeg = [&](LibjpegOptions o) {
    return LibjpegEncode(flat, 1000, 2000, 3, JCS_RGB, 92, o);
  };
  Bytes corrupt = Encode(image, {});
  for (std::size_t i = corrupt.size() * 3 / 4; i < corrupt.size() * 3 / 4 + 200; ++i)
    corrupt[i] = corrupt[i] == 0xFF ? 0xFF : static_cast<std::uint8_t>(corrupt[i] ^ 0x5A);
  const Bytes plain = libjpeg({});
  const std::pair<const char*, Bytes> files[] = {
      {"no restarts, cut short", Bytes(plain.begin(), plain.end() - 3000)},
      {"no restarts, without its end marker", Bytes(plain.begin(), plain.end() - 2)},
      {"progressive", libjpeg({1, 0, true})},
      {"restarts within MCU rows", libjpeg({0, 7})},
      {"corrupt data in a band", corrupt},
      {"cut short", Bytes(corrupt.begin(), corrupt.begin() + 5000)},
  };
  Bytes pixels(std::size_t{1000} * 2000 * 3);
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(DecodeJpegInBands(file, pixels.data(), 3000, 8, nullptr));
  }
  // One thread has nothing to share.
  EXPECT_FALSE(DecodeJpegInBands(Encode(image, {}), pixels.data(), 3000, 1, nullptr));
}

// Damages file a byte at a time: each decode in bands that succeeds gives
// what the plain decoder gives, which must succeed too.
void DamagedAsPlain(const Bytes& file) {
  const std::size_t sos = RestartsOf(file).dataAt;
  std::uint32_t state = 7;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  int decoded = 0;
  for (int i = 0; i < 60; ++i) {
    Bytes damaged = file;
    // Half in the headers, half in the coded data.
    const std::size_t at = i % 2 == 0 ? 2 + next() % (sos - 2) : sos + next() % (file.size() - sos);
    damaged[at] = static_cast<std::uint8_t>(next() >> 24);
    Bytes pixels(std::size_t{1024} * 2048 * 3);
    if (!DecodeJpegInBands(damaged, pixels.data(), 1024 * 3, 4, nullptr)) continue;
    ++decoded;
    ImageFile plain;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(damaged, 1u << 24, plain, error)) << "byte " << at << ": " << error;
    ASSERT_EQ(plain.raster.pixels.size(), pixels.size()) << "byte " << at;
    EXPECT_TRUE(plain.raster.pixels == pixels) << "byte " << at;
  }
  EXPECT_GT(decoded, 0);
}

// Files without restarts, as cameras write them, decode in bands too, the
// data parsed in chunks that come into step: libjpeg's pixels on any number
// of threads, whatever the sampling, the tables or the chunks' edges.
TEST(JpegBandDecode, FilesWithoutRestartsDecodeInBandsAsLibjpegDoes) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    bool grey;
    int quality;
    LibjpegOptions libjpeg;
  };
  const Case cases[] = {
      {"4:2:0", 1001, 1500, false, 92, {}},
      {"4:2:0, the standard tables", 1500, 999, false, 85, {.optimize = false}},
      {"4:4:4", 999, 1001, false, 95, {.lumaH = 1, .lumaV = 1}},
      {"4:2:2", 777, 1203, false, 90, {.lumaH = 2, .lumaV = 1}},
      {"grey", 1203, 1001, true, 92, {}},
      {"one MCU row", 12000, 16, false, 92, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int components = 0;
    const Bytes flat =
        Flattened(Picture(c.width, c.height, PixelLayout::RGB, c.grey), {}, components);
    const Bytes file = LibjpegEncode(flat, c.width, c.height, components,
                                     c.grey ? JCS_GRAYSCALE : JCS_RGB, c.quality, c.libjpeg);
    ASSERT_EQ(RestartsOf(file).interval, 0u);
    const Bytes want = LibjpegDecode(file, true);
    for (int threads : {1, 2, 15}) {
      SCOPED_TRACE(threads);
      Bytes got(want.size(), 7);
      std::vector<std::int32_t> told;
      EXPECT_EQ(DecodeJpegInBands(file, got.data(), std::ptrdiff_t{c.width} * 3, threads,
                                  [&](std::int32_t rows) { told.push_back(rows); }),
                threads > 1);
      if (threads > 1) {
        EXPECT_TRUE(got == want);
        ASSERT_FALSE(told.empty());
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        EXPECT_EQ(told.back(), c.height);
      }
      ImageFile image;
      std::string error;
      ASSERT_TRUE(DecodeJpeg(file, 1u << 26, image, error, nullptr, threads)) << error;
      EXPECT_TRUE(image.raster.pixels == want);
    }
  }
}

// libjpeg's file of the picture without restarts, each component sampled as
// given (grey when there is one), with tables optimised or the standard ones.
struct Sampling {
  const char* name;
  int components;
  std::array<std::array<int, 2>, 3> factors;  // each component's, across then down
};
Bytes WithoutRestarts(const Sampling& s, std::int32_t width, std::int32_t height, bool optimize,
                      int quality = 95) {
  int components = 0;
  const Bytes flat =
      Flattened(Picture(width, height, PixelLayout::RGB, s.components == 1), {}, components);
  return testing::LibjpegCompress(
      width, height, components, components == 1 ? JCS_GRAYSCALE : JCS_RGB,
      [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, quality, TRUE);
        for (int i = 0; i < components; ++i) {
          c.comp_info[i].h_samp_factor = s.factors[static_cast<std::size_t>(i)][0];
          c.comp_info[i].v_samp_factor = s.factors[static_cast<std::size_t>(i)][1];
        }
        c.optimize_coding = optimize;
      },
      {},
      [&](std::int32_t y) {
        return flat.data() + static_cast<std::size_t>(components) * width * y;
      });
}

const Sampling kSamplings[] = {
    {"4:4:4", 3, {{{1, 1}, {1, 1}, {1, 1}}}},
    {"4:2:2", 3, {{{2, 1}, {1, 1}, {1, 1}}}},
    {"4:2:0", 3, {{{2, 2}, {1, 1}, {1, 1}}}},
    {"4:4:0", 3, {{{1, 2}, {1, 1}, {1, 1}}}},
    {"4:1:1", 3, {{{4, 1}, {1, 1}, {1, 1}}}},
    {"Cb and Cr sampled apart", 3, {{{2, 2}, {1, 2}, {2, 1}}}},
    {"chroma finer than luma", 3, {{{1, 1}, {2, 2}, {1, 1}}}},
    {"grey", 1, {{{1, 1}}}},
    {"grey sampled 2 x 2", 1, {{{2, 2}}}},
};

// Whatever the sampling, the size (part MCUs at the right and the foot, a
// row or a column of them), the tables or the chunks' edges: the file's
// pixels decoded in chunks are libjpeg's of the whole file, byte for byte.
TEST(JpegBandDecode, InChunksEverySamplingAndSizeGivesLibjpegsPixels) {
  const std::array<std::int32_t, 2> sizes[] = {{701, 229}, {229, 701}, {3001, 19}, {21, 2003}};
  int decoded = 0, tried = 0;
  for (const Sampling& s : kSamplings)
    for (const auto& [width, height] : sizes)
      for (const bool optimize : {true, false}) {
        SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(width) + " x " +
                     std::to_string(height) + (optimize ? ", optimised" : ", standard tables"));
        const Bytes file = WithoutRestarts(s, width, height, optimize);
        ASSERT_EQ(RestartsOf(file).interval, 0u);
        const Bytes want = LibjpegDecode(file, true);
        for (const auto& [threads, chunkBytes] :
             {std::pair<int, std::size_t>{2, 4096}, {5, 6000}, {15, 0}}) {
          SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " +
                       std::to_string(chunkBytes));
          Bytes got(want.size(), 7);
          ++tried;
          if (!DecodeJpegInBands(file, got.data(), std::ptrdiff_t{width} * 3, threads, nullptr, 0,
                                 chunkBytes))
            continue;
          ++decoded;
          EXPECT_TRUE(got == want);
        }
      }
  // Where a chunk's own parse comes into step only past its end, the one
  // before's parse goes on through it; only where the chunk after is not
  // parsed yet is the file left to the plain decode: a few of these small
  // files in small chunks.
  EXPECT_GE(decoded, tried - tried / 30) << decoded << " of " << tried;
}

Bytes ReadBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  Bytes bytes;
  for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;)
    bytes.push_back(static_cast<std::uint8_t>(c));
  if (f != nullptr) std::fclose(f);
  return bytes;
}

// A code that no table has, which libjpeg's fast decoder takes for symbol 0
// without a word (its slow one warns): where the file's own parse meets one,
// the file is left to the plain decode. The fuzzer's file has one in its
// first MCU, where the first chunk's parse once began again a bit on unseen,
// came into step later and gave other pixels.
TEST(JpegBandDecode, ACodeNoTableHasLeavesTheFileToThePlainDecode) {
  const Bytes found =
      ReadBytes(std::string(MONOCOLOR_REGRESSIONS) + "/jpeg-without-restarts-optimised-tables.jpg");
  Bytes pixels(std::size_t{200} * 150 * 3);
  for (int threads : {2, 3, 15})
    for (std::size_t chunkBytes : {std::size_t{0}, std::size_t{5000}})
      EXPECT_FALSE(DecodeJpegInBands(found, pixels.data(), 600, threads, nullptr, 0, chunkBytes));
  // Files of libjpeg's with a byte of their first MCUs changed: those that
  // libjpeg decodes without a word decode in chunks to its pixels, or not.
  const Bytes file = WithoutRestarts(kSamplings[2], 400, 300, true);
  const std::size_t data = RestartsOf(file).dataAt;
  int silent = 0;
  for (std::size_t at = data; at < data + 64; ++at)
    for (const std::uint8_t flip : {0x01, 0x08, 0x40, 0x81}) {
      Bytes damaged = file;
      damaged[at] ^= flip;
      if (damaged[at] == 0xFF || file[at] == 0xFF) continue;  // no marker made or unmade
      ImageFile plain;
      std::string error;
      if (!DecodeJpeg(damaged, 1u << 26, plain, error, nullptr, 1)) continue;
      ++silent;
      Bytes got(plain.raster.pixels.size());
      if (DecodeJpegInBands(damaged, got.data(), 1200, 3, nullptr, 0, 4096)) {
        EXPECT_TRUE(got == plain.raster.pixels) << "byte " << at - data << " of the data";
      }
    }
  EXPECT_GT(silent, 0);
}

// Cut off, or without its end marker, a file is left to the plain decode,
// which fails as it does on one thread, whole and into a ring of rows; fill
// bytes before the end marker change nothing.
TEST(JpegBandDecode, InChunksACutFileIsThePlainDecodesAndFillBytesAreNothing) {
  for (const Sampling& s : {kSamplings[0], kSamplings[2], kSamplings[7]}) {
    SCOPED_TRACE(s.name);
    const Bytes file = WithoutRestarts(s, 601, 401, true);
    const std::size_t data = RestartsOf(file).dataAt, half = data + (file.size() - data) / 2;
    auto cut = [&](std::size_t at, bool marked) {
      Bytes b(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
      if (marked) b.insert(b.end(), {0xFF, 0xD9});
      return b;
    };
    const std::pair<const char*, Bytes> cuts[] = {
        {"cut in half", cut(half, false)},
        {"cut in half, its end marked", cut(half, true)},
        {"its last byte of data lost", cut(file.size() - 3, true)},
        {"without its end marker", cut(file.size() - 2, false)},
        {"half its end marker", cut(file.size() - 1, false)},
    };
    Bytes pixels(std::size_t{601} * 401 * 3);
    for (const auto& [name, cutOff] : cuts) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(DecodeJpegInBands(cutOff, pixels.data(), 601 * 3, 3, nullptr, 0, 4096));
      const testing::Decoded one = testing::Decode(cutOff, 1u << 26);
      for (int threads : {3, 7}) {
        const testing::Decoded many = testing::DecodeBothWays(cutOff, 1u << 26, threads);
        EXPECT_EQ(many.ok, one.ok);
        EXPECT_EQ(many.error, one.error);
        if (many.ok && one.ok) {
          EXPECT_TRUE(many.image.raster.pixels == one.image.raster.pixels);
          EXPECT_EQ(many.image.warnings, one.image.warnings);
        }
      }
    }
    Bytes filled = file;
    filled.insert(filled.end() - 2, {0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(DecodeJpegInBands(filled, pixels.data(), 601 * 3, 3, nullptr));
    EXPECT_TRUE(pixels == LibjpegDecode(file, true));
  }
}

// Into a ring of rows, as the command streams them, the bands run no
// further ahead than the ring holds: every row told is the decode's.
TEST(JpegBandDecode, IntoARingEveryRowIsToldBeforeItIsWrittenOver) {
  int components = 0;
  const ImageFile picture = Picture(4000, 2000, PixelLayout::RGB);
  const Bytes flat = Flattened(picture, {}, components);
  const std::pair<const char*, Bytes> files[] = {
      {"without restarts", LibjpegEncode(flat, 4000, 2000, 3, JCS_RGB, 92)},
      {"with restarts", Encode(picture, {})},
  };
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const Bytes want = LibjpegDecode(file, true);
    for (int threads : {2, 3}) {
      const std::int32_t held = JpegBandRowsAhead(file, threads);
      ASSERT_LT(held, 2000);  // a ring indeed
      Bytes ring(std::size_t{12000} * static_cast<std::size_t>(held)), got;
      ASSERT_TRUE(DecodeJpegInBands(
          file, ring.data(), 12000, threads,
          [&](std::int32_t rows) {
            for (auto y = static_cast<std::int32_t>(got.size() / 12000); y < rows; ++y) {
              const auto at = ring.begin() + std::ptrdiff_t{12000} * (y % held);
              got.insert(got.end(), at, at + 12000);
            }
          },
          held));
      EXPECT_TRUE(got == want);
      // A ring too small for the bands is left to the plain decode.
      EXPECT_FALSE(DecodeJpegInBands(file, ring.data(), 12000, threads, nullptr, held - 1));
    }
  }
}

// The file of a picture width x height: a small one's, its frame's size
// made that, for what is read from the headers alone.
Bytes HeadersOf(std::int32_t width, std::int32_t height) {
  int components = 0;
  Bytes file = LibjpegEncode(Flattened(Picture(64, 64, PixelLayout::RGB), {}, components), 64, 64,
                             3, JCS_RGB, 92);
  for (std::size_t at = 2; at + 9 < file.size(); at += 2 + (file[at + 2] << 8 | file[at + 3]))
    if (file[at + 1] == 0xC0) {
      file[at + 5] = static_cast<std::uint8_t>(height >> 8);
      file[at + 6] = static_cast<std::uint8_t>(height);
      file[at + 7] = static_cast<std::uint8_t>(width >> 8);
      file[at + 8] = static_cast<std::uint8_t>(width);
      return file;
    }
  ADD_FAILURE() << "no frame";
  return file;
}

// However wide the picture and however many the threads, the rows the bands
// run ahead into hold no more than their bytes, and a band or more.
TEST(JpegBandDecode, TheRowsAheadHoldTheirBytesAtMost) {
  for (const std::int32_t width : {1000, 6000, 17320, 65000})
    for (const int threads : {2, 15, 64}) {
      SCOPED_TRACE(std::to_string(width) + " wide, " + std::to_string(threads) + " threads");
      const std::int32_t ahead = JpegBandRowsAhead(HeadersOf(width, 60000), threads);
      EXPECT_GE(ahead, 16);
      EXPECT_LE(std::int64_t{ahead} * width * 3, kJpegBandAheadBytes);
    }
}

// The file's bytes are told passed as the bands go into a ring, not only
// at the end: front to back, each pass from the start, and to the data's
// end.
TEST(JpegBandDecode, TheFileIsPassedAsTheBandsGo) {
  int components = 0;
  const ImageFile picture = Picture(4000, 2000, PixelLayout::RGB);
  const Bytes flat = Flattened(picture, {}, components);
  const std::pair<const char*, Bytes> files[] = {
      {"without restarts", LibjpegEncode(flat, 4000, 2000, 3, JCS_RGB, 92)},
      {"with restarts", Encode(picture, {})},
  };
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const Bytes want = LibjpegDecode(file, true);
    const std::int32_t held = JpegBandRowsAhead(file, 3);
    ASSERT_LT(held, 2000);
    Bytes ring(std::size_t{12000} * static_cast<std::size_t>(held)), got;
    std::size_t passedTo = 0, passedWhileTold = 0;
    ASSERT_TRUE(DecodeJpegInBands(
        file, ring.data(), 12000, 3,
        [&](std::int32_t rows) {
          for (auto y = static_cast<std::int32_t>(got.size() / 12000); y < rows; ++y) {
            const auto at = ring.begin() + std::ptrdiff_t{12000} * (y % held);
            got.insert(got.end(), at, at + 12000);
          }
        },
        held, 0,
        [&](std::span<const std::uint8_t> bytes) {
          const auto at = static_cast<std::size_t>(bytes.data() - file.data());
          EXPECT_TRUE(at == passedTo || at == 0) << at << " after " << passedTo;
          passedTo = at + bytes.size();
          EXPECT_LE(passedTo, file.size());
          if (!got.empty() && got.size() < want.size()) ++passedWhileTold;
        }));
    EXPECT_TRUE(got == want);
    EXPECT_GE(passedTo, file.size() - 2);  // all but the end marker, perhaps
    EXPECT_GE(passedWhileTold, 1u);
  }
}

// A file cut off in its data, or damaged, fails as the plain decode does,
// with its message, on any number of threads.
TEST(JpegBandDecode, AFileWithoutRestartsCutOffFailsAsThePlainDecodeDoes) {
  int components = 0;
  const Bytes flat = Flattened(Picture(1000, 1200, PixelLayout::RGB), {}, components);
  const Bytes file = LibjpegEncode(flat, 1000, 1200, 3, JCS_RGB, 92);
  for (const std::size_t cut : {file.size() / 2, file.size() - 2, file.size() - 1}) {
    SCOPED_TRACE(cut);
    const Bytes short_(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    std::string plainError;
    ImageFile plain;
    ASSERT_FALSE(DecodeJpeg(short_, 1u << 26, plain, plainError, nullptr, 1));
    for (int threads : {2, 15}) {
      ImageFile image;
      std::string error;
      EXPECT_FALSE(DecodeJpeg(short_, 1u << 26, image, error, nullptr, threads));
      EXPECT_EQ(error, plainError);
    }
  }
}

// Whatever a damaged file holds, a decode in bands that succeeds gives what
// the plain decoder gives, which must succeed too: with restarts, and without.
TEST(JpegBandDecode, ADamagedFileDecodesAsThePlainDecoderDoesOrNotAtAll) {
  int components = 0;
  const Bytes flat = Flattened(Picture(1024, 2048, PixelLayout::RGB), {}, components);
  for (const Bytes& file : {Encode(Picture(1024, 2048, PixelLayout::RGB), {}),
                            LibjpegEncode(flat, 1024, 2048, 3, JCS_RGB, 92)})
    DamagedAsPlain(file);
}

}  // namespace
}  // namespace monocolor
