/*
 * Checks and writes the files a tone map is exported to. MapExportsProblem comes first and turns
 * down bad extensions, sizes and map settings without touching the disk; WriteMapExports relies on
 * that, then builds each file's bytes in memory and passes them to Write. Write alone decides
 * between leaving an existing file, replacing it and reporting a failure.
 */
#include "map_files.h"

#include <monocolor/gradient_files.h>
#include <monocolor/imageio/clut.h>
#include <monocolor/imageio/image_file.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "atomic_file.h"

namespace monocolor {
namespace {

std::string LowerExtension(const std::string& path) {
  std::string ext(ExtensionOf(path));
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 are where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// The file's name without its folders and extension, to name the map by.
std::string StemOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the last extension goes, and a leading dot is part of the name: maps/warm.v2.cube gives
  // warm.v2, .cube stays .cube.
  if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
    name.resize(dot);
  // A path that ends in a slash leaves no name.
  return name.empty() ? "monocolor" : name;
}

bool Write(const std::string& path, std::span<const std::uint8_t> bytes, bool replace,
           std::vector<std::string>& leftAlone, std::string& error) {
  std::error_code ec;
  // If exists itself fails it returns false and sets ec, so the path goes on to the checks below,
  // which still get replace.
  if (!replace && std::filesystem::exists(path, ec)) {
    leftAlone.push_back(path + ": exists, left as it is");
    // Left alone counts as success, so a gradient that exists does not stop the LUT after it.
    return true;
  }
  if (Failure failure; !MayWriteOutput(path, replace, failure) ||
                       !WriteFileAtomically(Job{"", path}, path, bytes, replace, failure)) {
    failure.file = path;
    error = FailureText(failure, OptionNaming::Command);
    return false;
  }
  return true;
}

}  // namespace

std::string MapExportsProblem(const MapExports& exports, const ToneMap& map, bool sizeGiven) {
  if (!exports.gradient.empty() && LowerExtension(exports.gradient) != "ggr")
    return "--export-gradient: '" + exports.gradient +
           "' is not a .ggr file, the GIMP gradient it writes";
  const std::string lut = LowerExtension(exports.lut);
  if (!exports.lut.empty() && lut != "cube" && lut != "png")
    return "--export-lut: '" + exports.lut +
           "' is neither a .cube (a 3D LUT) nor a .png (a 256 x 1 CLUT)";
  // Without --export-lut, lut is not cube either, so a lone --lut-size is refused here too.
  if (sizeGiven && lut != "cube")
    return "--lut-size sets the size of --export-lut's .cube, which is not given";
  if (exports.lutSize < kLeastLutSize || exports.lutSize > kMostLutSize)
    return "--lut-size: " + std::to_string(exports.lutSize) + " is not from " +
           std::to_string(kLeastLutSize) + " to " + std::to_string(kMostLutSize);
  // What each file cannot hold: a .ggr and a CLUT hold the map's colours
  // alone, a .cube a colour for each colour.
  const char* flat = map.strength != 255              ? "--strength"
                     : map.blend != ToneBlend::Normal ? "--blend"
                     : map.dither                     ? "--dither"
                     : map.equalize                   ? "--equalize"
                                                      : nullptr;
  // Strength and blend are missing here since a .cube can hold them. With strength 128 and dither
  // on, a .ggr is refused for --strength, a .cube for --dither.
  const char* perPixel = map.dither          ? "--dither"
                         : map.equalize      ? "--equalize"
                         : HasToneAlpha(map) ? "alpha"
                                             : nullptr;
  if (flat != nullptr && !exports.gradient.empty())
    return std::string("--export-gradient: a .ggr holds no ") + flat +
           "; leave it out, or export a .cube";
  if (flat != nullptr && lut == "png")
    return std::string("--export-lut: a CLUT holds no ") + flat +
           "; leave it out, or export a .cube";
  if (perPixel != nullptr && lut == "cube")
    return std::string("--export-lut: a .cube holds no ") + perPixel +
           (std::string_view(perPixel) == "alpha" ? " (a colour for each colour)"
                                                  : " (it is the picture's, not the colour's)");
  return {};
}

// The gradient goes first and stays on disk if the LUT then fails.
bool WriteMapExports(const MapExports& exports, const ToneMap& map, bool replace,
                     std::vector<std::string>& leftAlone, std::string& error) {
  // The span only borrows the text: a temporary string passed in lives until the full Write call
  // ends, no longer.
  const auto bytesOf = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  if (!exports.gradient.empty() &&
      !Write(exports.gradient, bytesOf(GgrText(map, StemOf(exports.gradient))), replace, leftAlone,
             error))
    return false;
  if (exports.lut.empty()) return true;
  // Whatever is not cube is written as PNG, which holds only once MapExportsProblem has passed
  // these exports.
  if (LowerExtension(exports.lut) == "cube")
    return Write(exports.lut, bytesOf(CubeText(map, exports.lutSize, StemOf(exports.lut))), replace,
                 leftAlone, error);
  std::vector<std::uint8_t> png;
  // Encoded in full before Write, so a failed encoding leaves the path untouched.
  if (!EncodeImageFile(ClutImage(map), FileFormat::Png, {}, png, error)) {
    error = exports.lut + ": " + error;
    return false;
  }
  return Write(exports.lut, png, replace, leftAlone, error);
}

}  // namespace monocolor
