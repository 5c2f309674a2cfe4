// The two-tone filter over any 8-bit-per-channel image in memory, through a
// fast row kernel that writes exactly the bytes MonoColorPass writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dib_pixels.h"
#include "executor.h"
#include "pixel_layout.h"
#include "rgb.h"
#include "two_tone_pass.h"
#include "two_tone_row.h"

namespace monocolor {

// Rows of pixels: row y starts at pixels + y * stride. A negative stride walks
// a bottom-up DIB from its top row; padding between rows is never touched.
struct ImageView {
  std::uint8_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::ptrdiff_t stride = 0;
  PixelLayout layout = PixelLayout::BGR;
};

struct TwoToneOptions {
  Precision precision = Precision::Double;
  Kernel kernel = Kernel::Auto;
  // Threads that share the rows; 1 runs on the calling thread only, as does
  // a picture too small to share out (row_bands.h).
  int threads = 1;
  // Where they run: the caller's threads, kept for many pictures; none
  // starts threads for this call alone.
  Executor* executor = nullptr;
};

// Recolours every pixel in place. Returns false and changes nothing when the
// view is invalid: no pixels, a width or height of 0 or less, or rows that
// overlap because the stride is shorter than a row.
[[nodiscard]] bool MonoColorImage(const ImageView& image, Rgb brightColor, Rgb darkColor,
                                  const TwoToneOptions& options = {});

}  // namespace monocolor
