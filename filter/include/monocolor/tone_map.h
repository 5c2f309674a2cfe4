// The tone map: each pixel's luminance picks a colour along a list of colour
// stops, mixed with the pixel's own colour by a strength.
#pragma once

#include <cstdint>

#include "rgb.h"
#include "two_tone_image.h"

namespace monocolor {

struct ToneStop {
  std::uint8_t position;  // the luminance it sits at
  Rgb colour;
};

inline constexpr int kMaxToneStops = 16;

// Stops in order of position. Below the first stop every pixel takes the
// first colour, above the last the last; between two stops each channel is
// (c_i * (p_{i+1} - Y) + c_{i+1} * (Y - p_i)) / (p_{i+1} - p_i), truncating.
// Stops at one position make a hard edge: the later stop holds from there on.
struct ToneMap {
  int count = 2;  // stops in use, 1 to kMaxToneStops
  ToneStop stops[kMaxToneStops] = {{0, {0, 0, 0}}, {255, {255, 255, 255}}};
  std::uint8_t strength = 255;  // how much of the mapped colour, 0 to 255
};

// A map of the two colours as MonoColorImage takes them: it recolours every
// image exactly as MonoColorImage does.
ToneMap TwoToneMap(Rgb brightColor, Rgb darkColor);

// Strength from a percentage as round(P x 255 / 100); below 0 (or not a
// number) gives 0, above 100 gives 255.
std::uint8_t StrengthOfPercent(double percent);

// Why the map cannot be applied, in a user's words; null for a map that can.
const char* ToneMapProblem(const ToneMap& map);

// The mapped colour of every pixel whose luminance is Y, before the strength.
Rgb ToneColour(const ToneMap& map, std::int32_t luminance);

// x / 255, truncating, for x from 0 to 255 * 255, without a division.
constexpr std::uint32_t Divide255(std::uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// A channel of the result: (original * (255 - strength) + mapped * strength)
// / 255, truncating.
constexpr std::uint32_t StrengthChannel(std::uint32_t original, std::uint32_t mapped,
                                        std::uint32_t strength) {
  return Divide255(original * (255 - strength) + mapped * strength);
}

// Recolours every pixel in place, alpha untouched. Returns false and changes
// nothing for a map ToneMapProblem names, or for a view MonoColorImage
// refuses. A map of TwoToneMap at full strength runs MonoColorImage itself.
[[nodiscard]] bool ToneMapImage(const ImageView& image, const ToneMap& map,
                                const TwoToneOptions& options = {});

}  // namespace monocolor
