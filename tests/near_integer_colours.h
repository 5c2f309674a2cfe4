// Colours whose weighted sum lies within rounding of a whole number, so that
// their luminance depends on the last bits of the arithmetic: the colours
// that tell a kernel or a precision apart from another.
#pragma once

#include <monocolor/dib_pixels.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace monocolor::testing {

struct NearIntegerColour {
  std::uint8_t r, g, b;
  std::int32_t single, dbl, extended;  // the luminance at each precision

  constexpr COLORREF colour() const { return MakeColor(r, g, b); }
};

// 66, 142, 157 sums to 121 exactly in decimal and to just below it in each
// precision.
inline constexpr NearIntegerColour kNearIntegerColours[] = {
    {13, 192, 144, 133, 133, 132},  {51, 42, 167, 59, 59, 58},  {81, 242, 147, 183, 183, 182},
    {134, 192, 160, 171, 171, 170}, {172, 42, 183, 97, 96, 97}, {66, 142, 157, 120, 120, 120},
};

// Random colours with the near-integer ones, whose luminance depends on the
// last bit of the arithmetic, and greys, which hit every luminance.
inline std::vector<COLORREF> MixedColours(std::size_t n, unsigned seed) {
  std::vector<COLORREF> special;
  for (const auto& c : kNearIntegerColours) special.push_back(c.colour());
  special.insert(special.end(), {0, 0xFFFFFF});
  std::mt19937 rng(seed);
  std::vector<COLORREF> colours(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t r = rng();
    colours[i] = r % 4 == 0   ? special[(r >> 8) % special.size()]
                 : r % 4 == 1 ? 0x010101 * ((r >> 8) & 0xFF)
                              : r >> 8;
  }
  return colours;
}

}  // namespace monocolor::testing
