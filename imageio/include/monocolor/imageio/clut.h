// Maps as colour lookup pictures: a row of colours from black's to white's,
// as ImageMagick's -clut takes one.
#pragma once

#include <monocolor/imageio/image.h>
#include <monocolor/tone_map.h>

#include <cstdint>
#include <span>
#include <string>

namespace monocolor {

// The most pixels a CLUT picture read here may have.
inline constexpr std::uint64_t kMaxClutPixels = 65536;

// A map from a picture N x 1 (or 1 x N), its first pixel black's colour and
// its last white's, colours between its pixels mixed linearly: a stop at
// each pixel, at k x 255 / (N - 1), for N up to 256 (256 pixels give one
// stop a level, exact at 8 bits); for more, a stop at each level of the
// colour there, mixed from the two pixels around it and rounded. 16-bit
// pixels are rounded to the nearest 8-bit colour; alpha is the stops'. Sets
// map's stops, count and space (sRGB), leaving its strength; false with
// the problem in error.
bool ClutToneMap(const Raster& clut, ToneMap& map, std::string& error);

// ClutToneMap of a picture file in any format read here.
bool ReadClut(std::span<const std::uint8_t> file, ToneMap& map, std::string& error);

// The map as a 256 x 1 picture, pixel Y the colour of luminance Y at full
// strength, with the map's alpha where its stops have any.
ImageFile ClutImage(const ToneMap& map);

}  // namespace monocolor
