// JPEG XL through libjxl and its thread runner.
#pragma once

#include <monocolor/imageio/image.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

// The bare codestream or the container: the first frame as 8-bit RGB or
// RGBA, turned as the header says, a warning telling of the frames after it;
// in the file's own colour space with its ICC profile, or sRGB where libjxl
// cannot give that; the EXIF and XMP boxes. threads never changes the pixels.
// progress is told of the metadata in the boxes before the first frame.
bool DecodeJxl(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error, int threads = 1, const DecodeProgress* progress = nullptr);

// The frames the file holds, counted by libjxl from their headers without
// decoding their pixels.
std::uint64_t JxlFrameCount(std::span<const std::uint8_t> file);

// Lossy at a distance made from EncodeOptions::jpegQuality, or lossless;
// grey pictures as grey; the ICC profile, the EXIF orientation in the header,
// and the EXIF and XMP in boxes. The bytes are the same on any number of
// threads.
bool EncodeJxl(const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);

}  // namespace monocolor
