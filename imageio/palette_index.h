// The index of each of a palette's colours, for the encoders that write
// pixels as indices. Private to the codecs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace monocolor {

inline constexpr char kNotInPalette[] = "a pixel is not one of the palette's colours";

// The index of each palette colour, found by open addressing: a few KiB
// where a table of every 24-bit colour would take 16 MiB.
class PaletteIndex {
 public:
  explicit PaletteIndex(std::span<const std::array<std::uint8_t, 3>> palette) {
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
      const std::uint32_t key = Key(palette[i][0], palette[i][1], palette[i][2]);
      std::size_t at = Slot(key);
      while (keys_[at] != 0 && keys_[at] != key) at = (at + 1) % kSlots;
      keys_[at] = key;
      indices_[at] = static_cast<std::uint8_t>(i);
    }
  }

  // False for a colour the palette lacks.
  bool Find(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& index) const {
    const std::uint32_t key = Key(r, g, b);
    for (std::size_t at = Slot(key);; at = (at + 1) % kSlots) {
      if (keys_[at] == key) {
        index = indices_[at];
        return true;
      }
      if (keys_[at] == 0) return false;
    }
  }

 private:
  // Four times the most colours: probes stay short, and an empty slot ends
  // every search.
  static constexpr std::size_t kSlots = 1024;
  // Marked, so that 0 means an empty slot.
  static std::uint32_t Key(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 1u << 24 | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
  }
  static std::size_t Slot(std::uint32_t key) { return (key * 2654435761u >> 22) % kSlots; }

  std::array<std::uint32_t, kSlots> keys_{};
  std::array<std::uint8_t, kSlots> indices_{};
};

}  // namespace monocolor
