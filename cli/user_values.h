// Values as users write them on command lines: colours and precisions.
#pragma once

#include <monocolor/dib_pixels.h>
#include <monocolor/two_tone_pass.h>

#include <optional>
#include <string_view>

namespace monocolor {

// "#RRGGBB", "RRGGBB" (hex) or "R,G,B" (decimal, each 0 to 255). False when
// the text is none of these.
bool ParseColour(std::string_view text, COLORREF& colour);

// "single", "double" or "extended".
std::optional<Precision> ParsePrecision(std::string_view text);

}  // namespace monocolor
