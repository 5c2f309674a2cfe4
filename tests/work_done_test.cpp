// The work a file costs on all threads against one, counted rather than
// timed: threads started and bands handed out by the pool for a picture of
// many frames, waits for a picture streamed in narrow rows; and the memory
// an animation is reckoned at.
#include <gtest/gtest.h>
#include <monocolor/executor.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/pipeline/recolour.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "input_path.h"
#include "memory_budget.h"
#include "temp_dir.h"

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;

Raster Picture(std::int32_t width, std::int32_t height, int salt) {
  Raster r{width, height, PixelLayout::RGB, {}};
  AllocateRows(r);
  for (std::size_t i = 0; i < r.pixels.size(); ++i)
    r.pixels[i] = static_cast<std::uint8_t>((i / 3 + salt) * 29 % 251);
  return r;
}

// An animation of frames frames of width x height.
ImageFile Animation(std::int32_t width, std::int32_t height, int frames) {
  ImageFile image;
  image.raster = Picture(width, height, 0);
  for (int i = 1; i < frames; ++i) image.animation.frames.push_back(Picture(width, height, i));
  image.animation.delays.assign(static_cast<std::size_t>(frames), {4, 100});
  return image;
}

ImageFile Still(Raster r) {
  ImageFile image;
  image.raster = std::move(r);
  return image;
}

Bytes Encoded(const ImageFile& image, FileFormat format) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(EncodeImageFile(image, format, {}, bytes, error)) << error;
  return bytes;
}

void PutU16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v)), b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(Bytes& b, std::uint32_t v) { PutU16(b, v & 0xFFFF), PutU16(b, v >> 16); }

// An uncompressed RGB TIFF in strips of stripRows rows, as scanners write
// narrow ones.
Bytes StripTiff(std::uint32_t width, std::uint32_t height, std::uint32_t stripRows) {
  const std::uint32_t strips = (height + stripRows - 1) / stripRows, row = width * 3;
  constexpr std::uint32_t kEntries = 10;
  const std::uint32_t bits = 8 + 2 + 12 * kEntries + 4, offsets = bits + 8,
                      counts = offsets + 4 * strips, pixels = counts + 4 * strips;
  Bytes b = {'I', 'I', 42, 0};
  PutU32(b, 8);
  PutU16(b, kEntries);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                   std::uint32_t value) {
    PutU16(b, tag), PutU16(b, type), PutU32(b, count), PutU32(b, value);
  };
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 3, bits);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, strips, offsets);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, stripRows);
  entry(279, 4, strips, counts);
  entry(284, 3, 1, 1);
  PutU32(b, 0);
  for (int i = 0; i < 3; ++i) PutU16(b, 8);
  PutU16(b, 0);
  for (std::uint32_t s = 0; s < strips; ++s) PutU32(b, pixels + s * stripRows * row);
  for (std::uint32_t s = 0; s < strips; ++s)
    PutU32(b, std::min(stripRows, height - s * stripRows) * row);
  const Raster r = Picture(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 5);
  b.insert(b.end(), r.pixels.begin(), r.pixels.end());
  return b;
}

class WorkDone : public testing::TempDirTest {
 protected:
  std::string Put(const std::string& name, const Bytes& bytes) {
    std::string error;
    EXPECT_TRUE(WriteFile(dir / name, bytes, error)) << error;
    return (dir / name).string();
  }
  // Recolours input into output with threads threads on pool, its bytes
  // into written.
  Report Recoloured(const std::string& input, const std::string& output, int threads,
                    Executor& pool, Bytes& written) {
    Settings settings;
    settings.dark = {0x20, 0x10, 0x40};
    settings.verbosity = Verbosity::Quiet;
    const Report report = Recolour({input, (dir / output).string()}, settings, threads, {}, &pool);
    EXPECT_EQ(report.outcome, Outcome::Written) << report.lines;
    std::string error;
    EXPECT_TRUE(ReadFile(dir / output, written, error)) << error;
    return report;
  }
};

