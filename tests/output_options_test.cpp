// The output options: palette PNG, TIFF compressions and --fit, through the
// command and the encoders.
#include <gtest/gtest.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/resize.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "decoded.h"
#include "encoded.h"
#include "pixels.h"

namespace monocolor {
namespace {

using testing::Pixels;
using testing::Rgba;
using Bytes = std::vector<std::uint8_t>;

// A picture of smooth gradients under noise, so that every luminance and
// many colours appear, in the layout asked for.
ImageFile Picture(std::int32_t width, std::int32_t height, PixelLayout layout) {
  ImageFile image;
  Raster& r = image.raster;
  r.width = width;
  r.height = height;
  r.layout = layout;
  AllocateRows(r);
  std::uint32_t noise = 12345;
  const int bpp = BytesPerPixel(layout);
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* p = r.row(y);
    for (std::int32_t x = 0; x < width; ++x, p += bpp) {
      noise = noise * 1103515245u + 12345u;
      const int n = static_cast<int>(noise >> 28) - 8;
      p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + n, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height - n, 0, 255));
      p[2] = static_cast<std::uint8_t>((x + y) * 3 + n);
      if (bpp == 4) p[3] = static_cast<std::uint8_t>(x * 7 + y);
    }
  }
  return image;
}

using testing::Encoded;

ImageFile Decoded(const Bytes& file) { return testing::DecodedPicture(file, 1u << 30); }

int PngColourType(const Bytes& png) { return png.size() > 25 ? png[25] : -1; }

class OutputOptions : public testing::Command {
 protected:
  void SetUp() override {
    testing::Command::SetUp();
    Put("photo.png", Encoded(Picture(301, 203, PixelLayout::RGB), FileFormat::Png));
    Put("alpha.png", Encoded(Picture(301, 203, PixelLayout::RGBA), FileFormat::Png));
  }

  // The command's output for args, then input and output (named in the
  // test's folder).
  Bytes Output(std::vector<std::string> args, const std::string& input, const std::string& output) {
    args.push_back(In(input));
    args.push_back(In(output));
    const testing::Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return Get(output);
  }
};

// Palette output holds exactly the RGB output's pixels, whatever the map and
// the luminance arithmetic, and its bytes whatever the threads.
TEST_F(OutputOptions, PaletteOutputHoldsTheRgbOutputsPixels) {
  const std::vector<std::vector<std::string>> maps = {
      {"--bright", "#ffe0a0", "--dark", "navy"},
      {"--bright", "#ffe0a0", "--dark", "navy", "--precision", "single"},
      {"--bright", "#ffe0a0", "--dark", "navy", "--precision", "extended"},
      {"--bright", "white", "--dark", "#204010", "--mid", "#c04020"},
      {"--stops", "0:black,60:#102080,128:#c0c0c0,200:#ff8000,255:#fff8e0"},
      {"--stops", "0:#ff0000,128:#ff0000,128:#0000ff,255:#0000ff"},  // two colours
      {"--bright", "#ffe0a0", "--dark", "navy", "--black-point", "40", "--white-point", "220"},
  };
  for (const auto& map : maps) {
    std::string label;
    for (const auto& word : map) label += word + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> rgbArgs = map;
    rgbArgs.insert(rgbArgs.end(), {"--png-palette", "never"});
    const Bytes rgb = Output(rgbArgs, "photo.png", "rgb.png");
    EXPECT_EQ(PngColourType(rgb), 2);
    Bytes first;
    for (const char* threads : {"1", "2", "15"}) {
      std::vector<std::string> args = map;
      args.insert(args.end(), {"--threads", threads});
      const Bytes indexed = Output(args, "photo.png", "indexed.png");
      ASSERT_EQ(PngColourType(indexed), 3) << threads;
      if (first.empty()) {
        first = indexed;
        EXPECT_EQ(Pixels(Decoded(indexed).raster), Pixels(Decoded(rgb).raster));
      } else {
        EXPECT_EQ(indexed, first) << threads << " threads";
      }
    }
    EXPECT_LT(first.size(), rgb.size());
  }
}

