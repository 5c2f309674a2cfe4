// The pool the filter's bands run on: each task once, however many callers
// share it, and bands only for pictures large enough to be worth them.
#include <gtest/gtest.h>
#include <monocolor/executor.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_16.h>
#include <monocolor/two_tone_image.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace monocolor {
namespace {

TEST(ThreadPool, RunsEachTaskOnceForCallersAtOnceAndWithin) {
  ThreadPool pool(4);
  constexpr int kCallers = 3, kTasks = 50, kInner = 7;
  std::vector<std::atomic<int>> ran(kCallers * kTasks * kInner);
  auto call = [&](std::int32_t caller) {
    pool.ForEach(kTasks, 3, [&](std::int32_t task) {
      // A task that shares work out itself: the pool never waits on a task
      // nobody runs.
      pool.ForEach(kInner, 3, [&](std::int32_t inner) {
        ++ran[static_cast<std::size_t>((caller * kTasks + task) * kInner + inner)];
      });
    });
  };
  // The callers themselves tasks of the pool, on threads at once.
  pool.ForEach(kCallers, kCallers - 1, call);
  for (std::size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i].load(), 1) << "task " << i;
  // Started as needed, never more than it holds.
  EXPECT_LE(pool.counts().threadsStarted, pool.threads() - 1);
}

// Pixels whose every byte differs from its neighbours'.
std::vector<std::uint8_t> Pixels(std::size_t bytes) {
  std::vector<std::uint8_t> p(bytes);
  for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(i * 37 + i / 251);
  return p;
}

TEST(ThreadPool, ManySmallFramesRunOnTheCallingThreadAndALargeOneInBands) {
  ToneMap tritone;
  tritone.count = 3;
  tritone.stops[0] = {0, RgbFromHex(0x201040)};
  tritone.stops[1] = {128, RgbFromHex(0x3060B0)};
  tritone.stops[2] = {255, RgbFromHex(0xA0E0FF)};
  const struct {
    const char* name;
    int pixelBytes;
    bool (*filter)(const ImageView&, const ToneMap&, const TwoToneOptions&);
  } filters[] = {
      {"two tones", 4,
       [](const ImageView& v, const ToneMap&, const TwoToneOptions& o) {
         return MonoColorImage(v, RgbFromHex(0xFFE0A0), RgbFromHex(0x201040), o);
       }},
      {"tone map", 4,
       [](const ImageView& v, const ToneMap& m, const TwoToneOptions& o) {
         return ToneMapImage(v, m, o);
       }},
      {"16 bits", 8,
       [](const ImageView& v, const ToneMap& m, const TwoToneOptions& o) {
         return ToneMapImageOfDepth(v, 16, m, o);
       }},
  };
  for (const auto& f : filters) {
    SCOPED_TRACE(f.name);
    ThreadPool pool(8);
    // 2,000 frames of 1 KiB: no thread started, no band handed out.
    const std::int32_t side = 16 * 4 / f.pixelBytes;
    std::vector<std::uint8_t> frame = Pixels(16 * 16 * 4), alone = frame;
    const ImageView small{frame.data(), side, 16, 16 * 4, PixelLayout::BGRA};
    for (int i = 0; i < 2000; ++i)
      ASSERT_TRUE(f.filter(small, tritone, {Precision::Double, Kernel::Auto, 8, &pool}));
    EXPECT_EQ(pool.counts().threadsStarted, 0);
    EXPECT_EQ(pool.counts().runs, 0);
    EXPECT_EQ(pool.counts().tasks, 0);
    const ImageView one{alone.data(), side, 16, 16 * 4, PixelLayout::BGRA};
    for (int i = 0; i < 2000; ++i)
      ASSERT_TRUE(f.filter(one, tritone, {Precision::Double, Kernel::Auto, 1}));
    EXPECT_EQ(frame, alone);

    // A picture of 1 MiB: in bands on the pool's threads, the same bytes.
    std::vector<std::uint8_t> large = Pixels(512 * 512 * 4), single = large;
    const std::int32_t wide = 512 * 4 / f.pixelBytes;
    ASSERT_TRUE(f.filter({large.data(), wide, 512, 512 * 4, PixelLayout::BGRA}, tritone,
                         {Precision::Double, Kernel::Auto, 8, &pool}));
    ASSERT_TRUE(f.filter({single.data(), wide, 512, 512 * 4, PixelLayout::BGRA}, tritone,
                         {Precision::Double, Kernel::Auto, 1}));
    EXPECT_EQ(large, single);
    if (pool.threads() > 1) {  // a build without threads runs every task itself
      EXPECT_EQ(pool.counts().runs, 1);
      EXPECT_EQ(pool.counts().tasks, 8);
      EXPECT_LE(pool.counts().threadsStarted, 7);
    }
  }
}

}  // namespace
}  // namespace monocolor
