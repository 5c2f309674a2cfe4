// The banded PNG encoder: every file it writes must decode, with libspng and
// with Pillow's decoder, to the pixels it was given, and its bytes must not
// depend on the thread count.
#include "png_encode.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "png_around.h"
#include "png_chunks.h"
#include "temp_dir.h"

namespace monocolor {
namespace {

namespace fs = std::filesystem;

struct Image {
  std::int32_t width, height;
  PixelLayout layout;
  bool grey;
  std::vector<std::uint8_t> pixels;

  PngRows Rows() const {
    return {pixels.data(), width, height, width * BytesPerPixel(layout), layout, grey};
  }
};

// Pixels that deflate finds matches in, within rows and across them (every
// third row repeats the one two above it, so matches reach across bands),
// either of few colours, which stay unfiltered, or smooth, which are filtered.
Image MakeImage(std::int32_t width, std::int32_t height, PixelLayout layout, bool grey,
                bool fewColours, std::uint32_t seed) {
  Image image{width, height, layout, grey, {}};
  const int bpp = BytesPerPixel(layout);
  image.pixels.resize(static_cast<std::size_t>(width) * height * bpp);
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 24; };
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * width * bpp;
    if (y >= 2 && y % 3 == 2) {
      std::copy(row - 2 * width * bpp, row - width * bpp, row);
      continue;
    }
    for (std::int32_t x = 0; x < width; ++x) {
      const auto level = static_cast<std::uint8_t>(
          fewColours ? (next() & 3) * 85 : (x * 3 + y * 5 + static_cast<int>(next() & 7)) & 255);
      std::uint8_t* p = row + x * bpp;
      p[0] = level;
      p[1] = grey ? level : static_cast<std::uint8_t>(level / 2 + 17);
      p[2] = grey ? level : static_cast<std::uint8_t>(255 - level);
      if (bpp == 4) p[3] = static_cast<std::uint8_t>(next());
    }
  }
  return image;
}

// The pixels as the PNG holds them: red first, or grey, then alpha.
std::vector<std::uint8_t> PngOrder(const Image& image) {
  std::vector<std::uint8_t> out;
  const int bpp = BytesPerPixel(image.layout), red = RedOffset(image.layout);
  for (std::size_t i = 0; i < image.pixels.size(); i += bpp) {
    const std::uint8_t* p = image.pixels.data() + i;
    if (image.grey) {
      out.push_back(p[1]);
    } else {
      out.insert(out.end(), {p[red], p[1], p[2 - red]});
    }
    if (bpp == 4) out.push_back(p[3]);
  }
  return out;
}

// A whole file around the encoder's image data.
std::vector<std::uint8_t> PngFile(const Image& image, int level, int threads,
                                  std::int32_t bandRows) {
  std::string error;
  std::vector<std::uint8_t> file =
      testing::PngAround(image.Rows(), level, threads, bandRows, error);
  EXPECT_FALSE(file.empty()) << error;
  return file;
}

using testing::SpngDecode;

// The IDAT payloads joined: the zlib stream.
std::vector<std::uint8_t> ZlibStream(const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> stream;
  for (const testing::PngChunk& c : testing::PngChunks(file))
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  return stream;
}

// The filtered rows, inflated by zlib itself (which checks the Adler-32).
std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& stream, std::size_t size) {
  std::vector<std::uint8_t> out(size + 1);
  uLongf length = out.size();
  if (uncompress(out.data(), &length, stream.data(), stream.size()) != Z_OK) return {};
  out.resize(length);
  return out;
}

void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PngEncode : public testing::TempDirTest {
 protected:
  // Decodes every file in dir with Pillow, in one run, beside each as .raw.
  void PillowDecodeAll() {
    const std::string script =
        "import sys, glob\n"
        "from PIL import Image\n"
        "for f in glob.glob(sys.argv[1] + '/*.png'):\n"
        "    im = Image.open(f)\n"
        "    im.load()\n"
        "    open(f[:-4] + '.raw', 'wb').write(im.tobytes())\n";
    Write(dir / "decode.py", {script.begin(), script.end()});
    const std::string command = "/usr/bin/python3 '" + (dir / "decode.py").string() + "' '" +
                                dir.string() + "' 2>'" + (dir / "pillow.err").string() + "'";
    const int status = std::system(command.c_str());
    const std::vector<std::uint8_t> err = Read(dir / "pillow.err");
    ASSERT_EQ(status, 0) << std::string(err.begin(), err.end());
  }
};

