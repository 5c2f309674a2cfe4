// Animated PNG: the acTL, fcTL and fdAT chunks around a PNG's own image
// data, read and written beside the still picture's decoder and encoder.
#pragma once

#include <monocolor/imageio/image.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "png_encode.h"

namespace monocolor {

// Whether the file is an animation: an acTL before its image data and an
// fcTL after it.
bool IsApng(std::span<const std::uint8_t> file);

// The frames of an APNG, as its fcTL chunks count them; 1 for a still PNG.
std::uint64_t ApngFrameCount(std::span<const std::uint8_t> file);

// False, with the message in error, when the canvas or its frames in all
// are over maxPixels: checked before the still picture is decoded.
bool ApngWithinLimit(std::span<const std::uint8_t> file, std::uint64_t maxPixels,
                     std::string& error);

// Every frame of an APNG whose still picture out already holds (decoded
// with its metadata from the same file): each frame's data made into a PNG
// of its own (the file's header at the frame's size, its palette and
// transparency, the frame's fdAT data as IDAT) and decoded as one, then
// composed on the canvas as its fcTL says. Delays as the file's fraction.
bool DecodeApngFrames(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                      std::string& error);

// Appends acTL, then each frame whole with its fcTL: the first's image data
// as IDAT, the others' as fdAT, each deflated as first (the first frame's
// rows) is.
bool AppendApngFrames(const ImageFile& image, const PngRows& first, int level, int threads,
                      std::vector<std::uint8_t>& out, std::string& error);

}  // namespace monocolor
