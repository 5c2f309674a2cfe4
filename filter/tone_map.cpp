#include <monocolor/tone_map.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "row_bands.h"
#include "tone_row.h"
#include "tone_table.h"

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

Rgb RgbOf(Colour16 c) {
  return {static_cast<std::uint8_t>(c.red), static_cast<std::uint8_t>(c.green),
          static_cast<std::uint8_t>(c.blue)};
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
  static_assert(kMaxToneStops == 256, "the message below names the limit");
  if (map.count < 1 || map.count > kMaxToneStops)
    return "a tone map takes from 1 to 256 colour stops";
  if (map.space > ToneSpace::Oklch) return "the tone map's colour space is not one it knows";
  for (int i = 0; i < map.count; ++i) {
    const ToneStop& stop = map.stops[i];
    if (stop.fraction >= kPositionUnit || (stop.position == 255 && stop.fraction != 0))
      return "a colour stop of the tone map lies beyond 255";
    if (i > 0 && PositionOf(stop) < PositionOf(map.stops[i - 1]))
      return "the tone map's colour stops are not in order of their positions";
  }
  for (int i = 0; i < map.count; ++i) {
    const std::int64_t hint = map.stops[i].hint;
    if (hint != 0 && (i + 1 == map.count || hint <= PositionOf(map.stops[i]) ||
                      hint >= PositionOf(map.stops[i + 1])))
      return "a colour hint of the tone map does not lie between its two stops";
  }
  return nullptr;
}

Rgb ToneColour(const ToneMap& map, std::int32_t luminance) {
  return RgbOf(ToneEntry(map, static_cast<std::uint32_t>(std::clamp(luminance, 0, 255)), 255));
}

void ToneTable(const ToneMap& map, Rgb (&colours)[256]) {
  Colour16 entries[256];
  ToneEntries(map, 255, entries);
  for (int y = 0; y < 256; ++y) colours[y] = RgbOf(entries[y]);
}

bool ToneMapImage(const ImageView& image, const ToneMap& map, const TwoToneOptions& options) {
  if (ToneMapProblem(map) != nullptr || !ValidView(image)) return false;
  if (map.strength == 0) return true;  // every pixel keeps its colour
  Rgb colours[256];
  ToneTable(map, colours);
  COLORREF mapped[256];
  for (std::int32_t y = 0; y < 256; ++y) mapped[y] = ColorRefOf(colours[y]);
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
