// TIFF's LZW (codes of 9 to 12 bits, most significant bit first, the width
// growing one code early as TIFF writers grow it), decoded and encoded a
// strip or tile at a time. Private to imageio.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace monocolor::tiff_detail {

// How a strip's codes decoded: into all the bytes asked for, or not.
enum class LzwDecoded {
  Whole,
  CutShort,  // the codes end (or the data does) before the bytes asked for
  Corrupt,   // a code no encoder could have written there
  OldStyle,  // the old, least significant bit first codes: for libtiff's own decoder
};

// The codes of a strip or tile into out, whole; where they fail, out holds
// no meaning. The codes are untrusted: nothing is read or written outside
// them and out, and where libtiff's decoder fails on them this fails too.
LzwDecoded DecodeLzw(std::span<const std::uint8_t> codes, std::span<std::uint8_t> out);

// Strips or tiles encoded one after another, through a table of codes
// kept between them (128 KB: one for each thread).
class LzwEncoder {
 public:
  LzwEncoder();
  // The codes of bytes into codes (cleared first), from a clear code to the
  // end of information, their widths as libtiff's encoder writes them.
  void Encode(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& codes);

 private:
  // Strings of a code and a byte that have codes, each in the slot of its
  // hash: the string in the top 20 bits, its code in the low 12, none where
  // 0 (no string's code is).
  static constexpr unsigned kSlotBits = 15;
  static constexpr std::uint32_t kSlots = 1u << kSlotBits;
  std::vector<std::uint32_t> slots_;
};

}  // namespace monocolor::tiff_detail
