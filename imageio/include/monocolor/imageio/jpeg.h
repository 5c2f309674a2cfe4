// JPEG through libjpeg-turbo: grey, RGB, CMYK and YCCK in; RGB or grey out,
// alpha laid over the background, with the metadata JPEG holds.
#pragma once

#include <monocolor/imageio/image.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

// As DecodePng: tells of its rows as they come (not CMYK, whose rows are
// final only at the end). A file restarted at MCU rows, or without restarts
// (its data parsed in chunks first), held whole, is decoded in bands on up
// to threads threads, the same pixels.
bool DecodeJpeg(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error, DecodeProgress* progress = nullptr, int threads = 1);
// PNG "Comment" text becomes JPEG comments; other PNG text has no place.
bool EncodeJpeg(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error);
// The rows EncodeJpeg reads as one band (all of them in a small picture), by
// the picture's size and whether it is written grey: a raster held as a ring
// (Raster::rowsHeld) must hold at least these, and for every thread to have
// a band, threads times these, besides the rows its feed writes ahead.
std::int32_t JpegBandRows(const ImageFile& image, const EncodeOptions& options);

}  // namespace monocolor
