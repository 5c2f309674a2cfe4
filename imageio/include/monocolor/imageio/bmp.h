// Windows and OS/2 BMP files: every header version, palette images of 1 to 8
// bits (RLE4 and RLE8 too), 16 and 32 bits with any channel masks, 24 bits.
#pragma once

#include <monocolor/imageio/image.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

inline constexpr std::uint32_t kBmpInfoHeaderSize = 40;

// True when the bytes start like a BMP file.
bool LooksLikeBmp(std::span<const std::uint8_t> file);

// Decodes into BGR, or BGRA where the file has alpha, with the resolution in
// out.metadata. An image of more than maxPixels pixels is refused before any
// pixel memory is allocated. On failure returns false with a short description
// of the problem in error. Uncompressed rows are told to progress as they come.
bool DecodeBmp(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error, DecodeProgress* progress = nullptr);

// 24-bit bottom-up for BGR and RGB rasters; 32-bit with an alpha mask for BGRA
// and RGBA. Carries the resolution; the rest of the metadata has no place.
// A picture whose file would pass 4 GiB is refused, before its pixels are
// read, with the reason in error. No option concerns BMP.
bool EncodeBmp(const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);
// The same for a picture known to fit; empty for one that does not.
std::vector<std::uint8_t> EncodeBmp(const ImageFile& image);

}  // namespace monocolor
