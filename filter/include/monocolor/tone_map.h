// The tone map: each pixel's luminance picks a colour along a list of colour
// stops, mixed with the pixel's own colour by a strength.
#pragma once

#include <cstdint>
#include <span>

#include "rgb.h"
#include "two_tone_image.h"

namespace monocolor {

// Positions are exact: whole numbers of millionths of a level, so that
// 95.625 and 33% (84.15) are held as typed.
inline constexpr std::int64_t kPositionUnit = 1000000;

struct ToneStop {
  std::uint8_t position;  // the luminance it sits at, whole levels
  Rgb colour;
  std::uint32_t fraction = 0;  // millionths of a level past position, below kPositionUnit
  // Where the colour half way to the next stop sits, in millionths of a
  // level from 0, strictly between the two stops; 0 for half way.
  std::uint32_t hint = 0;
  std::uint8_t alpha = 255;  // the stop's opacity, 255 opaque
};

inline constexpr int kMaxToneStops = 256;

// How the colours between two stops are mixed.
enum class ToneSpace : std::uint8_t {
  Srgb,    // the sRGB numbers themselves
  Linear,  // linear light: the sRGB transfer function undone, mixed, redone
  Oklab,   // OKLab's L, a and b (CSS Color 4), clipped back into sRGB
  Oklch,   // OKLCH's L, C and h, the hue along the arc ToneHue says
};

// Which way round OKLCH's hues go from stop to stop: CSS Color 4's hue
// interpolation methods.
enum class ToneHue : std::uint8_t {
  Shorter,     // the shorter arc (half a turn at most)
  Longer,      // the longer arc
  Increasing,  // always up, less than a turn
  Decreasing,  // always down, less than a turn
};

// How the mapped colour (the source) is laid over the pixel's own (the
// backdrop), as CSS compositing's blend modes (tone_blend.h).
enum class ToneBlend : std::uint8_t {
  Normal,
  Multiply,
  Screen,
  Overlay,
  SoftLight,
  HardLight,
  Color,
  Luminosity,
};

// Stops in order of position. Below the first stop every pixel takes the
// first colour, above the last the last; between two stops p_i and p_{i+1}
// t = (Y - p_i) / (p_{i+1} - p_i), bent to t^(ln 0.5 / ln H) by a hint at
// H of the way, and in sRGB each channel is the floor of the exact value of
// c_i + (c_{i+1} - c_i) t: for whole positions and no hint (c_i * (p_{i+1} -
// Y) + c_{i+1} * (Y - p_i)) / (p_{i+1} - p_i), truncating. The other spaces
// mix the stops' coordinates there and round the sRGB result to nearest.
// Stops at one position make a hard edge: the later stop holds from there on.
// Stops with alpha mix premultiplied, as CSS gradients do: colour times alpha
// and alpha each along t, the colour then divided by the alpha; the output's
// alpha is the pixel's times the map's.
struct ToneMap {
  int count = 2;  // stops in use, 1 to kMaxToneStops
  ToneStop stops[kMaxToneStops] = {{0, {0, 0, 0}}, {255, {255, 255, 255}}};
  std::uint8_t strength = 255;  // how much of the mapped colour, 0 to 255
  ToneSpace space = ToneSpace::Srgb;
  ToneHue hue = ToneHue::Shorter;  // in oklch
  ToneBlend blend = ToneBlend::Normal;
  // The exact mapped colour, in 256ths of a level, brought to the picture's
  // depth (8 or 16 bits) by a 16 x 16 ordered threshold picked by the
  // pixel's place in the picture rather than truncated.
  bool dither = false;
  // Each luminance first spread by the picture's own histogram (equalize.h):
  // ToneMapImage counts the view it is given unless the caller, who may see
  // more of the picture, gives the remap.
  bool equalize = false;
};

// Whether some stop of the map is less than opaque: then the output has alpha.
bool HasToneAlpha(const ToneMap& map);

// A stop's position in millionths of a level.
constexpr std::int64_t PositionOf(const ToneStop& stop) {
  return stop.position * kPositionUnit + stop.fraction;
}

// A map of the two colours as MonoColorImage takes them: it recolours every
// image exactly as MonoColorImage does.
ToneMap TwoToneMap(Rgb brightColor, Rgb darkColor);

// Strength from a percentage as round(P x 255 / 100); below 0 (or not a
// number) gives 0, above 100 gives 255.
std::uint8_t StrengthOfPercent(double percent);

// Why the map cannot be applied, in a user's words; null for a map that can.
const char* ToneMapProblem(const ToneMap& map);

// The mapped colour of every pixel whose luminance is Y, before the strength.
// The same on every platform: the mixing uses only IEEE's correctly rounded
// operations.
Rgb ToneColour(const ToneMap& map, std::int32_t luminance);

// ToneColour of every Y from 0 to 255, made at once.
void ToneTable(const ToneMap& map, Rgb (&colours)[256]);

// The map's alpha for every Y from 0 to 255 (255 where every stop is opaque).
void ToneAlphaTable(const ToneMap& map, std::uint8_t (&alphas)[256]);

// x / 255, truncating, for x from 0 to 255 * 255, without a division.
constexpr std::uint32_t Divide255(std::uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// A channel of the result: (original * (255 - strength) + mapped * strength)
// / 255, truncating.
constexpr std::uint32_t StrengthChannel(std::uint32_t original, std::uint32_t mapped,
                                        std::uint32_t strength) {
  return Divide255(original * (255 - strength) + mapped * strength);
}

// Recolours every pixel in place; alpha, where the layout has it, becomes its
// own times the map's (untouched by an opaque map). remap, when not empty,
// takes each luminance to the one the map looks up (256 entries, as
// EqualizeRemap makes them); a map that equalizes without one makes it from
// the view's own luminances. top is the row of the whole picture the view's
// first row is, for a view of some of its rows: the dither's thresholds go
// by the picture's rows. Returns false and changes nothing for a map
// ToneMapProblem names, a remap of another size, or for a view MonoColorImage
// refuses. A map of TwoToneMap at full strength runs MonoColorImage itself.
[[nodiscard]] bool ToneMapImage(const ImageView& image, const ToneMap& map,
                                const TwoToneOptions& options = {},
                                std::span<const std::uint16_t> remap = {}, std::int32_t top = 0);

}  // namespace monocolor
