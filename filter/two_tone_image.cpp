#include <monocolor/two_tone_image.h>
#include <monocolor/two_tone_row.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace monocolor {
namespace {

void RunRows(const ImageView& image, std::int32_t first, std::int32_t last, TwoToneRowFunction row,
             const TwoToneRowParams& params) {
  for (std::int32_t y = first; y < last; ++y)
    row(image.pixels + image.stride * y, image.width, params);
}

}  // namespace

bool MonoColorImage(const ImageView& image, COLORREF brightColor, COLORREF darkColor,
                    const TwoToneOptions& options) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return false;
  const std::int64_t rowBytes = std::int64_t{image.width} * BytesPerPixel(image.layout);
  if (std::abs(static_cast<std::int64_t>(image.stride)) < rowBytes) return false;

  const TwoToneRowParams params =
      MakeTwoToneRowParams(image.layout, brightColor, darkColor, options.precision);
  const TwoToneRowFunction row = TwoToneRowFor(ResolveKernel(options.kernel));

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
