// WebP through libwebp and its mux and demux.
#pragma once

#include <monocolor/imageio/image.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

// Lossy or lossless, with or without alpha; an animation's every frame
// composed on its canvas by libwebp, RGBA unless every frame is opaque,
// durations in milliseconds and the loop count as the file has them.
// progress is told of the metadata before the pixels are decoded.
bool DecodeWebp(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error, const DecodeProgress* progress = nullptr);
// Lossy at the quality asked, or lossless; alpha kept; the ICC profile, EXIF
// and XMP in their chunks. An animation through libwebp's animation encoder,
// which finds each frame's changed rectangle.
// The frames the file holds, counted from its chunks without decoding
// them: 1 for a still picture.
std::uint64_t WebpFrameCount(std::span<const std::uint8_t> file);

bool EncodeWebp(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error);

}  // namespace monocolor
