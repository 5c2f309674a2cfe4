/*
 * Recolours an image in place by turning each pixel's luminance into a colour from a table of 256
 * entries, and checks and converts the maps that describe those colours. ToneMapImage first
 * validates everything, then settles an optional remap of the luminances and bakes it into the
 * tables. It then takes one of three ways: the blending rows for a mode, dither or alpha,
 * MonoColorImage when the table is a plain two-colour ramp at full strength, or else the tone
 * rows. The row functions run in bands that share one set of read-only tables, which must outlive
 * the run.
 */
#include <monocolor/equalize.h>
#include <monocolor/tone_map.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "row_bands.h"
#include "tone_blend_row.h"
#include "tone_row.h"
#include "tone_table.h"

namespace monocolor {
namespace {

// The same test as MonoColorImage's.
bool ValidView(const ImageView& image) {
  // A negative stride passes, since only its magnitude has to hold a row. The row size is worked
  // in 64 bits so that a large width cannot overflow it.
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return false;
  const std::int64_t rowBytes = std::int64_t{image.width} * BytesPerPixel(image.layout);
  return std::abs(static_cast<std::int64_t>(image.stride)) >= rowBytes;
}

// Whether MonoColorImage with the colours at 255 and 0 gives every colour of
// the table: then its kernels do the whole work.
bool IsTwoTone(const COLORREF (&mapped)[256]) {
  // Every entry is compared, so a map with more stops still counts if its colours happen to fall
  // on the ramp, and a remap that bends the ramp does not.
  for (std::int32_t y = 0; y < 256; ++y)
    if (BlendColor(mapped[255], mapped[0], y) != mapped[y]) return false;
  return true;
}

Rgb RgbOf(Colour16 c) {
  // The casts keep whole levels only, so the entry must have been made with a scale of 255, as
  // both callers do.
  return {static_cast<std::uint8_t>(c.red), static_cast<std::uint8_t>(c.green),
          static_cast<std::uint8_t>(c.blue)};
}

// The map's colour and alpha for each Y as the blending rows take them: four
// bytes a pixel in the layout's order, the alpha in byte 3; dithered, four
// 16-bit numbers in 256ths of a level.
struct BlendTables {
  std::uint32_t mapped[256];
  std::uint64_t values[256];
};

void MakeBlendTables(const ToneMap& map, PixelLayout layout, std::span<const std::uint16_t> remap,
                     BlendTables& tables) {
  const int red = RedOffset(layout);
  Colour16 entries[256];
  std::uint16_t alphas[256];
  // The scale decides which table is usable: whole levels suit mapped, and 256ths, made for
  // dither, suit values. A row has to read the one that matches map.dither.
  ToneEntries(map, 255, entries, alphas, map.dither ? 255 * 256 : 255);
  for (int y = 0; y < 256; ++y) {
    const int from = remap.empty() ? y : remap[y];
    const Colour16 c = entries[from];
    const std::uint64_t r = c.red, g = c.green, b = c.blue, a = alphas[from];
    // Red goes to byte red and blue to byte 2 - red. Colour (10, 20, 30) with alpha 255 is
    // 0xFF0A141E when red is 2 and 0xFF1E140A when red is 0.
    tables.mapped[y] =
        static_cast<std::uint32_t>(r << (8 * red) | g << 8 | b << (8 * (2 - red)) | a << 24);
    // Alpha is a whole level times 256, with no fraction, so a threshold below 256 cannot change
    // it when the sum is shifted back down.
    tables.values[y] = r << (16 * red) | g << 16 | b << (16 * (2 - red)) | (a << 8) << 48;
  }
}

}  // namespace

bool HasToneAlpha(const ToneMap& map) {
  // The clamp lets this be called on a map that has not been checked: a count of 0 looks at the
  // first stop, and one above the limit stops at the limit.
  for (int i = 0; i < std::clamp(map.count, 1, kMaxToneStops); ++i)
    if (map.stops[i].alpha != 255) return true;
  return false;
}

void ToneAlphaTable(const ToneMap& map, std::uint8_t (&alphas)[256]) {
  Colour16 entries[256];
  std::uint16_t wide[256];
  ToneEntries(map, 255, entries, wide);
  for (int y = 0; y < 256; ++y) alphas[y] = static_cast<std::uint8_t>(wide[y]);
}

ToneMap TwoToneMap(Rgb brightColor, Rgb darkColor) {
  ToneMap map;
  // The dark colour comes first although it is the second argument, because ToneMapProblem wants
  // positions in ascending order.
  map.stops[0] = {0, darkColor};
  map.stops[1] = {255, brightColor};
  return map;
}

std::uint8_t StrengthOfPercent(double percent) {
  // Written as a negation so that NaN, which fails every comparison, gives 0 along with zero and
  // negative numbers. Further down, 50 percent is 127.5 and rounds to 128.
  if (!(percent > 0)) return 0;
  if (percent >= 100) return 255;
  return static_cast<std::uint8_t>(std::round(percent * 255 / 100));
}

const char* ToneMapProblem(const ToneMap& map) {
  static_assert(kMaxToneStops == 256, "the message below names the limit");
  // The count is checked first because the loops below index the stops by it. The result is
  // nullptr for a good map, otherwise a string literal the caller need not free.
  if (map.count < 1 || map.count > kMaxToneStops)
    return "a tone map takes from 1 to 256 colour stops";
  if (map.space > ToneSpace::Oklch) return "the tone map's colour space is not one it knows";
  if (map.blend > ToneBlend::Luminosity) return "the tone map's blend mode is not one it knows";
  for (int i = 0; i < map.count; ++i) {
    const ToneStop& stop = map.stops[i];
    if (stop.fraction >= kPositionUnit || (stop.position == 255 && stop.fraction != 0))
      return "a colour stop of the tone map lies beyond 255";
    // Two stops may share a position, which makes a hard edge; only a step backwards is refused.
    if (i > 0 && PositionOf(stop) < PositionOf(map.stops[i - 1]))
      return "the tone map's colour stops are not in order of their positions";
  }
  for (int i = 0; i < map.count; ++i) {
    const std::int64_t hint = map.stops[i].hint;
    // A hint of 0 means none. The last stop has no successor, so that test comes before stops[i +
    // 1] is read; the hint must lie strictly between the two positions.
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

bool ToneMapImage(const ImageView& image, const ToneMap& map, const TwoToneOptions& options,
                  std::span<const std::uint16_t> remap, std::int32_t top) {
  if (ToneMapProblem(map) != nullptr || !ValidView(image)) return false;
  if (!remap.empty() && remap.size() != 256) return false;
  // remap may come to point into this vector, so it has to live as long as the function does.
  std::vector<std::uint16_t> own;
  // A remap from the caller takes precedence over the map's own equalize, and no histogram is
  // taken then.
  if (map.equalize && remap.empty()) {
    std::vector<std::uint64_t> histogram(256);
    if (!AddLuminanceHistogram(image, 8, options.precision, histogram)) return false;
    own = EqualizeRemap(histogram);
    remap = own;
  }
  // Each remap value becomes an index into tables of 256 entries. Like the checks above, this
  // comes before any pixel is written.
  for (const std::uint16_t y : remap)
    if (y > 255) return false;
  const bool alpha = HasAlpha(image.layout) && HasToneAlpha(map);
  // Every pixel keeps its colour, and its alpha unless the map has some.
  if (map.strength == 0 && !alpha) return true;
  const Kernel kernel = ResolveKernel(options.kernel);
  Rgb colours[256];
  ToneTable(map, colours);
  COLORREF mapped[256];
  for (std::int32_t y = 0; y < 256; ++y)
    mapped[y] = ColorRefOf(colours[remap.empty() ? y : remap[y]]);
  if (map.blend != ToneBlend::Normal || map.dither || alpha) {
    const auto tables = std::make_unique<BlendTables>();
    MakeBlendTables(map, image.layout, remap, *tables);
    std::unique_ptr<std::uint8_t[]> pairs;
    // One byte for each pair of source and backdrop, 256 * 256, with the strength already worked
    // in. The AVX2 row looks it up with the source high: source 2 over backdrop 5 is entry 517.
    if (map.blend == ToneBlend::SoftLight) {
      pairs = std::make_unique<std::uint8_t[]>(65536);
      MakeSoftLightPairs(map.strength, std::span<std::uint8_t, 65536>(pairs.get(), 65536));
    }
    // The parameters only point at the tables and pairs, so those must stay alive until RunInBands
    // returns. The luminance part gets strength 255 because the blend part carries the real one.
    const auto params = std::make_unique<ToneBlendParams>(
        ToneBlendParams{MakeToneRowParams(image.layout, mapped, 255, options.precision, kernel),
                        {image.layout, map.blend, map.strength, alpha, pairs.get()},
                        map.dither,
                        tables->mapped,
                        tables->values});
    const ToneBlendRowFunction row = ToneBlendRowFor(kernel, map.blend);
    RunInBands(image.height, std::int64_t{image.width} * BytesPerPixel(image.layout),
               options.threads, options.executor, [&](std::int32_t first, std::int32_t last) {
                 // top is added to the dither line only, so an image handled in strips keeps one
                 // continuous pattern when each strip passes its first line.
                 for (std::int32_t y = first; y < last; ++y)
                   row(image.pixels + image.stride * y, image.width, 0, top + y, *params);
               });
    return true;
  }
  if (map.strength == 0) return true;
  // MonoColorImage is given no strength, so it can stand in for the table only at full strength.
  if (map.strength == 255 && IsTwoTone(mapped))
    return MonoColorImage(image, RgbOfColorRef(mapped[255]), RgbOfColorRef(mapped[0]), options);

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
