// A PNG's rows once inflated: their filters undone, then turned into the RGB
// or RGBA rows the decoder gives, as libspng turns them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace monocolor {

// Undoes one row's filter into out: in is the row as stored (its filter byte
// apart), prev the row above undone, all zeros for the first. False for a
// filter that PNG does not have. out may not overlap in or prev.
bool UnfilterPngRow(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* prev,
                    std::uint8_t* out, std::size_t bytes, unsigned bytesPerPixel);

// How a row of the file becomes a row of the picture.
struct PngRowLayout {
  std::uint32_t width = 0;
  int colourType = 0;  // as IHDR says: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  int bitDepth = 8;
  bool alpha = false;  // RGBA out, else RGB
  // 16-bit samples out (std::uint16_t, the machine's byte order), from a
  // 16-bit file; else 8-bit ones, the high bytes of 16-bit samples.
  bool deep = false;
  // The transparent colour of a grey or RGB file, as its tRNS chunk holds it.
  bool transparentColour = false;
  std::uint16_t grey = 0, red = 0, green = 0, blue = 0;
  // A palette file's colours, its tRNS alpha on them; an index past the
  // palette is opaque black.
  std::array<std::array<std::uint8_t, 4>, 256> palette = {};
};

// The bytes of a row as the file holds it, filter byte apart, and the bytes
// per pixel its filters work on (1 below 8 bits); 0 when a row's size passes
// 32 bits.
std::size_t PngStoredRowBytes(const PngRowLayout& layout);
unsigned PngFilterBytesPerPixel(const PngRowLayout& layout);

// True when the file's rows are the picture's rows as they are.
bool PngRowsAsStored(const PngRowLayout& layout);

// Turns an undone row into a row of the picture (3 or 4 samples a pixel).
void ConvertPngRow(const PngRowLayout& layout, const std::uint8_t* row, std::uint8_t* out);

}  // namespace monocolor
