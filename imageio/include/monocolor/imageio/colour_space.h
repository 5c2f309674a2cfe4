// Colours as they are meant to display, in the space of a picture's pixels.
#pragma once

#include <monocolor/rgb.h>

#include <cstdint>
#include <span>
#include <vector>

namespace monocolor {

// Turns sRGB colours (as CSS and the command take them) into the RGB space
// of an ICC profile, relative colorimetric: the numbers to write into a
// picture with that profile for the colours to display as given. Greys stay
// greys. Leaves them as they are for no profile, one that is not RGB or
// cannot be read, and one that holds sRGB's colours as they are (an sRGB
// profile), so that those pictures get the numbers exactly as typed.
void SrgbColoursIntoProfile(std::span<Rgb> colours, std::span<const std::uint8_t> profile);

// The profile to write with pixels that are grey (one channel) or RGB: the
// profile itself when it fits them; for an RGB one with grey pixels, the grey
// profile of its neutral axis (R = G = B); for a grey one with RGB pixels, an
// RGB profile with sRGB's primaries whose neutrals show as its greys; nothing
// for one of another colour space (CMYK, Lab), which does not describe them.
// One lcms2 cannot read goes on as it is with RGB pixels, not with grey ones.
std::vector<std::uint8_t> ProfileForPixels(std::span<const std::uint8_t> profile, bool grey);

}  // namespace monocolor
