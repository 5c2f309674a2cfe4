// The pages of a TIFF: every page decoded with its own size, layout and
// metadata, recoloured by the command each with its own plan, written back
// in order, or a page a file; their pixels together within the limit.
#include <gtest/gtest.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "photo_fixture.h"

namespace monocolor {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Pixels;

// One page as a TIFF writer lays it out.
struct Page {
  std::uint32_t width, height;
  std::uint16_t photometric, samples;  // RGB 3, grey 1, RGB and alpha 4
  float dpi;
  Bytes icc;
  std::uint32_t seed;  // of its samples
  const char* make;    // the camera, which EXIF holds; none when empty
};

// Gradients under noise: many luminances, no two neighbours alike.
std::uint8_t SampleAt(std::uint32_t x, std::uint32_t y, std::uint32_t c, std::uint32_t seed) {
  std::uint32_t n = (x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u) ^ seed;
  n = n * 1103515245u + 12345u;
  return static_cast<std::uint8_t>(x * 255 / 64 + y * 3 + c * 60 + (n >> 28));
}

// The pages, through libtiff, one directory after another.
Bytes WrittenPages(const fs::path& path, const std::vector<Page>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  if (tif == nullptr) return {};
  for (const Page& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.dpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.dpi);
    if (p.samples == 4) {
      const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (*p.make != 0) TIFFSetField(tif, TIFFTAG_MAKE, p.make);
    if (!p.icc.empty())
      TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(p.icc.size()), p.icc.data());
    std::vector<std::uint8_t> row(std::size_t{p.width} * p.samples);
    for (std::uint32_t y = 0; y < p.height; ++y) {
      for (std::uint32_t x = 0; x < p.width; ++x)
        for (std::uint32_t c = 0; c < p.samples; ++c)
          row[std::size_t{x} * p.samples + c] = SampleAt(x, y, c, p.seed);
      EXPECT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    }
    EXPECT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(ReadFile(path, bytes, error)) << error;
  return bytes;
}

// Each page of a file: the first, then the others.
std::vector<const ImageFile*> PagesOf(const ImageFile& image) {
  std::vector<const ImageFile*> pages = {&image};
  for (const ImageFile& p : image.pages) pages.push_back(&p);
  return pages;
}

// RGB, grey and RGB with alpha, of three sizes, three resolutions, the last
// in Display P3 (whose colours the map is moved into), the later two with
// EXIF of their own.
std::vector<Page> ThreePages() {
  return {{40, 30, PHOTOMETRIC_RGB, 3, 72, {}, 0, ""},
          {25, 50, PHOTOMETRIC_MINISBLACK, 1, 150, {}, 7, "Second"},
          {33, 20, PHOTOMETRIC_RGB, 4, 300, testing::DisplayP3Profile(), 14, "Third"}};
}

class TiffPages : public testing::TempDirTest {};

TEST_F(TiffPages, EveryPageIsDecodedWithItsOwnMetadataOnAnyThreads) {
  const std::vector<Page> pages = ThreePages();
  const Bytes file = WrittenPages(dir / "pages.tif", pages);
  ImageFile one;
  std::string error;
  ASSERT_TRUE(DecodeImageFile(file, 1u << 20, one, error)) << error;
  const auto decoded = PagesOf(one);
  ASSERT_EQ(decoded.size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    const ImageFile& page = *decoded[i];
    EXPECT_EQ(page.raster.width, static_cast<std::int32_t>(pages[i].width));
    EXPECT_EQ(page.raster.height, static_cast<std::int32_t>(pages[i].height));
    EXPECT_EQ(page.raster.layout, pages[i].samples == 4 ? PixelLayout::RGBA : PixelLayout::RGB);
    EXPECT_NEAR(page.metadata.xPixelsPerMetre * kMetresPerInch, pages[i].dpi, 0.01);
    EXPECT_EQ(page.metadata.iccProfile, pages[i].icc);
    EXPECT_EQ(page.metadata.exif.empty(), *pages[i].make == 0);
    EXPECT_EQ(page.raster.pixels[0], SampleAt(0, 0, 0, pages[i].seed));
  }
  EXPECT_TRUE(one.warnings.empty());
  // Held whole, a file of pages tells of no rows; one page alone does.
  const Bytes alone = WrittenPages(dir / "alone.tif", {pages[0]});
  for (const Bytes* f : {&file, &alone}) {
    int told = 0;
    DecodeProgress progress;
    progress.rows = [&](std::int32_t) { ++told; };
    ImageFile image;
    ASSERT_TRUE(DecodeImageFile(*f, 1u << 20, image, error, &progress)) << error;
    EXPECT_EQ(told > 0, f == &alone);
  }
  // A later page large enough for its strips to be shared out among threads.
  const Bytes tall = WrittenPages(dir / "tall.tif",
                                  {pages[0], {64, 256, PHOTOMETRIC_MINISBLACK, 1, 96, {}, 3, ""}});
  ImageFile serial, threaded;
  ASSERT_TRUE(DecodeImageFile(tall, 1u << 20, serial, error)) << error;
  ASSERT_TRUE(DecodeImageFile(tall, 1u << 20, threaded, error, nullptr, 8)) << error;
  ASSERT_EQ(threaded.pages.size(), 1u);
  EXPECT_EQ(threaded.pages[0].raster.pixels, serial.pages[0].raster.pixels);
  EXPECT_EQ(serial.pages[0].raster.pixels[3 * (64 * 100 + 10)], SampleAt(10, 100, 0, 3));
}

// A little-endian EXIF block: IFD0 with the orientation and the EXIF IFD's
// pointer, the EXIF IFD with the pixel dimensions.
Bytes ExifBlock(std::uint16_t orientation, std::uint32_t width, std::uint32_t height) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
    testing::Put16(b, tag, false);
    testing::Put16(b, type, false);
    testing::Put32(b, 1, false);
    testing::Put32(b, value, false);
  };
  testing::Put16(b, 2, false);
  entry(0x0112, 3, orientation);  // SHORT, in the value's first two bytes
  entry(0x8769, 4, 8 + 2 + 2 * 12 + 4);
  testing::Put32(b, 0, false);
  testing::Put16(b, 2, false);
  entry(0xA002, 4, width);
  entry(0xA003, 4, height);
  testing::Put32(b, 0, false);
  return b;
}