// Where the pixels are not the map's colours alone, or grey says it better,
// or the user says no, the PNG is written as before.
TEST_F(OutputOptions, NoPaletteWhereItWouldNotHoldThePicture) {
  const struct {
    std::vector<std::string> args;
    const char* input;
    int colourType;
  } cases[] = {
      {{"--bright", "#ffe0a0", "--dark", "navy", "--strength", "60"}, "photo.png", 2},
      {{"--bright", "#ffe0a0", "--dark", "navy"}, "alpha.png", 6},
      {{"--bright", "white", "--dark", "black"}, "photo.png", 0},
      {{"--bright", "#ffe0a0", "--dark", "navy", "--png-palette", "never"}, "photo.png", 2},
      {{"--bright", "#ffe0a0", "--dark", "navy", "--png-palette", "auto"}, "photo.png", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    EXPECT_EQ(PngColourType(Output(c.args, c.input, "out.png")), c.colourType);
  }
}

// Every pixel as libtiff itself renders the file, opaque ones as written.
std::vector<Rgba> LibtiffPixels(const Bytes& file, std::int32_t width, std::int32_t height) {
  // A name of its own: the tests run at once in processes of their own.
  std::string path = ::testing::TempDir() + "/libtiff-check-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  const bool written = ::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
  ::close(fd);
  std::vector<Rgba> pixels;
  if (!written) return pixels;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return pixels;
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  if (TIFFReadRGBAImageOriented(tif, static_cast<std::uint32_t>(width),
                                static_cast<std::uint32_t>(height), raster.data(),
                                ORIENTATION_TOPLEFT, 0))
    for (std::uint32_t p : raster)
      pixels.push_back(
          {static_cast<std::uint8_t>(TIFFGetR(p)), static_cast<std::uint8_t>(TIFFGetG(p)),
           static_cast<std::uint8_t>(TIFFGetB(p)), static_cast<std::uint8_t>(TIFFGetA(p))});
  TIFFClose(tif);
  std::remove(path.c_str());
  return pixels;
}

double MeanDifference(const std::vector<Rgba>& a, const std::vector<Rgba>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += std::abs(a[i].r - b[i].r) + std::abs(a[i].g - b[i].g) + std::abs(a[i].b - b[i].b) +
           std::abs(a[i].a - b[i].a);
  return sum / (4.0 * static_cast<double>(a.size()));
}

// Each compression gives back the pixels (exactly, but for JPEG), through
// our decoder and libtiff's own reading, with the same bytes whatever the
// threads.
TEST(TiffCompression, RoundTripsThroughOurDecoderAndLibtiff) {
  const struct {
    TiffCompression compression;
    bool lossless;
  } compressions[] = {{TiffCompression::None, true},
                      {TiffCompression::Lzw, true},
                      {TiffCompression::Deflate, true},
                      {TiffCompression::Zstd, true},
                      {TiffCompression::Jpeg, false}};
  const struct {
    const char* what;
    PixelLayout layout;
    bool grey;
  } pictures[] = {{"colour", PixelLayout::BGR, false},
                  {"grey", PixelLayout::RGB, true},
                  {"alpha", PixelLayout::RGBA, false}};
  for (const auto& c : compressions) {
    if (c.compression == TiffCompression::Zstd && !TIFFIsCODECConfigured(COMPRESSION_ZSTD))
      continue;
    for (const auto& p : pictures) {
      SCOPED_TRACE(std::string(p.what) + " " + std::to_string(static_cast<int>(c.compression)));
      ImageFile image = Picture(333, 157, p.layout);
      if (p.grey) {
        for (std::int32_t y = 0; y < image.raster.height; ++y)
          for (std::int32_t x = 0; x < image.raster.width; ++x) {
            std::uint8_t* px = image.raster.row(y) + 3 * x;
            px[0] = px[2] = px[1];
          }
        image.grey = true;
      }
      EncodeOptions options;
      options.tiffCompression = c.compression;
      Bytes file;
      std::string error;
      const bool written = EncodeImageFile(image, FileFormat::Tiff, options, file, error);
      if (c.compression == TiffCompression::Jpeg && p.layout == PixelLayout::RGBA) {
        EXPECT_FALSE(written);
        EXPECT_NE(error.find("transparency"), std::string::npos) << error;
        continue;
      }
      ASSERT_TRUE(written) << error;
      options.threads = 7;
      EXPECT_EQ(Encoded(image, FileFormat::Tiff, options), file);
      const std::vector<Rgba> want = Pixels(image.raster);
      const std::vector<Rgba> ours = Pixels(Decoded(file).raster);
      const std::vector<Rgba> theirs = LibtiffPixels(file, image.raster.width, image.raster.height);
      if (c.lossless) {
        EXPECT_EQ(ours, want);
        // libtiff renders unassociated alpha premultiplied: the opaque
        // pixels are as written.
        ASSERT_EQ(theirs.size(), want.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
          wrong += want[i].a == 255 && theirs[i] != want[i];
        EXPECT_EQ(wrong, 0u);
      } else {
        // The fixture's noise is finer than 4:2:0's colour.
        EXPECT_LT(MeanDifference(ours, want), 8.0);
        EXPECT_EQ(ours, theirs);
      }
    }
  }
}

// The compression a TIFF file's first directory names.
int TiffCompressionOf(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return -1;
  std::uint16_t compression = 0;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFClose(tif);
  return compression;
}

// Each name the command takes writes its compression; JPEG refuses alpha,
// saying so.
TEST_F(OutputOptions, TiffCompressionNamesTheirCompressions) {
  const struct {
    const char* name;
    int compression;
  } cases[] = {{"none", COMPRESSION_NONE},
               {"lzw", COMPRESSION_LZW},
               {"deflate", COMPRESSION_ADOBE_DEFLATE},
               {"zstd", COMPRESSION_ZSTD},
               {"jpeg", COMPRESSION_JPEG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.compression == COMPRESSION_ZSTD && !TIFFIsCODECConfigured(COMPRESSION_ZSTD)) continue;
    Output({"--tiff-compression", c.name, "--dark", "navy"}, "photo.png", "out.tif");
    EXPECT_EQ(TiffCompressionOf(In("out.tif")), c.compression);
  }
  Output({"--dark", "navy"}, "photo.png", "default.tif");
  EXPECT_EQ(TiffCompressionOf(In("default.tif")), COMPRESSION_LZW);
  const testing::Result refused =
      Run({"--tiff-compression", "jpeg", In("alpha.png"), In("alpha.tif")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("alpha.tif: TIFF's JPEG compression cannot hold transparency"),
            std::string::npos)
      << refused.err;
}

// The tags of a TIFF file's first directory that say how its pixels are
// written.
struct TiffTags {
  int photometric = -1, compression = -1, predictor = -1, samples = -1;
  bool operator==(const TiffTags&) const = default;
};

TiffTags TiffTagsOf(const std::string& path) {
  TiffTags t;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return t;
  std::uint16_t photometric = 0, compression = 0, predictor = PREDICTOR_NONE, samples = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  // Only the compressions that take a predictor know its tag.
  if (compression != COMPRESSION_NONE) TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFClose(tif);
  return {photometric, compression, predictor, samples};
}

// A palette TIFF holds exactly the RGB TIFF's pixels, through our decoder
// and libtiff's, whatever the map and the compression, and its bytes
// whatever the threads.
TEST_F(OutputOptions, PaletteTiffHoldsTheRgbTiffsPixels) {
  const std::vector<std::vector<std::string>> maps = {
      {"--bright", "#ffe0a0", "--dark", "navy"},
      {"--bright", "#ffe0a0", "--dark", "navy", "--precision", "single"},
      {"--bright", "white", "--dark", "#204010", "--mid", "#c04020"},
      {"--stops", "0:black,60:#102080,128:#c0c0c0,200:#ff8000,255:#fff8e0"},
      {"--stops", "0:#ff0000,128:#ff0000,128:#0000ff,255:#0000ff"},  // two colours
  };
  for (const auto& map : maps) {
    for (const char* compression : {"lzw", "deflate", "none"}) {
      std::string label = compression;
      for (const auto& word : map) label += " " + word;
      SCOPED_TRACE(label);
      std::vector<std::string> args = map;
      args.insert(args.end(), {"--tiff-compression", compression});
      const Bytes rgb = Output(args, "photo.png", "rgb.tif");
      args.push_back("--tiff-palette");
      const Bytes indexed = Output(args, "photo.png", "indexed.tif");
      const int tag = *compression == 'l'   ? COMPRESSION_LZW
                      : *compression == 'd' ? COMPRESSION_ADOBE_DEFLATE
                                            : COMPRESSION_NONE;
      EXPECT_EQ(TiffTagsOf(In("indexed.tif")), (TiffTags{PHOTOMETRIC_PALETTE, tag, 1, 1}));
      const std::vector<Rgba> want = Pixels(Decoded(rgb).raster);
      EXPECT_EQ(Pixels(Decoded(indexed).raster), want);
      EXPECT_EQ(LibtiffPixels(indexed, 301, 203), want);
      args.insert(args.end(), {"--threads", "7"});
      EXPECT_EQ(Output(args, "photo.png", "threads.tif"), indexed);
    }
  }
}

// A grey map is still a grey TIFF, alpha and partial strength keep their
// samples, the default is RGB, and JPEG compression, which cannot hold a
// palette, refuses the option.
TEST_F(OutputOptions, PaletteTiffOnlyWhereItHoldsThePicture) {
  const struct {
    std::vector<std::string> args;
    const char* input;
    TiffTags tags;
  } cases[] = {
      {{"--bright", "white", "--dark", "black", "--tiff-palette"},
       "photo.png",
       {PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 1}},
      {{"--dark", "navy", "--tiff-palette"},
       "alpha.png",
       {PHOTOMETRIC_RGB, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 4}},
      {{"--dark", "navy", "--strength", "60", "--tiff-palette"},
       "photo.png",
       {PHOTOMETRIC_RGB, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 3}},
      {{"--dark", "navy"},
       "photo.png",
       {PHOTOMETRIC_RGB, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1] + " " + c.input);
    Output(c.args, c.input, "out.tif");
    EXPECT_EQ(TiffTagsOf(In("out.tif")), c.tags);
  }
  const testing::Result refused =
      Run({"--tiff-palette", "--tiff-compression", "jpeg", In("photo.png"), In("out-jpeg.tif")});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--tiff-palette: JPEG compression cannot hold a palette"),
            std::string::npos)
      << refused.err;
}

// The box is met by the side that reaches it first; nothing grows.
TEST(Fit, SizesKeepTheAspectRatioAndNeverGrow) {
  const struct {
    std::int32_t width, height;
    FitBox box;
    std::int32_t outWidth, outHeight;
  } cases[] = {
      {4000, 3000, {1920, 1080}, 1440, 1080},  // taller than the box's shape
      {4000, 1000, {1920, 1080}, 1920, 480},   // wider
      {800, 600, {1920, 1080}, 800, 600},      // smaller: as it is
      {1920, 1080, {1920, 1080}, 1920, 1080},  // exactly the box
      {1000, 1, {10, 10}, 10, 1},              // a line stays a line
      {1, 1000, {10, 10}, 1, 10},
      {5000, 3, {100, 100}, 100, 1},  // rounds to nothing: 1
      {640, 480, {1, 1}, 1, 1},
      {3, 2, {2, 1000}, 2, 1},  // rounded: 1.33
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::int32_t w = 0, h = 0;
    FittedSize(c.width, c.height, c.box, w, h);
    EXPECT_EQ(w, c.outWidth);
    EXPECT_EQ(h, c.outHeight);
  }
}

// A flat colour stays flat; transparent pixels lend no colour to their
// opaque neighbours.
TEST(Fit, FlatColoursStayFlatAndTransparencyLendsNoColour) {
  Raster r;
  r.width = 640;
  r.height = 480;
  r.layout = PixelLayout::BGRA;
  AllocateRows(r);
  for (std::int32_t y = 0; y < r.height; ++y)
    for (std::int32_t x = 0; x < r.width; ++x) {
      std::uint8_t* p = r.row(y) + 4 * x;
      // Left half opaque orange, right half transparent green.
      const bool left = x < r.width / 2;
      p[0] = left ? 30 : 0;
      p[1] = left ? 140 : 255;
      p[2] = left ? 250 : 0;
      p[3] = left ? 255 : 0;
    }
  std::string error;
  ASSERT_TRUE(FitRaster(r, {100, 100}, error)) << error;
  ASSERT_EQ(r.width, 100);
  ASSERT_EQ(r.height, 75);
  for (std::int32_t y = 0; y < r.height; ++y)
    for (std::int32_t x = 0; x < r.width; ++x) {
      const std::uint8_t* p = r.row(y) + 4 * x;
      if (p[3] < 16) continue;  // too faint for its colour to be exact
      // Wherever any of it shows, the colour is the opaque half's.
      EXPECT_NEAR(p[0], 30, 1) << x << "," << y;
      EXPECT_NEAR(p[1], 140, 1) << x << "," << y;
      EXPECT_NEAR(p[2], 250, 1) << x << "," << y;
      if (x < 45) {
        EXPECT_EQ(p[3], 255) << x << "," << y;
      }
    }
}

// Through the command: the output has the fitted size, and the scaled
// pixels are recoloured (so a palette still holds them).
TEST_F(OutputOptions, FitScalesBeforeRecolouring) {
  const Bytes fitted = Output({"--fit", "100x100", "--bright", "#ffe0a0", "--dark", "navy"},
                              "photo.png", "fitted.png");
  EXPECT_EQ(PngColourType(fitted), 3);
  const ImageFile out = Decoded(fitted);
  EXPECT_EQ(out.raster.width, 100);
  EXPECT_EQ(out.raster.height, 67);
  const Bytes same = Output({"--fit", "1000x1000", "--bright", "#ffe0a0", "--dark", "navy"},
                            "photo.png", "same.png");
  EXPECT_EQ(Decoded(same).raster.width, 301);
  EXPECT_EQ(Decoded(same).raster.height, 203);
  EXPECT_EQ(Output({"--bright", "#ffe0a0", "--dark", "navy"}, "photo.png", "plain.png"), same);
}

// A little-endian EXIF block: IFD0 with the orientation and the EXIF IFD's
// pointer, the EXIF IFD with the pixel dimensions.
Bytes ExifBlock(std::uint16_t orientation, std::uint32_t width, std::uint32_t height) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(1);
    u32(value);
  };
  u16(2);
  entry(0x0112, 3, orientation);  // SHORT, in the value's first two bytes
  entry(0x8769, 4, 8 + 2 + 2 * 12 + 4);
  u32(0);
  u16(2);
  entry(0xA002, 4, width);
  entry(0xA003, 4, height);
  u32(0);
  return b;
}

