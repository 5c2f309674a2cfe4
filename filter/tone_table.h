// The colour of each luminance along a tone map, at 8 or 16 bits. Private to
// the filter. Everything here is computed with +, -, *, / and sqrt alone,
// which IEEE rounds correctly everywhere, so that every platform makes the
// same table; the file is built with SSE2 arithmetic on 32-bit x86, where
// x87 registers would keep excess precision.
#pragma once

#include <monocolor/tone_map.h>
#include <monocolor/two_tone_16.h>

#include <cstdint>

namespace monocolor {

// The entry for luminance y of a table with levels + 1 entries (255 or
// 65535), each channel from 0 to levels; stops sit at their positions times
// levels / 255 and their colours are widened the same way.
Colour16 ToneEntry(const ToneMap& map, std::uint32_t y, std::uint32_t levels);

// ToneEntry of every y from 0 to levels into entries, made at once, and
// their alphas (0 to levels) into alphas unless it is null. colourLevels,
// unless 0, sets the colours' levels apart from the positions': 255 * 256
// gives the 8-bit map's colours in 256ths of a level, for dither.
void ToneEntries(const ToneMap& map, std::uint32_t levels, Colour16* entries,
                 std::uint16_t* alphas = nullptr, std::uint32_t colourLevels = 0);

// A colour whose channels go beyond 16 bits: the 16-bit map's in 256ths of a
// level, for dither.
struct Colour32 {
  std::uint32_t red = 0, green = 0, blue = 0;
};

// ToneEntries into channels of 32 bits, for colourLevels above 65535 (up to
// 65535 * 256).
void ToneEntries(const ToneMap& map, std::uint32_t levels, Colour32* entries, std::uint16_t* alphas,
                 std::uint32_t colourLevels);

}  // namespace monocolor
