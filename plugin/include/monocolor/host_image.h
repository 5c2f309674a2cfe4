// An image as the host holds it, for the programs that stand in for the host.
#pragma once

#include <monocolor/dib_pixels.h>
#include <monocolor/host_interface.h>
#include <windows.h>

#include <cstdint>

namespace monocolor {

// The header of bottom-up 24-bit rows DibRowStride(width) bytes apart, and
// the record pointing at it and at the rows, which the caller keeps. The
// record points into the object, so it stays where it is made.
struct HeldImage {
  HeldImage(std::int32_t width, std::int32_t height, std::uint8_t* rows) {
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // 0, which uncompressed rows may give, where a size would not fit.
    const std::uint64_t bytes =
        width > 0 && height > 0
            ? static_cast<std::uint64_t>(DibRowStride(width)) * static_cast<std::uint64_t>(height)
            : 0;
    header.biSizeImage = bytes <= MAXDWORD ? static_cast<DWORD>(bytes) : 0;
    record.header = &header;
    record.pixels = rows;
  }
  HeldImage(const HeldImage&) = delete;
  HeldImage& operator=(const HeldImage&) = delete;

  BITMAPINFOHEADER header = {};
  ImageRecord record = {};
};

}  // namespace monocolor
