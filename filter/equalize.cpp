/*
 * Counts a picture's luminances into a histogram, then turns the finished histogram into a lookup
 * table that spreads them over the full range. Counts are added to what the caller's histogram
 * already holds, so it must start zeroed and be complete before the remap is built. The two steps
 * share no other state.
 */
#include <monocolor/equalize.h>

#include <algorithm>
#include <cstdlib>

#include "tone_row.h"

namespace monocolor {

bool AddLuminanceHistogram(const ImageView& image, int depth, Precision precision,
                           std::span<std::uint64_t> histogram) {
  if (histogram.size() != (depth == 16 ? kTable16Size : 256)) return false;
  const int bpp = BytesPerPixel(image.layout);
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return false;
  const std::int64_t rowBytes = std::int64_t{image.width} * bpp * (depth == 16 ? 2 : 1);
  // The stride may be negative, for rows that run backwards in memory, so only its size is
  // compared.
  if (std::abs(static_cast<std::int64_t>(image.stride)) < rowBytes) return false;
  const int red = RedOffset(image.layout);
  if (depth == 16) {
    for (std::int32_t y = 0; y < image.height; ++y) {
      const auto* p = reinterpret_cast<const std::uint16_t*>(image.pixels + image.stride * y);
      for (std::int32_t x = 0; x < image.width; ++x, p += bpp)
        ++histogram[static_cast<std::size_t>(
            PixelLuminance16(p[red], p[1], p[2 - red], precision))];
    }
    return true;
  }
  // The kernel's own luminance, white over black, a chunk at a time.
  const Kernel kernel = ResolveKernel(Kernel::Auto);
  const TwoToneRowParams grey = MakeTwoToneRowParams(image.layout, 0xFFFFFF, 0x000000, precision);
  const TwoToneRowFunction row = TwoToneRowFor(kernel);
  constexpr std::int32_t kChunk = 1024;
  std::uint8_t luminance[kChunk * 4];
  for (std::int32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* p = image.pixels + image.stride * y;
    for (std::int32_t x = 0; x < image.width; x += kChunk) {
      const std::int32_t n = std::min(kChunk, image.width - x);
      // The kernel overwrites the pixels it is given, so it works on a copy and the image stays
      // untouched.
      std::copy_n(p + std::ptrdiff_t{bpp} * x, n * bpp, luminance);
      row(luminance, n, grey);
      // White over black leaves a grey pixel; byte 1 is green in all four layouts.
      for (std::int32_t i = 0; i < n; ++i) ++histogram[luminance[bpp * i + 1]];
    }
  }
  return true;
}

std::vector<std::uint16_t> EqualizeRemap(std::span<const std::uint64_t> histogram) {
  std::vector<std::uint16_t> remap(histogram.size());
  if (histogram.empty()) return remap;
  const std::uint64_t levels = histogram.size() - 1;
  std::uint64_t n = 0, least = 0;
  bool found = false;
  for (const std::uint64_t count : histogram) {
    n += count;
    // The first non-zero count is also the cdf there, as all counts before it are zero.
    if (!found && count != 0) least = count, found = true;
  }
  std::uint64_t cdf = 0;
  for (std::size_t y = 0; y < histogram.size(); ++y) {
    cdf += histogram[y];
    // Also keeps the divisor below from being zero.
    if (n == least) {  // one luminance, or none
      remap[y] = static_cast<std::uint16_t>(y);
    } else if (cdf < least) {
      remap[y] = 0;
    } else {
      // Counts 1, 1, 2 at Y 10, 20, 30 of 256 give 0, 513 / 6 = 85 and 1533 / 6 = 255.
      remap[y] = static_cast<std::uint16_t>((2 * (cdf - least) * levels + (n - least)) /
                                            (2 * (n - least)));
    }
  }
  return remap;
}

}  // namespace monocolor
