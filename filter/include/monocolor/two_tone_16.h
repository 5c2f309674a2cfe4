// The filter on pictures of 16 bits a channel. The same weights, rounding
// and truncation give Y from 0 to 65535, and 65535 takes the place of 255 in
// the blend: (bright * Y + (65535 - Y) * dark) / 65535. Colours are the 8-bit
// ones widened (v * 257, so that 255 becomes 65535), and a tone map's stops
// sit at their positions widened the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tone_map.h"

namespace monocolor {

inline constexpr std::uint32_t kMax16 = 65535;

constexpr std::uint32_t Widen(std::uint32_t channel) { return channel * 257; }
// The high byte, as readers of 8 bits take a 16-bit sample.
constexpr std::uint32_t Narrow(std::uint32_t sample) { return sample >> 8; }

// Y from 0 to 65535: ((red * kRedWeight + green * kGreenWeight) + blue *
// kBlueWeight), each step rounded to nearest-even at the given precision,
// then truncated. Evaluated exactly in integers, as PixelLuminance is, which
// it equals for channels below 256.
std::int32_t PixelLuminance16(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                              Precision precision = Precision::Double);

// (bright * Y + (65535 - Y) * dark) / 65535, truncating; the numerator is at
// most 65535 * 65535, within 32 bits.
constexpr std::uint32_t BlendChannel16(std::uint32_t bright, std::uint32_t dark,
                                       std::int32_t luminance) {
  const auto y = static_cast<std::uint32_t>(luminance);
  return (bright * y + (kMax16 - y) * dark) / kMax16;
}

struct Colour16 {
  std::uint16_t red = 0, green = 0, blue = 0;
  bool operator==(const Colour16&) const = default;
};

// The mapped colour of every pixel whose 16-bit luminance is Y, before the
// strength: ToneColour's interpolation between the widened stops.
Colour16 ToneColour16(const ToneMap& map, std::int32_t luminance);

inline constexpr std::size_t kTable16Size = std::size_t{kMax16} + 1;

// ToneColour16 of every Y from 0 to 65535, made at once.
void ToneTable16(const ToneMap& map, Colour16* colours /* kTable16Size of them */);

// StrengthChannel's mix at 16 bits: (original * (255 - strength) + mapped *
// strength) / 255, truncating.
constexpr std::uint32_t StrengthChannel16(std::uint32_t original, std::uint32_t mapped,
                                          std::uint32_t strength) {
  return (original * (255 - strength) + mapped * strength) / 255;
}

// Rows of 16-bit samples in the machine's byte order: row y starts at
// pixels + y * stride samples.
struct ImageView16 {
  std::uint16_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::ptrdiff_t stride = 0;
  PixelLayout layout = PixelLayout::RGB;
};

// Recolours every pixel in place as ToneMapImage does (the blend modes as
// BlendedPixel16 works them; a map that dithers takes its exact colour in
// 256ths of a 16-bit level to 16 bits by the same thresholds, top the
// picture's row of the view's first), remap 65,536 entries when not empty
// (made from the view when the map equalizes and it is), on options.threads
// threads (options.kernel is not used: one row serves every CPU). Returns
// false and changes nothing for a map ToneMapProblem names or a view of no
// pixels or overlapping rows.
[[nodiscard]] bool ToneMapImage16(const ImageView16& image, const ToneMap& map,
                                  const TwoToneOptions& options = {},
                                  std::span<const std::uint16_t> remap = {}, std::int32_t top = 0);

// Recolours image, whose samples are depth bits (8, or 16 as ImageView16's
// with the stride still in bytes), through ToneMapImage or ToneMapImage16.
[[nodiscard]] bool ToneMapImageOfDepth(const ImageView& image, int depth, const ToneMap& map,
                                       const TwoToneOptions& options = {},
                                       std::span<const std::uint16_t> remap = {},
                                       std::int32_t top = 0);

}  // namespace monocolor
