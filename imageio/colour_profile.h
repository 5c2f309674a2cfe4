// Colour management through lcms2, for the codecs. Private to imageio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace monocolor {

// A profile for a grey image of what the profile's neutral axis (R = G = B)
// shows: what an RGB profile becomes when an RGB image that is all greys is
// written as grey. A grey profile comes back as it is; an empty one, one
// lcms2 cannot read, or one of another colour space comes back empty.
std::vector<std::uint8_t> GreyProfileFor(std::span<const std::uint8_t> profile);

// Whether the profile is one for CMYK.
bool IsCmykProfile(std::span<const std::uint8_t> profile);

// Converts count CMYK pixels (C, M, Y, K; 0 for no ink, or 0 for full ink
// when inverted, as Adobe writes them) to sRGB: through profile when it is
// a CMYK one lcms2 can use, else with the plain formula. cmyk and rgb must
// not overlap.
void CmykToRgb(const std::uint8_t* cmyk, std::size_t count, bool inverted,
               std::span<const std::uint8_t> profile, std::uint8_t* rgb);

}  // namespace monocolor
