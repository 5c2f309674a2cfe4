// A colour as people write it: red, green and blue, each from 0 to 255. The
// library takes and gives colours so; the module's COLORREF (0x00BBGGRR, red
// in the low byte) stays at the module's boundary.
#pragma once

#include <cstdint>

namespace monocolor {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// A colour as web pages and image editors write it, 0xRRGGBB with red in the
// high byte: RgbFromHex(0xFFE0A0) is cream. Bits above the low 24 are ignored.
constexpr Rgb RgbFromHex(std::uint32_t rrggbb) {
  return {static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
          static_cast<std::uint8_t>(rrggbb)};
}
// The colour as 0xRRGGBB.
constexpr std::uint32_t HexOf(Rgb c) {
  return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}

constexpr bool IsGrey(Rgb c) { return c.r == c.g && c.g == c.b; }

}  // namespace monocolor
