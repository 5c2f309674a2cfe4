// Colours as users write them.
#pragma once

#include <string_view>

#include "dib_pixels.h"

namespace monocolor {

// "#RRGGBB", "RRGGBB" (hex) or "R,G,B" (decimal, each 0 to 255). False when
// the text is none of these.
bool ParseColour(std::string_view text, COLORREF& colour);

}  // namespace monocolor
