// TIFF's LZW (codes of 9 to 12 bits, most significant bit first, the width
// growing one code early as TIFF writers grow it), decoded and encoded a
// strip or tile at a time. Private to imageio.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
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

// The codes of a strip or tile into out, whole; past the codes' end out is
// left as it was. The bytes are untrusted: no code reads or writes outside
// them, and libtiff's reading of the same codes fails the same way.
LzwDecoded DecodeLzw(std::span<const std::uint8_t> codes, std::span<std::uint8_t> out);

// Strips or tiles encoded one after another, with a table of codes kept
// between them (a few MB: one for each thread).
class LzwEncoder {
 public:
  LzwEncoder();
  // The codes of bytes into codes (cleared first), from a clear code to the
  // end of information, as libtiff's encoder writes them.
  void Encode(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& codes);

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  // The code of each string of a code and a byte, at code * 256 + byte;
  // right only while keys_ says the code is that string's. Zeroed by
  // calloc, whose fresh pages the system zeroes as they are first touched.
  std::unique_ptr<std::uint16_t[], Free> children_;
  std::vector<std::uint32_t> keys_;
};

}  // namespace monocolor::tiff_detail
