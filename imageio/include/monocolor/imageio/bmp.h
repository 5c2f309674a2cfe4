// Windows BMP files: uncompressed 24-bit and 32-bit, and 8-bit palette images.
#pragma once

#include <monocolor/imageio/raster.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

inline constexpr std::uint32_t kBmpInfoHeaderSize = 40;

// True when the bytes start like a BMP file.
bool LooksLikeBmp(std::span<const std::uint8_t> file);

// Decodes into BGR, or BGRA where the file has alpha. An image of more than
// maxPixels pixels is refused before any pixel memory is allocated. On failure
// returns false with a short description of the problem in error.
bool DecodeBmp(std::span<const std::uint8_t> file, std::uint64_t maxPixels, Raster& out,
               std::string& error);

// 24-bit bottom-up for BGR and RGB rasters; 32-bit with an alpha mask for BGRA
// and RGBA.
std::vector<std::uint8_t> EncodeBmp(const Raster& image);

}  // namespace monocolor
