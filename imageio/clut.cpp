#include <monocolor/imageio/clut.h>
#include <monocolor/imageio/image_file.h>

#include <algorithm>
#include <cstring>

namespace monocolor {

bool ClutToneMap(const Raster& clut, ToneMap& map, std::string& error) {
  if (clut.width <= 0 || clut.height <= 0 || (clut.width != 1 && clut.height != 1)) {
    error = "a CLUT is one row (or one column) of pixels, not " + std::to_string(clut.width) +
            " x " + std::to_string(clut.height);
    return false;
  }
  const std::int64_t n = std::max(clut.width, clut.height);
  const int red = RedOffset(clut.layout);
  const int step = clut.width == 1 ? static_cast<int>(clut.stride()) : clut.pixelBytes();
  // Channel c (red, green, blue) of pixel k, 0 to 255 times `scale`.
  const std::int64_t scale = clut.depth == 16 ? 65535 : 255;
  const bool alpha = HasAlpha(clut.layout);
  // Channel c (red, green, blue, alpha) of pixel k.
  const auto sample = [&](std::int64_t k, int c) -> std::int64_t {
    if (c == 3 && !alpha) return scale;
    const int offset = c == 3 ? 3 : c == 1 ? 1 : c == 0 ? red : 2 - red;
    const std::uint8_t* p = clut.row(0) + k * step;
    if (clut.depth != 16) return p[offset];
    std::uint16_t v;
    std::memcpy(&v, p + 2 * offset, 2);
    return v;
  };
  ToneMap parsed = map;
  parsed.space = ToneSpace::Srgb;
  // The 8-bit colour part way between pixels k and k + 1: (sample(k) x (d -
  // u) + sample(k + 1) x u) / d of scale, rounded.
  // A stop of the colour and alpha there, at the position in millionths.
  const auto stop = [&](std::int64_t at, std::int64_t k, std::int64_t u, std::int64_t d) {
    std::uint8_t out[4];
    for (int c = 0; c < 4; ++c) {
      const std::int64_t high = k + 1 < n ? sample(k + 1, c) : 0;
      const std::int64_t mixed = sample(k, c) * (d - u) + high * u;  // of scale x d
      out[c] = static_cast<std::uint8_t>((mixed * 255 * 2 + scale * d) / (2 * scale * d));
    }
    return ToneStop{static_cast<std::uint8_t>(at / kPositionUnit), Rgb{out[0], out[1], out[2]},
                    static_cast<std::uint32_t>(at % kPositionUnit), 0, out[3]};
  };
  if (n == 1) {
    parsed.count = 1;
    parsed.stops[0] = stop(0, 0, 0, 1);
  } else if (n <= kMaxToneStops) {
    parsed.count = static_cast<int>(n);
    for (std::int64_t k = 0; k < n; ++k) {
      const std::int64_t at = (k * 255 * kPositionUnit * 2 + (n - 1)) / (2 * (n - 1));
      parsed.stops[k] = stop(at, k, 0, 1);
    }
  } else {
    parsed.count = 256;
    for (std::int64_t y = 0; y < 256; ++y) {
      // Pixel y x (n - 1) / 255, between k and k + 1.
      const std::int64_t x = y * (n - 1);
      parsed.stops[y] = stop(y * kPositionUnit, x / 255, x % 255, 255);
    }
  }
  map = parsed;
  return true;
}

bool ReadClut(std::span<const std::uint8_t> file, ToneMap& map, std::string& error) {
  ImageFile image;
  DecodeProgress progress;  // for its 16 bits; the rows are not watched
  progress.rows = [](std::int32_t) {};
  progress.sixteenBits = true;
  if (!DecodeImageFile(file, kMaxClutPixels, image, error, &progress)) return false;
  return ClutToneMap(image.raster, map, error);
}

ImageFile ClutImage(const ToneMap& map) {
  Rgb colours[256];
  std::uint8_t alphas[256];
  ToneTable(map, colours);
  ToneAlphaTable(map, alphas);
  const bool alpha = HasToneAlpha(map);
  ImageFile image;
  image.raster.width = 256;
  image.raster.height = 1;
  image.raster.layout = alpha ? PixelLayout::RGBA : PixelLayout::RGB;
  AllocateRows(image.raster);
  const int bytes = alpha ? 4 : 3;
  for (int y = 0; y < 256; ++y) {
    std::uint8_t* p = image.raster.pixels.data() + bytes * y;
    p[0] = colours[y].r;
    p[1] = colours[y].g;
    p[2] = colours[y].b;
    if (alpha) p[3] = alphas[y];
  }
  image.grey = std::all_of(colours, colours + 256, [](Rgb c) { return c.r == c.g && c.g == c.b; });
  return image;
}

}  // namespace monocolor