TEST_F(PngEncode, EveryWidthLayoutAndBandingDecodesWithBothDecoders) {
  const PixelLayout layouts[] = {PixelLayout::RGB, PixelLayout::BGR, PixelLayout::RGBA,
                                 PixelLayout::BGRA};
  // Rows per band: every row a band, a few, and all rows in one (asked as
  // more than there are); threads more than bands for the shortest images.
  const std::int32_t bandings[] = {1, 2, 3, 1000};
  struct Case {
    std::string name;
    std::vector<std::uint8_t> want;
  };
  std::vector<Case> cases;
  int unfiltered = 0, filtered = 0;
  for (std::int32_t width = 1; width <= 70; ++width) {
    for (int variant = 0; variant < 8; ++variant) {
      const PixelLayout layout = layouts[variant % 4];
      const bool grey = variant >= 4;
      const bool fewColours = (width + variant) % 2 == 0;
      const std::int32_t height = 1 + (width * 3 + variant) % 9;  // 1 to 9 rows
      const std::int32_t bandRows = bandings[(width + variant) % 4];
      const int threads = 1 + (width + variant) % 7;
      const int level = (width + variant) % 10;
      const Image image = MakeImage(width, height, layout, grey, fewColours, width * 8 + variant);
      const std::vector<std::uint8_t> file = PngFile(image, level, threads, bandRows);
      const std::string name = std::to_string(width) + "x" + std::to_string(height) + "-" +
                               std::to_string(variant) + "-bands" + std::to_string(bandRows) +
                               "-level" + std::to_string(level);
      SCOPED_TRACE(name);
      const std::vector<std::uint8_t> want = PngOrder(image);
      ASSERT_EQ(SpngDecode(file), want);
      // zlib's own inflate agrees, Adler-32 and all; note which filters ran.
      const std::size_t line = want.size() / height + 1;
      const std::vector<std::uint8_t> rows = Inflate(ZlibStream(file), line * height);
      ASSERT_EQ(rows.size(), line * height);
      bool anyFilter = false;
      for (std::int32_t y = 0; y < height; ++y) anyFilter |= rows[y * line] != 0;
      (anyFilter ? filtered : unfiltered) += 1;
      Write(dir / (name + ".png"), file);
      cases.push_back({name, want});
    }
  }
  EXPECT_GT(filtered, 0);
  EXPECT_GT(unfiltered, 0);
  PillowDecodeAll();
  for (const Case& c : cases) EXPECT_EQ(Read(dir / (c.name + ".raw")), c.want) << c.name;
}

TEST_F(PngEncode, SameBytesForAnyThreadCount) {
  for (bool fewColours : {false, true}) {
    // Several bands of the default size, and one row per band.
    const Image image = MakeImage(1000, 400, PixelLayout::BGR, false, fewColours, 7);
    ASSERT_GT(400, PngBandRows(image.Rows()));
    for (std::int32_t bandRows : {0, 1}) {
      SCOPED_TRACE(std::to_string(fewColours) + " " + std::to_string(bandRows));
      const std::vector<std::uint8_t> one = PngFile(image, 6, 1, bandRows);
      EXPECT_EQ(SpngDecode(one), PngOrder(image));
      EXPECT_EQ(PngFile(image, 6, 1, bandRows), one);
      EXPECT_EQ(PngFile(image, 6, 2, bandRows), one);
      EXPECT_EQ(PngFile(image, 6, 7, bandRows), one);
    }
  }
}

// Runs body in a child process where at most extra threads can be started
// beyond those its user has, as when the system runs out of them: 0 when
// body is true, 1 when false or it throws, 2 when the system would not limit
// threads here.
int WithThreadsLimited(rlim_t extra, const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The user's process limit does not bind root.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    // The first limit a thread starts under is one past the user's processes.
    rlimit limit = {};
    if (getrlimit(RLIMIT_NPROC, &limit) != 0) _exit(2);
    for (limit.rlim_cur = 0; limit.rlim_cur < limit.rlim_max; ++limit.rlim_cur) {
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(2);
      try {
        std::thread([] {}).join();
        break;
      } catch (const std::system_error&) {
      }
    }
    if (limit.rlim_cur == 0 || limit.rlim_cur == limit.rlim_max) _exit(2);
    limit.rlim_cur += extra - 1;
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(2);
    // Whatever happens, the child goes no further than body.
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
  return WEXITSTATUS(status);
}

