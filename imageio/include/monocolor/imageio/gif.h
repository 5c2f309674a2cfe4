// GIF through giflib, its palette through libimagequant where one is made.
#pragma once

#include <monocolor/imageio/image.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

// Every frame as it shows on the logical screen, composed with its
// offsets, transparency and disposal: RGBA where a still picture has a
// transparent colour or leaves some of the screen clear, or where some
// frame of an animation shows clear pixels, else RGB. Delays in hundredths
// of a second; the loop extension's repeats as times played (absent: once).
// Comments and the XMP are read wherever they are; progress is told of the
// metadata before the first frame.
bool DecodeGif(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error, const DecodeProgress* progress = nullptr);
// Exact when the pixels have at most 256 colours (255 and transparent ones,
// alpha 0 or 255 only); otherwise a palette of 256 is made for the picture
// and the pixels dithered to it, alpha below half transparent. Each frame
// of an animation has a table of its own: where no frame has clear pixels,
// each after the first is the rectangle of what changes, drawn over the one
// before; else each is whole, one with clear pixels following one cleared
// away. Comments and the XMP are written; the same picture gives the same
// bytes.
// The frames the file holds, counted from its blocks without decoding them;
// those of a file cut short up to where it ends.
std::uint64_t GifFrameCount(std::span<const std::uint8_t> file);

bool EncodeGif(const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);

}  // namespace monocolor
