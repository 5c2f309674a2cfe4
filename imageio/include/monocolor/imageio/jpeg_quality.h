// The quality a JPEG was written at, told by its quantisation tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace monocolor {

// The IJG quality (1 to 100) whose tables, the standard's luminance and
// chrominance tables scaled as libjpeg's jpeg_set_quality scales them, come
// nearest to the file's first two (summed differences, the higher quality
// on a tie): exactly the quality of a file libjpeg wrote, the nearest for
// one a camera wrote with tables of its own. None for a file with no tables
// before its first scan, or that is no JPEG.
std::optional<int> JpegQualityOf(std::span<const std::uint8_t> file);

}  // namespace monocolor
