// Scaling by stb_image_resize: a well-tried separable filter (Mitchell for
// shrinking), header-only, from Debian's libstb-dev.
#include <monocolor/imageio/resize.h>

#include <algorithm>
#include <cmath>
#include <new>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#endif
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace monocolor {

// Gives the largest size of the same proportions that fits the box, rounded to whole pixels: 4000
// x 3000 in a 1000 x 1000 box has scales 0.25 and 0.333, takes the smaller and becomes 1000 x 750.
// Both sides of the box must be at least 1, as std::clamp needs its bounds in order.
void FittedSize(std::int32_t width, std::int32_t height, const FitBox& box, std::int32_t& outWidth,
                std::int32_t& outHeight) {
  outWidth = width;
  outHeight = height;
  // Pictures are never enlarged.
  if (width <= box.width && height <= box.height) return;
  // The side that meets the box first sets the scale.
  const double scale =
      std::min(static_cast<double>(box.width) / width, static_cast<double>(box.height) / height);
  // A very thin side can round to nothing: 10000 x 3 in a 100 x 100 box scales by 0.01, and the
  // height of 0.03 is raised to 1.
  outWidth = std::clamp(static_cast<std::int32_t>(std::lround(width * scale)), 1, box.width);
  outHeight = std::clamp(static_cast<std::int32_t>(std::lround(height * scale)), 1, box.height);
}

// Scales r in place to the size FittedSize gives; on failure r keeps its old picture and error
// says why.
bool FitRaster(Raster& r, const FitBox& box, std::string& error) {
  std::int32_t width = 0, height = 0;
  FittedSize(r.width, r.height, box, width, height);
  if (width == r.width && height == r.height) return true;
  Raster scaled;
  scaled.width = width;
  scaled.height = height;
  scaled.layout = r.layout;
  scaled.depth = r.depth;
  try {
    // The rows are sized from the fields set above, so those come first.
    AllocateRows(scaled);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to scale the image";
    return false;
  }
  const int channels = BytesPerPixel(r.layout);
  // Channel 3 is alpha in every layout that has one.
  const int alpha = HasAlpha(r.layout) ? 3 : STBIR_ALPHA_CHANNEL_NONE;
  // Naming the alpha channel, with flags 0, makes stb weight colours by alpha, so transparent
  // pixels do not bleed into edges. Linear here means samples are filtered as stored, without an
  // sRGB conversion.
  const bool resized =
      r.depth == 16
          ? stbir_resize_uint16_generic(
                reinterpret_cast<const stbir_uint16*>(r.pixels.data()), r.width, r.height,
                static_cast<int>(r.stride()), reinterpret_cast<stbir_uint16*>(scaled.pixels.data()),
                width, height, static_cast<int>(scaled.stride()), channels, alpha, 0,
                STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr)
          : stbir_resize_uint8_generic(
                r.pixels.data(), r.width, r.height, static_cast<int>(r.stride()),
                scaled.pixels.data(), width, height, static_cast<int>(scaled.stride()), channels,
                alpha, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
  // stb allocates working memory of its own and returns 0 when it cannot.
  if (!resized) {
    error = "not enough memory to scale the image";
    return false;
  }
  r = std::move(scaled);
  return true;
}

}  // namespace monocolor
