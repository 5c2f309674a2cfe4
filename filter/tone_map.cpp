#include <monocolor/tone_map.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "row_bands.h"
#include "tone_row.h"

namespace monocolor {
namespace {

// The same test as MonoColorImage's.
bool ValidView(const ImageView& image) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return false;
  const std::int64_t rowBytes = std::int64_t{image.width} * BytesPerPixel(image.layout);
  return std::abs(static_cast<std::int64_t>(image.stride)) >= rowBytes;
}

// Whether MonoColorImage with the colours at 255 and 0 gives every colour of
// the table: then its kernels do the whole work.
bool IsTwoTone(const COLORREF (&mapped)[256]) {
  for (std::int32_t y = 0; y < 256; ++y)
    if (BlendColor(mapped[255], mapped[0], y) != mapped[y]) return false;
  return true;
}

std::uint32_t Between(std::uint32_t from, std::uint32_t to, std::uint32_t towards,
                      std::uint32_t span) {
  return (from * (span - towards) + to * towards) / span;
}

}  // namespace

ToneMap TwoToneMap(Rgb brightColor, Rgb darkColor) {
  ToneMap map;
  map.stops[0] = {0, darkColor};
  map.stops[1] = {255, brightColor};
  return map;
}

std::uint8_t StrengthOfPercent(double percent) {
  if (!(percent > 0)) return 0;
  if (percent >= 100) return 255;
  return static_cast<std::uint8_t>(std::round(percent * 255 / 100));
}

const char* ToneMapProblem(const ToneMap& map) {
  if (map.count < 1 || map.count > kMaxToneStops)
    return "a tone map takes from 1 to 16 colour stops";
  for (int i = 1; i < map.count; ++i)
    if (map.stops[i].position < map.stops[i - 1].position)
      return "the tone map's colour stops are not in order of their positions";
  return nullptr;
}

Rgb ToneColour(const ToneMap& map, std::int32_t luminance) {
  const int count = std::clamp(map.count, 1, kMaxToneStops);
  const auto y = static_cast<std::uint32_t>(std::clamp(luminance, 0, 255));
  // The last stop at or below Y; the first stop when there is none.
  int i = 0;
  for (int k = 1; k < count; ++k)
    if (map.stops[k].position <= y) i = k;
  const ToneStop& from = map.stops[i];
  if (i + 1 == count || y <= from.position) return from.colour;
  const ToneStop& to = map.stops[i + 1];  // above Y, so the span is not 0
  const std::uint32_t span = to.position - from.position, towards = y - from.position;
  auto between = [&](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(Between(a, b, towards, span));
  };
  return {between(from.colour.r, to.colour.r), between(from.colour.g, to.colour.g),
          between(from.colour.b, to.colour.b)};
}

bool ToneMapImage(const ImageView& image, const ToneMap& map, const TwoToneOptions& options) {
  if (ToneMapProblem(map) != nullptr || !ValidView(image)) return false;
  if (map.strength == 0) return true;  // every pixel keeps its colour
  COLORREF mapped[256];
  for (std::int32_t y = 0; y < 256; ++y) mapped[y] = ColorRefOf(ToneColour(map, y));
  if (map.strength == 255 && IsTwoTone(mapped))
    return MonoColorImage(image, RgbOfColorRef(mapped[255]), RgbOfColorRef(mapped[0]), options);

  const Kernel kernel = ResolveKernel(options.kernel);
  const ToneRowParams params =
      MakeToneRowParams(image.layout, mapped, map.strength, options.precision, kernel);
  const ToneRowFunction row = ToneRowFor(kernel);
  RunInBands(image.height, std::int64_t{image.width} * BytesPerPixel(image.layout), options.threads,
             options.executor, [&](std::int32_t first, std::int32_t last) {
               for (std::int32_t y = first; y < last; ++y)
                 row(image.pixels + image.stride * y, image.width, params);
             });
  return true;
}

}  // namespace monocolor
