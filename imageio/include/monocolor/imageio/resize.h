// Scaling a picture down to fit a box.
#pragma once

#include <monocolor/imageio/raster.h>

#include <cstdint>
#include <string>

namespace monocolor {

// A box a picture is made to fit, both sides at least 1.
struct FitBox {
  std::int32_t width = 0, height = 0;
};

// The size width x height takes to fit within box, the aspect ratio kept
// (each side rounded, and at least 1): the same size when it fits already,
// never larger.
void FittedSize(std::int32_t width, std::int32_t height, const FitBox& box, std::int32_t& outWidth,
                std::int32_t& outHeight);

// Scales the whole raster r (every row held) down to fit box, in its own
// colour space (the channels' values scaled as they are), with alpha
// premultiplied while scaling so that transparent pixels lend no colour.
// False, with why in error, when memory runs out.
bool FitRaster(Raster& r, const FitBox& box, std::string& error);

}  // namespace monocolor