// Each page's EXIF directories are its own: through a file of pages as
// through a file of its own.
TEST(TiffPagesExif, EachPageKeepsItsOwnExif) {
  ImageFile image;
  const int orientations[] = {6, 1, 3};
  for (int i = 0; i < 3; ++i) {
    ImageFile& page = i == 0 ? image : image.pages.emplace_back();
    page.raster.width = 8 + i;
    page.raster.height = 5 + 2 * i;
    AllocateRows(page.raster);
    page.metadata.exif = ExifBlock(static_cast<std::uint16_t>(orientations[i]),
                                   static_cast<std::uint32_t>(page.raster.width),
                                   static_cast<std::uint32_t>(page.raster.height));
  }
  // The last page tall enough for its strips to be shared out among threads
  // once its EXIF is read.
  image.pages[1].raster.width = 64;
  image.pages[1].raster.height = 600;
  AllocateRows(image.pages[1].raster);
  for (std::size_t i = 0; i < image.pages[1].raster.pixels.size(); ++i)
    image.pages[1].raster.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const Bytes file = testing::Encoded(image, FileFormat::Tiff);
  ImageFile read = testing::DecodeBytes(file), threaded;
  std::string error;
  ASSERT_TRUE(DecodeImageFile(file, 1u << 20, threaded, error, nullptr, 8)) << error;
  ASSERT_EQ(threaded.pages.size(), 2u);
  EXPECT_EQ(threaded.pages[1].raster.pixels, image.pages[1].raster.pixels);
  const auto pages = PagesOf(read);
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ImageFile alone;
    alone.raster = PagesOf(image)[i]->raster;
    alone.metadata = PagesOf(image)[i]->metadata;
    const ImageFile want = testing::DecodeBytes(testing::Encoded(alone, FileFormat::Tiff));
    EXPECT_EQ(ExifOrientation(pages[i]->metadata.exif), orientations[i]);
    EXPECT_EQ(pages[i]->metadata.exif, want.metadata.exif);
  }
}

const fs::path kRegressions = MONOCOLOR_REGRESSIONS;

