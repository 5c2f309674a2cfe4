// Conversion between rasters and the bottom-up, row-padded pixels of a DIB.
#pragma once

#include <monocolor/imageio/raster.h>

#include <cstdint>
#include <vector>

namespace monocolor {

// The pixels of a BGR raster as 24-bit DIB rows, bottom row first.
std::vector<std::uint8_t> RasterToDib(const Raster& image);

// Copies 24-bit DIB rows back into a BGR raster of the same size.
void DibToRaster(const std::uint8_t* dib, Raster& image);

}  // namespace monocolor
