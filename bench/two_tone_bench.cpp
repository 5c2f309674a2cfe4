// Throughput of the reference pass and the fast path on a 48-megapixel image,
// beside memcpy of the same bytes, the memory bandwidth limit.
#include <benchmark/benchmark.h>
#include <monocolor/two_tone_image.h>
#include <monocolor/two_tone_pass.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace monocolor {
namespace {

constexpr std::int32_t kWidth = 8000, kHeight = 6000;
constexpr COLORREF kBright = MakeColor(255, 224, 160), kDark = MakeColor(32, 16, 64);

int AllCores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Photo-like content: smooth light and colour gradients, fine grain, and
// clipped highlights and shadows. A 24-bit DIB (8000 is a multiple of 4, so
// rows have no padding).
const std::vector<std::uint8_t>& Photo() {
  static const std::vector<std::uint8_t> photo = [] {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(DibRowStride(kWidth)) * kHeight);
    std::uint32_t seed = 12345;
    for (std::int32_t y = 0; y < kHeight; ++y) {
      for (std::int32_t x = 0; x < kWidth; ++x) {
        seed = seed * 1664525 + 1013904223;
        const double light = 0.5 + 0.6 * std::sin(x * 0.0011) * std::cos(y * 0.0017);
        const int grain = static_cast<int>(seed >> 28) - 8;
        auto channel = [&](double tint) {
          const int v = static_cast<int>(255 * light * tint) + grain;
          return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        std::uint8_t* px = &p[(static_cast<std::size_t>(y) * kWidth + x) * 3];
        px[0] = channel(0.7 + 0.3 * std::sin(y * 0.003));
        px[1] = channel(0.9);
        px[2] = channel(0.8 + 0.2 * std::cos(x * 0.002));
      }
    }
    return p;
  }();
  return photo;
}

template <typename Run>
void OverPhoto(benchmark::State& state, Run run) {
  std::vector<std::uint8_t> image = Photo();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(image.data(), Photo().data(), image.size());
    state.ResumeTiming();
    run(image.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

void BM_Reference(benchmark::State& state) {
  OverPhoto(state, [](std::uint8_t* p) { MonoColorPass(p, kWidth, kHeight, kBright, kDark); });
}

void BM_Fast(benchmark::State& state) {
  const auto kernel = static_cast<Kernel>(state.range(0));
  const int threads = state.range(1) == 0 ? AllCores() : static_cast<int>(state.range(1));
  if (kernel != Kernel::Auto && ResolveKernel(kernel) != kernel) {
    state.SkipWithError("kernel not supported by this CPU");
    return;
  }
  OverPhoto(state, [&](std::uint8_t* p) {
    const ImageView view{p, kWidth, kHeight, DibRowStride(kWidth), PixelLayout::BGR};
    benchmark::DoNotOptimize(
        MonoColorImage(view, kBright, kDark, {Precision::Double, kernel, threads}));
  });
}

// memcpy of the image's bytes, split in bands over the threads like the fast path.
void BM_Memcpy(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? AllCores() : static_cast<int>(state.range(0));
  const std::vector<std::uint8_t>& from = Photo();
  std::vector<std::uint8_t> to(from.size(), 1);
  for (auto _ : state) {
    std::vector<std::thread> workers;
    auto band = [&](int i) {
      const std::size_t begin = from.size() * i / threads, end = from.size() * (i + 1) / threads;
      std::memcpy(to.data() + begin, from.data() + begin, end - begin);
    };
    for (int i = 1; i < threads; ++i) workers.emplace_back(band, i);
    band(0);
    for (auto& w : workers) w.join();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

BENCHMARK(BM_Reference)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
// Arguments: kernel, threads (0: all cores).
BENCHMARK(BM_Fast)
    ->ArgNames({"kernel", "threads"})
    ->Args({static_cast<int>(Kernel::Scalar), 1})
    ->Args({static_cast<int>(Kernel::SSE2), 1})
    ->Args({static_cast<int>(Kernel::AVX2), 1})
    ->Args({static_cast<int>(Kernel::Auto), 1})
    ->Args({static_cast<int>(Kernel::Auto), 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Memcpy)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace monocolor

BENCHMARK_MAIN();
