// A batch's pictures in memory its first files faulted in: the allocations
// as large as a picture, counted by the program's own operator new, are
// made for the first file of a size and not again for the next.
#include <gtest/gtest.h>
#include <monocolor/executor.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/pipeline/kept_buffers.h>
#include <monocolor/pipeline/recolour.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// Allocations of at least this many bytes, counted while counting is on.
std::atomic<std::size_t> countFrom{0};
std::atomic<int> large{0};

}  // namespace

// Its pair frees, so that a sanitizer sees malloc's blocks go back to free.
void* operator new(std::size_t size) {
  const std::size_t from = countFrom.load();
  if (from != 0 && size >= from) ++large;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;

class KeptBuffersTest : public testing::TempDirTest {};

TEST_F(KeptBuffersTest, APictureOfTheSameSizeTakesTheMemoryOfTheOneBefore) {
  constexpr std::int32_t kWidth = 1200, kHeight = 900;
  ImageFile image;
  image.raster = {kWidth, kHeight, PixelLayout::RGB, {}};
  AllocateRows(image.raster);
  for (std::size_t i = 0; i < image.raster.pixels.size(); ++i)
    image.raster.pixels[i] = static_cast<std::uint8_t>(i * 31 % 253);
  const std::size_t pictureBytes = image.raster.pixels.size();
  for (const char* name : {"in.png", "in.bmp", "in.tif"}) {
    SCOPED_TRACE(name);
    Bytes file;
    std::string error;
    ASSERT_TRUE(EncodeImageFile(image, *FormatOfPath(name), {}, file, error)) << error;
    ASSERT_TRUE(WriteFile(dir / name, file, error)) << error;
    Settings settings;
    settings.verbosity = Verbosity::Quiet;
    ThreadPool pool(1);
    KeptBuffers kept;
    std::vector<int> counts;
    for (int i = 0; i < 3; ++i) {
      countFrom = pictureBytes;
      large = 0;
      const Report report = Recolour({(dir / name).string(), (dir / "out.png").string()}, settings,
                                     1, {}, &pool, &kept);
      countFrom = 0;
      EXPECT_EQ(report.outcome, Outcome::Written) << report.lines;
      counts.push_back(large.load());
    }
    EXPECT_GE(counts[0], 1);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], 0);
    EXPECT_GE(kept.bytes(), pictureBytes);
  }
}

}  // namespace
}  // namespace monocolor
