// The map written by --export-gradient and --export-lut.
#pragma once

#include <monocolor/tone_map.h>

#include <string>
#include <vector>

namespace monocolor {

// What --export-gradient, --export-lut and --lut-size ask for; empty paths
// for none.
struct MapExports {
  std::string gradient;  // a .ggr
  std::string lut;       // a .cube, or a .png CLUT
  int lutSize = 33;
};

// The problem of exports, in the words of a usage error (the option, the
// file and what is wrong), checked before anything is written; empty when
// they can be written. sizeGiven: --lut-size was given.
std::string MapExportsProblem(const MapExports& exports, const ToneMap& map, bool sizeGiven);

// Writes each export, each file whole or not at all; with replace false one
// that exists is left alone, "FILE: exists, left as it is" added to
// leftAlone. False with "FILE: problem".
bool WriteMapExports(const MapExports& exports, const ToneMap& map, bool replace,
                     std::vector<std::string>& leftAlone, std::string& error);

}  // namespace monocolor