// Crafted files: a chain looping back ended where it loops, and two pages
// within the limit together (the refusals, of pages past the limit, a page
// cut short and pages that share their strip, are in
// fuzz/regressions/MANIFEST).
TEST_F(TiffPages, HostileChainsOfPagesAreBounded) {
  const struct {
    const char* name;
    std::uint64_t maxPixels;
    std::size_t pages;
  } cases[] = {
      {"tiff-2-pages-together-past-the-pixel-limit.tif", 8192, 2},
      {"tiff-chain-of-pages-looping-back-to-the-first.tif", 1u << 20, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file;
    std::string error;
    ASSERT_TRUE(ReadFile(kRegressions / c.name, file, error)) << error;
    ImageFile image;
    ASSERT_TRUE(DecodeImageFile(file, c.maxPixels, image, error)) << error;
    EXPECT_EQ(image.pages.size() + 1, c.pages);
    EXPECT_TRUE(image.warnings.empty());
  }
}

class TiffPagesCommand : public testing::Command {
 protected:
  void SetUp() override {
    testing::Command::SetUp();
    const std::vector<Page>& pages = made;
    Put("pages.tif", WrittenPages(In("made.tif"), pages));
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const std::string name = "page" + std::to_string(i + 1) + ".tif";
      Put(name, WrittenPages(In("made.tif"), {pages[i]}));
    }
    fs::remove(In("made.tif"));
  }

  testing::Result Recolour(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--bright", "#FFE0A0", "--dark", "32,16,64"};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }

  ImageFile Read(const std::string& name) { return testing::DecodeBytes(Get(name)); }

  // The pages the files are made of, made once: a profile made again may
  // bear another second as its creation time.
  const std::vector<Page> made = ThreePages();

  // Page number (from 1) recoloured alone into output.
  ImageFile Alone(int number, const std::string& output) {
    const std::string name = "alone-" + std::to_string(number) + "-" + output;
    EXPECT_EQ(Recolour({In("page" + std::to_string(number) + ".tif"), In(name)}).status, 0);
    return Read(name);
  }
};

TEST_F(TiffPagesCommand, EveryPageIsRecolouredIntoTiffInOrder) {
  const testing::Result r = Recolour({In("pages.tif"), In("out.tif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const ImageFile out = Read("out.tif");
  const auto pages = PagesOf(out);
  ASSERT_EQ(pages.size(), made.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    const ImageFile alone = Alone(static_cast<int>(i + 1), "out.tif");
    EXPECT_EQ(pages[i]->raster.width, static_cast<std::int32_t>(made[i].width));
    EXPECT_EQ(pages[i]->raster.layout, alone.raster.layout);
    EXPECT_EQ(Pixels(pages[i]->raster), Pixels(alone.raster));
    EXPECT_EQ(pages[i]->metadata, alone.metadata);
    EXPECT_NEAR(pages[i]->metadata.xPixelsPerMetre * kMetresPerInch, made[i].dpi, 0.01);
  }
  EXPECT_EQ(out.pages[1].metadata.iccProfile, made[2].icc);
  // The profile moves the colours: the P3 page is not recoloured as sRGB.
  const ImageFile first = Alone(1, "first.tif");
  EXPECT_NE(Pixels(out.pages[1].raster)[0], Pixels(first.raster)[0]);
}

// Each page's photometric interpretation, in order.
std::vector<int> PhotometricsOf(const std::string& path) {
  std::vector<int> kinds;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return kinds;
  do {
    std::uint16_t photometric = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    kinds.push_back(photometric);
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return kinds;
}

// With --tiff-palette each opaque page has a palette of its own colours
// (the P3 page's differ), the same pixels as RGB.
TEST_F(TiffPagesCommand, EachOpaquePageTakesItsOwnPalette) {
  std::vector<Page> pages = ThreePages();
  pages[2].samples = 3;  // opaque
  Put("opaque.tif", WrittenPages(In("made.tif"), pages));
  ASSERT_EQ(Recolour({In("opaque.tif"), In("rgb.tif")}).status, 0);
  ASSERT_EQ(Recolour({"--tiff-palette", In("opaque.tif"), In("indexed.tif")}).status, 0);
  EXPECT_EQ(PhotometricsOf(In("indexed.tif")), std::vector<int>(3, PHOTOMETRIC_PALETTE));
  const ImageFile rgbFile = Read("rgb.tif"), indexedFile = Read("indexed.tif");
  const auto rgb = PagesOf(rgbFile), indexed = PagesOf(indexedFile);
  ASSERT_EQ(indexed.size(), rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i)
    EXPECT_EQ(Pixels(indexed[i]->raster), Pixels(rgb[i]->raster)) << i;
}

TEST_F(TiffPagesCommand, OutputsOfOnePictureTakeTheFirstPageOrEachNumbered) {
  testing::Result r = Recolour({In("pages.tif"), In("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, In("pages.tif") + ": warning: only the first of 3 pages is written\n");
  EXPECT_EQ(Pixels(Read("out.png").raster), Pixels(Alone(1, "out.png").raster));
  EXPECT_TRUE(Read("out.png").pages.empty());

  r = Recolour({"--frames", In("pages.tif"), In("each.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const ImageFile page = Read("each-00" + std::to_string(i) + ".png");
    const ImageFile alone = Alone(i, "each.png");
    EXPECT_EQ(Pixels(page.raster), Pixels(alone.raster));
    EXPECT_EQ(page.metadata, alone.metadata);
  }
  EXPECT_FALSE(fs::exists(In("each.png")));
}

TEST_F(TiffPagesCommand, ThePagesTogetherAreWithinTheLimit) {
  // 1200 + 1250 + 660 pixels: each page within 2000, not all of them.
  const testing::Result r = Recolour({"--max-pixels", "2000", In("pages.tif"), In("out.tif")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, In("pages.tif") +
                       ": page 2 of 25 x 50 pixels takes the pages past the 2000 pixels allowed "
                       "by --max-pixels\n");
  EXPECT_FALSE(fs::exists(In("out.tif")));
}

}  // namespace
}  // namespace monocolor
