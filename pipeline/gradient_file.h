// A map read from another program's gradient file, as --gradient takes it.
#pragma once

#include <monocolor/tone_map.h>

#include <string>

namespace monocolor {

// A map from a GIMP gradient (.ggr, by its first line or its extension) or
// a CLUT picture (N x 1, any format read here); false with "FILE: problem".
// Sets map's stops and count, leaving its strength and space.
bool ReadGradientFile(const std::string& path, ToneMap& map, std::string& error);

}  // namespace monocolor
