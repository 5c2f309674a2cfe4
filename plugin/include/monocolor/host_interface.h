// What the host and the module share: the record the host's image library,
// IMGCTL.DLL, shows of an image, and the module's name and its one export.
#pragma once

#include <monocolor/dib_pixels.h>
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

// The file the host loads the module from, which its export table names too.
inline constexpr char kModuleFileName[] = "Vemblor_MonoColorSetLoop.dll";

// The module's one export, by this name and at ordinal 1: recolours the image
// in two tones, bright where it is light and dark where it is dark.
inline constexpr char kSetLoopExportName[] = "MonoColorSetLoop";
using SetLoopFunction = void(WINAPI*)(ImageHandle image, COLORREF brightColor, COLORREF darkColor);

}  // namespace monocolor
