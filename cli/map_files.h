// The command's gradient files: a map read from --gradient, and the map
// written by --export-gradient and --export-lut.
#pragma once

#include <monocolor/tone_map.h>

#include <string>

namespace monocolor {

// A map from a GIMP gradient (.ggr, by its first line or its extension) or
// a CLUT picture (N x 1, any format read here); false with "FILE: problem".
// Sets map's stops, count and space, leaving its strength.
bool ReadGradientFile(const std::string& path, ToneMap& map, std::string& error);

// What --export-gradient, --export-lut and --lut-size ask for; empty paths
// for none.
struct MapExports {
  std::string gradient;  // a .ggr
  std::string lut;       // a .cube, or a .png CLUT
  int lutSize = 33;
};

// The problem of exports, in the words of a usage error (the option, the
// file and what is wrong), checked before anything is written; empty when
// they can be written.
std::string MapExportsProblem(const MapExports& exports, const ToneMap& map);

// Writes each export, each file whole or not at all (and with replace
// false, not over one that exists); false with "FILE: problem".
bool WriteMapExports(const MapExports& exports, const ToneMap& map, bool replace,
                     std::string& error);

}  // namespace monocolor
