/*
 * Lets C code hold a C++ ToneMap behind an opaque pointer: one call builds it, the pixel calls
 * only read it, and the last call deletes it.
 */
#include "tone_glue.h"

#include <monocolor/gradients.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_16.h>
#include <monocolor/user_values.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

struct MonocolorToneMap {
  monocolor::ToneMap map;
};

MonocolorToneMap* monocolor_tone_map_new(uint32_t bright, uint32_t dark, const char* stops,
                                         double strength, char** error) {
  using namespace monocolor;
  ToneMap map = TwoToneMap(RgbFromHex(bright), RgbFromHex(dark));
  std::string problem;
  // Null or empty stops skip the parser, so the two-colour map stands.
  if (stops != nullptr && *stops != '\0' && !ParseMap(stops, map, problem)) {
    if (error) *error = strdup(("stops: " + problem).c_str());
    return nullptr;
  }
  // Set after parsing, so strength applies to whichever map was chosen.
  map.strength = StrengthOfPercent(strength);
  // Null from here means allocation failed, and *error is left untouched.
  return new (std::nothrow) MonocolorToneMap{map};
}

void monocolor_tone_map_free(MonocolorToneMap* map) { delete map; }

void monocolor_tone_map_rgba8(const MonocolorToneMap* map, uint8_t* pixels, int32_t count) {
  if (count <= 0) return;
  const monocolor::ImageView view{pixels, count, 1, std::ptrdiff_t{count} * 4,
                                  monocolor::PixelLayout::RGBA};
  (void)monocolor::ToneMapImage(view, map->map);
}

void monocolor_tone_map_rgba16(const MonocolorToneMap* map, uint16_t* pixels, int32_t count) {
  if (count <= 0) return;
  // One row of count * 4 channel values: 100 pixels span 400 uint16_t, or 800 bytes.
  const monocolor::ImageView16 view{pixels, count, 1, std::ptrdiff_t{count} * 4,
                                    monocolor::PixelLayout::RGBA};
  (void)monocolor::ToneMapImage16(view, map->map);
}