// The value of a LONG or SHORT tag of the EXIF IFD, little- or big-endian.
std::uint32_t ExifIfdValue(const Bytes& exif, unsigned wanted) {
  const bool big = exif.size() > 1 && exif[0] == 'M';
  auto u16 = [&](std::size_t at) -> unsigned {
    return at + 2 > exif.size() ? 0
           : big                ? exif[at] << 8 | exif[at + 1]
                                : exif[at + 1] << 8 | exif[at];
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
  };
  auto find = [&](std::size_t ifd, unsigned tag) -> std::uint32_t {
    for (unsigned i = 0, n = u16(ifd); i < n; ++i) {
      const std::size_t at = ifd + 2 + 12 * i;
      if (u16(at) == tag) return u16(at + 2) == 3 ? u16(at + 8) : u32(at + 8);
    }
    return 0;
  };
  const std::uint32_t exifIfd = find(u32(4), 0x8769);
  return exifIfd == 0 ? 0 : find(exifIfd, wanted);
}

// A picture turned a quarter by its orientation fits the box as it is
// seen, and its EXIF pixel dimensions are the scaled picture's.
TEST_F(OutputOptions, FitTakesTheBoxAsThePictureIsSeen) {
  ImageFile photo = Picture(300, 200, PixelLayout::RGB);
  photo.metadata.exif = ExifBlock(6, 300, 200);
  Put("turned.jpg", Encoded(photo, FileFormat::Jpeg));
  // Seen 200 x 300: in a 100 x 100 box it is seen 67 x 100, stored 100 x 67.
  const ImageFile kept = Decoded(Output({"--fit", "100x100"}, "turned.jpg", "kept.png"));
  EXPECT_EQ(kept.raster.width, 100);
  EXPECT_EQ(kept.raster.height, 67);
  EXPECT_EQ(ExifIfdValue(kept.metadata.exif, 0xA002), 100u);
  EXPECT_EQ(ExifIfdValue(kept.metadata.exif, 0xA003), 67u);
  // In a box 200 wide and 100 high it is seen 67 x 100 again.
  const ImageFile upright =
      Decoded(Output({"--fit", "200x100", "--auto-orient"}, "turned.jpg", "upright.png"));
  EXPECT_EQ(upright.raster.width, 67);
  EXPECT_EQ(upright.raster.height, 100);
  EXPECT_EQ(ExifIfdValue(upright.metadata.exif, 0xA002), 67u);
  EXPECT_EQ(ExifIfdValue(upright.metadata.exif, 0xA003), 100u);
}

}  // namespace
}  // namespace monocolor
