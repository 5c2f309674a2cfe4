#include <monocolor/two_tone_image.h>
#include <monocolor/two_tone_row.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace monocolor {
namespace {

using RowFunction = void (*)(std::uint8_t*, std::int32_t, const TwoToneRowParams&);

bool CpuRuns(Kernel kernel) {
  switch (kernel) {
#if defined(MONOCOLOR_HAVE_SIMD_ROWS)
    case Kernel::AVX2:
      return __builtin_cpu_supports("avx2");
    case Kernel::SSE2:
      return true;  // part of x86-64
#endif
    case Kernel::Scalar:
      return true;
    default:
      return false;
  }
}

// The one place that picks a row kernel.
RowFunction RowFor(Kernel kernel) {
  switch (kernel) {
#if defined(MONOCOLOR_HAVE_SIMD_ROWS)
    case Kernel::AVX2:
      return TwoToneRow_AVX2;
    case Kernel::SSE2:
      return TwoToneRow_SSE2;
#endif
    default:
      return TwoToneRow_C;
  }
}

void RunRows(const ImageView& image, std::int32_t first, std::int32_t last, RowFunction row,
             const TwoToneRowParams& params) {
  for (std::int32_t y = first; y < last; ++y)
    row(image.pixels + image.stride * y, image.width, params);
}

}  // namespace

Kernel ResolveKernel(Kernel requested) {
  // The fastest kernel the CPU runs, and none faster than the one asked for.
  for (Kernel k : {Kernel::AVX2, Kernel::SSE2})
    if ((requested == Kernel::Auto || k <= requested) && CpuRuns(k)) return k;
  return Kernel::Scalar;
}

bool MonoColorImage(const ImageView& image, COLORREF brightColor, COLORREF darkColor,
                    const TwoToneOptions& options) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return false;
  const std::int64_t rowBytes = std::int64_t{image.width} * BytesPerPixel(image.layout);
  if (std::abs(static_cast<std::int64_t>(image.stride)) < rowBytes) return false;

  const TwoToneRowParams params =
      MakeTwoToneRowParams(image.layout, brightColor, darkColor, options.precision);
  const RowFunction row = RowFor(ResolveKernel(options.kernel));

  // Bands of whole rows, one a thread; the calling thread takes the last. A
  // thread that cannot be started leaves its band to the calling thread.
  const std::int32_t bands = std::clamp(options.threads, 1, image.height);
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(bands - 1));
  std::int32_t start = 0;
  for (std::int32_t band = 0; band + 1 < bands; ++band) {
    const auto end = static_cast<std::int32_t>(std::int64_t{image.height} * (band + 1) / bands);
    try {
      workers.emplace_back(RunRows, std::cref(image), start, end, row, std::cref(params));
    } catch (const std::system_error&) {
      RunRows(image, start, end, row, params);
    }
    start = end;
  }
  RunRows(image, start, image.height, row, params);
  for (std::thread& worker : workers) worker.join();
  return true;
}

}  // namespace monocolor
