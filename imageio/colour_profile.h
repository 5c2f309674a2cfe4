// Colour management through lcms2, for the codecs. Private to imageio.
#pragma once

#include <monocolor/imageio/colour_space.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace monocolor {

// Whether the profile is one for CMYK.
bool IsCmykProfile(std::span<const std::uint8_t> profile);

// Converts width x height CMYK pixels (C, M, Y, K; 0 for no ink, or 0 for
// full ink when inverted, as Adobe writes them), in rows of 4 x width bytes,
// in place to sRGB rows of 3 x width bytes: through profile when it is a CMYK
// one lcms2 can use, else with the plain formula.
void CmykToRgbInPlace(std::uint8_t* pixels, std::int32_t width, std::int32_t height, bool inverted,
                      std::span<const std::uint8_t> profile);

}  // namespace monocolor
