// Colour management through lcms2, for the codecs. Private to imageio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace monocolor {

// The profile to write with pixels that are grey (one channel) or RGB: the
// profile itself when it fits them; for an RGB one with grey pixels, the grey
// profile of its neutral axis (R = G = B); for a grey one with RGB pixels, an
// RGB profile with sRGB's primaries whose neutrals show as its greys; nothing
// for one of another colour space (CMYK, Lab), which does not describe them.
// One lcms2 cannot read goes on as it is with RGB pixels, not with grey ones.
std::vector<std::uint8_t> ProfileForPixels(std::span<const std::uint8_t> profile, bool grey);

// Whether the profile is one for CMYK.
bool IsCmykProfile(std::span<const std::uint8_t> profile);

// Converts width x height CMYK pixels (C, M, Y, K; 0 for no ink, or 0 for
// full ink when inverted, as Adobe writes them), in rows of 4 x width bytes,
// in place to sRGB rows of 3 x width bytes: through profile when it is a CMYK
// one lcms2 can use, else with the plain formula.
void CmykToRgbInPlace(std::uint8_t* pixels, std::int32_t width, std::int32_t height, bool inverted,
                      std::span<const std::uint8_t> profile);

}  // namespace monocolor
