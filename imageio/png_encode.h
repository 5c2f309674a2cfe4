// PNG image data on several threads: the rows in bands, each band filtered
// and deflated on its own, the pieces joined into one zlib stream.
#pragma once

#include <monocolor/executor.h>
#include <monocolor/imageio/row_feed.h>
#include <monocolor/pixel_layout.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

class ByteSink;

// Rows of 8-bit or 16-bit channels in any of the command's layouts. PNG colour is written red first
// whatever the layout; grey writes one byte of each pixel (the green one,
// which a grey pixel has in every channel), and alpha follows where the
// layout has it.
struct PngRows {
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0, height = 0;
  std::ptrdiff_t stride = 0;
  PixelLayout layout = PixelLayout::RGB;
  bool grey = false;
  // When set, each row is waited for before it is read, and the rows no
  // band will read again are released.
  RowFeed* feed = nullptr;
  std::int32_t rowsHeld = 0;  // a ring of the last rowsHeld rows (Raster's)
  // The colours of every pixel (see EncodeOptions::palette): an opaque
  // picture not grey is written as their indices, one byte a pixel.
  std::span<const std::array<std::uint8_t, 3>> palette = {};
  int depth = 8;  // bits a channel: 16 with each sample a std::uint16_t (Raster's)
  // Where the bands are deflated when given (EncodeOptions::executor), else
  // on threads started for the call.
  Executor* executor = nullptr;
  // When given, the image data is put into it as the bands are done, in
  // order, after what out holds (EncodeOptions::sink).
  ByteSink* sink = nullptr;

  const std::uint8_t* row(std::int32_t y) const {
    return pixels + stride * (rowsHeld == 0 ? y : y % rowsHeld);
  }
};

// True when rows are written as palette indices (colour type 3).
bool PngIndexed(const PngRows& rows);

// The PNG colour type and bytes per pixel rows are written with.
int PngColourType(const PngRows& rows);
int PngBytesPerPixel(const PngRows& rows);

// Rows per band for an image: a fixed amount of filtered bytes, so that the
// bands, and with them the bytes written, depend on the image alone.
std::int32_t PngBandRows(const PngRows& rows);

// The most rows the encoder reads at once on threads threads, from the
// oldest it still needs to the newest it waits for: the least ring of rows
// it can stream through.
std::int32_t PngRowsInFlight(const PngRows& rows, int threads);

// Appends the IDAT chunks of rows, deflated at level 0 to 9 (libdeflate) on up to
// threads threads; bandRows 0 takes PngBandRows. The bytes depend on the
// rows, the level and bandRows, never on threads.
//
// Each band's rows are filtered one of two ways: each row with the filter
// whose bytes have the least sum of absolute values (taken as signed), the
// usual adaptive choice, or every row unfiltered, which suits images of few
// colours (a two-tone picture with colours off the grey axis has at most
// 256). The band's first 64 KiB of rows are deflated both ways, primed with
// the rows before them, and the smaller wins; level 0 stores rows unfiltered.
bool AppendPngImageData(const PngRows& rows, int level, int threads, std::int32_t bandRows,
                        std::vector<std::uint8_t>& out, std::string& error);

// Appends one chunk: length, type, data and CRC.
void AppendPngChunk(const char type[4], const std::uint8_t* data, std::size_t size,
                    std::vector<std::uint8_t>& out);

}  // namespace monocolor
