// What the host's image library, IMGCTL.DLL, shows of an image.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace monocolor {

// The host's opaque name for an image.
using ImageHandle = std::uint32_t;

// The record IMGCTL.DLL keeps for an image; it may go on beyond these fields.
struct ImageRecord {
  std::uint8_t reserved[8];
  BITMAPINFOHEADER* header;
  std::uint8_t* pixels;
};

static_assert(sizeof(void*) != 4 || offsetof(ImageRecord, header) == 8);
static_assert(sizeof(void*) != 4 || offsetof(ImageRecord, pixels) == 12);

// IMGCTL.DLL's export 42: the record of an image, by its handle.
using ImageRecordLookup = ImageRecord*(WINAPI*)(ImageHandle image);

}  // namespace monocolor
