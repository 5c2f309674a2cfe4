// GIF through giflib, its palette through libimagequant where one is made.
#pragma once

#include <monocolor/imageio/image.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

// The first frame as it shows on the logical screen: RGBA where it has a
// transparent colour or leaves some of the screen clear, else RGB; a warning
// tells of the frames after it. Comments and the XMP are read wherever they
// are.
bool DecodeGif(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error);
// Exact when the pixels have at most 256 colours (255 and transparent ones,
// alpha 0 or 255 only); otherwise a palette of 256 is made for the picture
// and the pixels dithered to it, alpha below half transparent. Comments and
// the XMP are written; the same picture gives the same bytes.
bool EncodeGif(const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);

}  // namespace monocolor
