// Throughput of the reference pass and of the fast path with each row kernel
// this CPU runs, on a 48-megapixel image, beside memcpy of the same bytes, the
// memory bandwidth limit. Kernels come from the kernel table, named by their
// names, so a new one is measured unasked.
#include <benchmark/benchmark.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_16.h>
#include <monocolor/two_tone_image.h>
#include <monocolor/two_tone_pass.h>
#include <monocolor/two_tone_row.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "photo.h"

namespace monocolor {
namespace {

constexpr std::int32_t kWidth = 8000, kHeight = 6000;
constexpr Rgb kBright = {255, 224, 160}, kDark = {32, 16, 64};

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

void Reference(benchmark::State& state) {
  OverPhoto(state, [](std::uint8_t* p) {
    MonoColorPass(p, kWidth, kHeight, ColorRefOf(kBright), ColorRefOf(kDark));
  });
}

// threads 0: all cores.
void FastPath(benchmark::State& state, Kernel kernel, int threads) {
  if (threads == 0) threads = AllCores();
  OverPhoto(state, [&](std::uint8_t* p) {
    const ImageView view{p, kWidth, kHeight, DibRowStride(kWidth), PixelLayout::BGR};
    benchmark::DoNotOptimize(
        MonoColorImage(view, kBright, kDark, {Precision::Double, kernel, threads}));
  });
}

// Five stops from ink to cream, at full strength or another.
ToneMap FiveStops(std::uint8_t strength) {
  ToneMap map;
  map.count = 5;
  map.stops[0] = {20, kDark};
  map.stops[1] = {70, {0, 128, 128}};
  map.stops[2] = {128, {200, 60, 90}};
  map.stops[3] = {180, {240, 190, 20}};
  map.stops[4] = {240, kBright};
  map.strength = strength;
  return map;
}

void ToneMapPath(benchmark::State& state, std::uint8_t strength, ToneBlend blend, bool dither,
                 Kernel kernel) {
  ToneMap map = FiveStops(strength);
  map.blend = blend;
  map.dither = dither;
  OverPhoto(state, [&](std::uint8_t* p) {
    const ImageView view{p, kWidth, kHeight, DibRowStride(kWidth), PixelLayout::BGR};
    benchmark::DoNotOptimize(ToneMapImage(view, map, {Precision::Double, kernel, 1}));
  });
}

// The photo at 16 bits a channel, each sample widened, RGB.
const std::vector<std::uint16_t>& Photo16() {
  static const std::vector<std::uint16_t> photo = [] {
    std::vector<std::uint16_t> wide;
    wide.reserve(std::size_t{kWidth} * kHeight * 3);
    const std::ptrdiff_t stride = DibRowStride(kWidth);
    for (std::int32_t y = 0; y < kHeight; ++y)
      for (std::int32_t x = 0; x < 3 * kWidth; ++x)
        wide.push_back(static_cast<std::uint16_t>(Widen(Photo()[stride * y + x]) ^ (x & 0xFF)));
    return wide;
  }();
  return photo;
}

// threads 0: all cores.
void SixteenBits(benchmark::State& state, const ToneMap& map, int threads) {
  if (threads == 0) threads = AllCores();
  std::vector<std::uint16_t> image = Photo16();
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(Photo16().begin(), Photo16().end(), image.begin());
    state.ResumeTiming();
    const ImageView16 view{image.data(), kWidth, kHeight, 3 * std::ptrdiff_t{kWidth},
                           PixelLayout::RGB};
    benchmark::DoNotOptimize(ToneMapImage16(view, map, {Precision::Double, Kernel::Auto, threads}));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

// memcpy of the image's bytes, split in bands over the threads like the fast path.
void Memcpy(benchmark::State& state, int threads) {
  if (threads == 0) threads = AllCores();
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

// Wall time, as the fast path may run on threads of its own.
template <typename... Args>
benchmark::internal::Benchmark* Register(const std::string& name, Args&&... args) {
  return benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void RegisterAll() {
  // Some 2 s an iteration: one is enough for a figure.
  Register("BM_Reference", Reference)->Iterations(1);
  for (const KernelInfo& k : Kernels())
    if (k.cpuRuns()) Register("BM_TwoToneRow/" + std::string(k.name), FastPath, k.kernel, 1);
  Register("BM_TwoToneRow/auto", FastPath, Kernel::Auto, 1);
  Register("BM_TwoToneRow/auto/all_cores", FastPath, Kernel::Auto, 0);
  // Each tone map on the best row, and on the AVX2 rows too where the best
  // is another.
  struct ToneCase {
    const char* name;
    std::uint8_t strength;
    ToneBlend blend;
    bool dither;
  };
  const std::uint8_t sixty = StrengthOfPercent(60);
  const ToneCase toneCases[] = {{"five_stops", 255, ToneBlend::Normal, false},
                                {"five_stops_60", sixty, ToneBlend::Normal, false},
                                {"multiply", 255, ToneBlend::Multiply, false},
                                {"overlay_60", sixty, ToneBlend::Overlay, false},
                                {"soft_light", 255, ToneBlend::SoftLight, false},
                                {"luminosity", 255, ToneBlend::Luminosity, false},
                                {"dither", 255, ToneBlend::Normal, true},
                                {"dither_multiply", 255, ToneBlend::Multiply, true}};
  const Kernel best = ResolveKernel(Kernel::Auto);
  const bool avx2Too = best != Kernel::AVX2 && ResolveKernel(Kernel::AVX2) == Kernel::AVX2;
  for (const ToneCase& c : toneCases) {
    Register(std::string("BM_ToneMap/") + c.name, ToneMapPath, c.strength, c.blend, c.dither,
             Kernel::Auto);
    if (avx2Too)
      Register(std::string("BM_ToneMap/") + c.name + "/avx2", ToneMapPath, c.strength, c.blend,
               c.dither, Kernel::AVX2);
  }
  Register("BM_SixteenBits/two_tone", SixteenBits, TwoToneMap(kBright, kDark), 1);
  Register("BM_SixteenBits/two_tone/all_cores", SixteenBits, TwoToneMap(kBright, kDark), 0);
  Register("BM_SixteenBits/five_stops", SixteenBits, FiveStops(255), 1);
  Register("BM_Memcpy", Memcpy, 1);
  Register("BM_Memcpy/all_cores", Memcpy, 0);
}

}  // namespace
}  // namespace monocolor

int main(int argc, char** argv) {
  monocolor::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
