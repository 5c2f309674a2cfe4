// Throughput of the reference pass and the fast path on a 48-megapixel image,
// beside memcpy of the same bytes, the memory bandwidth limit.
#include <benchmark/benchmark.h>
#include <monocolor/two_tone_image.h>
#include <monocolor/two_tone_pass.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "photo.h"

namespace monocolor {
namespace {

constexpr std::int32_t kWidth = 8000, kHeight = 6000;
constexpr COLORREF kBright = MakeColor(255, 224, 160), kDark = MakeColor(32, 16, 64);

int AllCores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

const std::vector<std::uint8_t>& Photo() {
  static const std::vector<std::uint8_t> photo = MakePhotoDib(kWidth, kHeight);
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
    ->Args({static_cast<int>(Kernel::SSSE3), 1})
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
