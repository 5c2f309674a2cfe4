// Histogram equalisation of the luminance the map looks up: a first pass
// counts the picture's exact luminances, and the remap it gives spreads them
// over the whole range before the map (ToneMapImage's remap).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "two_tone_16.h"
#include "two_tone_image.h"

namespace monocolor {

// Adds the luminance of every pixel of image, whose samples are depth bits
// (8, or 16 as ToneMapImageOfDepth takes them), to histogram: 256 counts, or
// 65,536 at 16 bits. False, adding nothing, for a view ToneMapImage refuses
// or a histogram of another size. A picture streamed in groups of rows adds
// each group in turn.
[[nodiscard]] bool AddLuminanceHistogram(const ImageView& image, int depth, Precision precision,
                                         std::span<std::uint64_t> histogram);

// The remap of a histogram of L + 1 counts (L is 255 or 65535): each Y to
// floor((2 (cdf(Y) - cdf_min) L + (N - cdf_min)) / (2 (N - cdf_min))), that
// is (cdf(Y) - cdf_min) L / (N - cdf_min) rounded half up, with N the pixels
// counted and cdf_min the cdf at the least luminance present; below it 0. A
// histogram of one luminance (or none) keeps every Y as it is. Counts up to
// 2^46 pixels in all.
std::vector<std::uint16_t> EqualizeRemap(std::span<const std::uint64_t> histogram);

}  // namespace monocolor
