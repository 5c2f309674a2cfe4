// PNG through libspng: every colour type and depth in, RGB or grey (with
// alpha where there is some) out, with the metadata PNG holds.
#pragma once

#include <monocolor/imageio/image.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

// Fails with a short description of the problem in error; an image of more
// than maxPixels pixels is refused before its pixels are allocated. Tells of
// its rows as they come when progress is given, but for an animation (APNG),
// whose every frame is read whole, composed as its fcTL chunks say, within
// maxPixels in all.
bool DecodePng(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error, DecodeProgress* progress = nullptr);

// Keeps alpha and carries the metadata: JPEG comments become "Comment" text.
// An animation is written as APNG, every frame whole.
// Takes imageData from EncodePngImageData when given it.
bool EncodePng(const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error, const std::vector<std::uint8_t>* imageData = nullptr);
// A PNG's image data alone (its IDAT chunks), for an image still being read:
// made as the rows come (options.rows), the file around it once the metadata
// is known. EncodePng with the same image and options then finishes the file.
bool EncodePngImageData(const ImageFile& image, const EncodeOptions& options,
                        std::vector<std::uint8_t>& imageData, std::string& error);

}  // namespace monocolor