// Threads that cannot be started leave their bands to those that were, the
// calling one at least: the bytes are the same.
TEST(PngEncodeThreads, ThoseThatCannotStartLeaveTheirBandsToTheOthers) {
  const Image image = MakeImage(1000, 400, PixelLayout::BGR, false, false, 7);
  constexpr std::int32_t kBandRows = 16;  // 25 bands, for 8 threads
  std::string error;
  const std::vector<std::uint8_t> one = testing::PngAround(image.Rows(), 6, 1, kBandRows, error);
  ASSERT_FALSE(one.empty()) << error;
  for (rlim_t extra : {0, 2}) {
    const int status = WithThreadsLimited(extra, [&] {
      std::string childError;
      return testing::PngAround(image.Rows(), 6, 8, kBandRows, childError) == one;
    });
    if (status == 2) GTEST_SKIP() << "the system does not limit threads here";
    EXPECT_EQ(status, 0) << "with " << extra << " more threads allowed";
  }
}

// Each band starts a stream of its own, without the rows before it as
// history: at the default band size that costs little beside one band.
TEST_F(PngEncode, BandsOfTheDefaultSizeCostLittleBesideOne) {
  for (bool fewColours : {false, true}) {
    SCOPED_TRACE(fewColours);
    const Image image = MakeImage(2000, 600, PixelLayout::RGB, false, fewColours, 5);
    ASSERT_GT(600, 4 * PngBandRows(image.Rows()));
    const std::size_t whole = PngFile(image, 6, 4, 600).size();
    EXPECT_LT(PngFile(image, 6, 4, 0).size(), whole + whole / 50);
  }
}

// One band is the stream libdeflate itself makes of the same filtered rows,
// in zlib's wrapping: the header, the final block and the Adler-32.
TEST_F(PngEncode, OneBandIsLibdeflatesOwnStream) {
  for (bool fewColours : {false, true}) {
    for (int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(std::to_string(fewColours) + " level " + std::to_string(level));
      const Image image = MakeImage(300, 200, PixelLayout::RGBA, false, fewColours, 3);
      const std::vector<std::uint8_t> stream = ZlibStream(PngFile(image, level, 4, 200));
      const std::vector<std::uint8_t> rows = Inflate(stream, 200 * 1201);
      ASSERT_EQ(rows.size(), 200u * 1201);
      libdeflate_compressor* c = libdeflate_alloc_compressor(level);
      ASSERT_NE(c, nullptr);
      std::vector<std::uint8_t> want(libdeflate_zlib_compress_bound(c, rows.size()));
      want.resize(libdeflate_zlib_compress(c, rows.data(), rows.size(), want.data(), want.size()));
      libdeflate_free_compressor(c);
      EXPECT_EQ(stream, want);
    }
  }
}

TEST_F(PngEncode, EncodePngWritesColourTypesMetadataAndLevels) {
  const struct {
    PixelLayout layout;
    bool grey;
    int colourType;
  } cases[] = {{PixelLayout::BGR, false, 2},
               {PixelLayout::RGBA, false, 6},
               {PixelLayout::BGR, true, 0},
               {PixelLayout::BGRA, true, 4}};
  for (const auto& c : cases) {
    const Image image = MakeImage(123, 45, c.layout, c.grey, false, 11);
    ImageFile in;
    in.raster = {image.width, image.height, image.layout, image.pixels};
    in.grey = c.grey;
    in.metadata.iccProfile.assign(300, 7);
    in.metadata.text = {{"Title", "banded"}};
    std::size_t stored = 0;
    for (int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(std::to_string(c.colourType) + " level " + std::to_string(level));
      EncodeOptions options;
      options.pngCompression = level;
      options.threads = 3;
      std::vector<std::uint8_t> file;
      std::string error;
      ASSERT_TRUE(EncodePng(in, options, file, error)) << error;
      EXPECT_EQ(file[25], c.colourType);  // in IHDR
      EXPECT_EQ(SpngDecode(file), PngOrder(image));
      ImageFile out;
      ASSERT_TRUE(DecodePng(file, 1u << 20, out, error)) << error;
      // The chunks libspng writes come before the image data.
      if (!c.grey) {
        EXPECT_EQ(out.metadata.iccProfile, in.metadata.iccProfile);
      }
      EXPECT_EQ(out.metadata.text, in.metadata.text);
      if (level == 0) {
        EXPECT_GT(file.size(), PngOrder(image).size());
        stored = file.size();
      } else {
        EXPECT_LT(file.size(), stored);
      }
    }
  }
}

TEST_F(PngEncode, RefusesWhatItCannotWrite) {
  const Image image = MakeImage(4, 4, PixelLayout::RGB, false, false, 1);
  std::vector<std::uint8_t> out;
  std::string error;
  EXPECT_FALSE(AppendPngImageData(image.Rows(), 10, 1, 0, out, error));
  EXPECT_FALSE(AppendPngImageData(image.Rows(), -1, 1, 0, out, error));
  PngRows empty = image.Rows();
  empty.height = 0;
  EXPECT_FALSE(AppendPngImageData(empty, 6, 1, 0, out, error));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace monocolor
