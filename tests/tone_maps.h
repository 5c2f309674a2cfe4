// Tone maps written as their stops, for the tests.
#pragma once

#include <monocolor/tone_map.h>

#include <cstdint>
#include <initializer_list>

namespace monocolor::testing {

inline ToneMap Map(std::initializer_list<ToneStop> stops, std::uint8_t strength = 255) {
  ToneMap map;
  map.count = static_cast<int>(stops.size());
  int i = 0;
  for (const ToneStop& s : stops) map.stops[i++] = s;
  map.strength = strength;
  return map;
}

}  // namespace monocolor::testing
