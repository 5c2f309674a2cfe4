// TIFF through libtiff.
#pragma once

#include <monocolor/imageio/image.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

// RGB, grey and palette files directly; whatever else libtiff can render
// (YCbCr, CMYK, Lab...) through its RGBA interface, a strip or tile's rows at
// a time. Every page is read, the first into out and the others into
// out.pages; the rows of a file of pages are never told. decodedBytes, when
// given, gets the bytes libtiff was asked to decode, which are refused past a
// small multiple of what the picture needs. Strips or tiles are decoded on up
// to threads threads; the pixels, and the error of a file that fails, are
// those of one thread (a file that fails may have had a few blocks past the
// failing one decoded, each thread's last).
bool DecodeTiff(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error, std::uint64_t* decodedBytes = nullptr, int threads = 1);
// 8-bit RGB, RGBA, grey or grey and alpha, or indices into
// options.palette (options.pagePalettes for the later pages) where it is
// given and the page is opaque colour; LZW-compressed, with the ICC
// profile, EXIF, XMP and resolution; image.pages after it, in order.
// Strips are compressed on up to options.threads threads; the file's bytes
// are the same for any number.
bool EncodeTiff(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error);

}  // namespace monocolor
