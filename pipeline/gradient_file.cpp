/*
 * Loads a tone map from a GIMP gradient or a CLUT picture, told apart by content first and file
 * name second, and puts the path before each error it passes on.
 */
#include "gradient_file.h"

#include <monocolor/gradient_files.h>
#include <monocolor/imageio/clut.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

namespace monocolor {

bool ReadGradientFile(const std::string& path, ToneMap& map, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFile(path, bytes, error)) {
    error = path + ": " + error;
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string extension(ExtensionOf(path));
  // Lower case lets "GGR" match too; tolower needs the unsigned char, as a negative char is
  // undefined there.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Filled in place of map, so a parse that fails halfway leaves the caller's map as it was.
  ToneMap read = map;
  if (text.starts_with("GIMP Gradient") || extension == "ggr") {
    GgrGradient gradient;
    if (!ParseGgr(text, gradient, error)) {
      error = path + ": " + error;
      return false;
    }
    GgrToneMap(gradient, read);
  } else if (DetectFormat(bytes)) {
    if (!ReadClut(bytes, read, error)) {
      error = path + ": " + error;
      return false;
    }
  } else {
    error = path + ": neither a GIMP gradient (.ggr) nor a CLUT picture (" + FormatList() + ")";
    return false;
  }
  // The caller's space outlasts whatever the readers set.
  read.space = map.space;
  map = read;
  return true;
}

}  // namespace monocolor
