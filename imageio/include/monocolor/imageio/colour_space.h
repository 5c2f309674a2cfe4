// Colours as they are meant to display, in the space of a picture's pixels.
#pragma once

#include <monocolor/rgb.h>

#include <cstdint>
#include <span>

namespace monocolor {

// Turns sRGB colours (as CSS and the command take them) into the RGB space
// of an ICC profile, relative colorimetric: the numbers to write into a
// picture with that profile for the colours to display as given. Greys stay
// greys. Leaves them as they are for no profile, one that is not RGB or
// cannot be read, and one that holds sRGB's colours as they are (an sRGB
// profile), so that those pictures get the numbers exactly as typed.
void SrgbColoursIntoProfile(std::span<Rgb> colours, std::span<const std::uint8_t> profile);

}  // namespace monocolor