TEST_F(WorkDone, AnAnimationOfSmallFramesStartsNoThreads) {
  const std::string input = Put("in.gif", Encoded(Animation(16, 16, 2000), FileFormat::Gif));
  for (const char* output : {"out.gif", "out.png", "out.webp"}) {
    SCOPED_TRACE(output);
    Bytes one, all;
    ThreadPool single(1), pool(8);
    Recoloured(input, output, 1, single, one);
    Recoloured(input, output, 8, pool, all);
    EXPECT_EQ(one, all);
    // Not a thread a frame: no frame is worth one.
    EXPECT_EQ(pool.counts().threadsStarted, 0);
    EXPECT_EQ(pool.counts().tasks, 0);
  }
}

TEST_F(WorkDone, NarrowRowsStreamWithAWaitAGroupAtMost) {
  const struct {
    const char* input;
    Bytes bytes;
    const char* output;
  } cases[] = {
      // 3 MB of rows a pixel wide, and a TIFF in strips of 8 rows of 8.
      {"tall.png", Encoded(Still(Picture(1, 1'000'000, 1)), FileFormat::Png), "out.png"},
      {"thin.tif", StripTiff(8, 40'864, 8), "out.tif"},
      {"thin.tif", StripTiff(8, 40'864, 8), "out.jpg"},
      {"thin.tif", StripTiff(8, 40'864, 8), "out.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    const std::string input = Put(c.input, c.bytes);
    Bytes one, all;
    ThreadPool single(1), pool(4);
    Recoloured(input, c.output, 1, single, one);
    const Report report = Recoloured(input, c.output, 4, pool, all);
    EXPECT_EQ(one, all);
    // A group is 256 KiB of rows: a few waits each, not one a row or a strip.
    EXPECT_LE(report.waits, 64);
  }
}

TEST_F(WorkDone, AnAnimationIsReckonedInMemoryAtEveryFrame) {
  const ImageFile animation = Animation(32, 32, 300);
  for (FileFormat format : {FileFormat::Gif, FileFormat::Png, FileFormat::Webp, FileFormat::Jxl}) {
    SCOPED_TRACE(std::string(FormatName(format)));
    const Bytes bytes = Encoded(animation, format);
    EXPECT_EQ(FramesHeld(bytes), 300u);
    const std::string path = Put("frames." + std::string(FormatName(format)), bytes);
    std::string error;
    EXPECT_EQ(MemoryNeeded(path), bytes.size() + 8u * 32 * 32 * 300);
    const Bytes one = Encoded(Still(animation.raster), format);
    EXPECT_EQ(FramesHeld(one), 1u);
    ASSERT_TRUE(WriteFile(path, one, error)) << error;
    EXPECT_EQ(MemoryNeeded(path), one.size() + 8u * 32 * 32);
  }
}

// A mapped input whose decoder lets go of the windows it has passed (PNG's,
// TIFF's) is reckoned at the few windows it holds, one whose decoder does not
// at its every byte.
TEST_F(WorkDone, AMappedInputIsReckonedAtWhatItsDecoderHolds) {
  const ImageFile still = Still(Picture(2000, 1500, 3));
  const std::uint64_t pixels = 2000 * 1500;
  Bytes png;
  std::string error;
  ASSERT_TRUE(EncodeImageFile(still, FileFormat::Png, {.pngCompression = 0}, png, error)) << error;
  const Bytes bmp = Encoded(still, FileFormat::Bmp);
  ASSERT_GT(png.size(), 8u * kInputWindowBytes);
  EXPECT_EQ(MemoryNeeded(Put("held.png", png)), 4 * kInputWindowBytes + 8 * pixels);
  EXPECT_EQ(MemoryNeeded(Put("held.bmp", bmp)), bmp.size() + 8 * pixels);
}

}  // namespace
}  // namespace monocolor
