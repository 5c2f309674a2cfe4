// The x87 control word: reading and writing it, and its precision-control
// field (bits 8 and 9: 00 single, 10 double, 11 extended, 01 reserved).
#pragma once

#include <monocolor/two_tone_pass.h>

#include <cstdint>

namespace monocolor {

inline std::uint16_t ReadX87ControlWord() {
  std::uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

inline void WriteX87ControlWord(std::uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }

// The precision a control word sets; the reserved setting counts as double.
constexpr Precision PrecisionOf(std::uint16_t cw) {
  switch ((cw >> 8) & 3) {
    case 0:
      return Precision::Single;
    case 3:
      return Precision::Extended;
    default:
      return Precision::Double;
  }
}

// cw with its precision field set to p.
constexpr std::uint16_t WithPrecision(std::uint16_t cw, Precision p) {
  const int field = p == Precision::Single ? 0 : p == Precision::Double ? 2 : 3;
  return static_cast<std::uint16_t>((cw & ~0x300) | field << 8);
}

}  // namespace monocolor
