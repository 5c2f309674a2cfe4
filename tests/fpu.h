// Direct access to the x87 and SSE control state, for tests that compare
// against the hardware or check that code leaves that state alone.
#pragma once

#include <monocolor/two_tone_pass.h>

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#define MONOCOLOR_HAVE_X87 1

#include <monocolor/x87_control.h>

namespace monocolor::testing {

using monocolor::ReadX87ControlWord;
using monocolor::WithPrecision;
using monocolor::WriteX87ControlWord;

inline std::uint32_t ReadMxcsr() {
  std::uint32_t csr;
  asm volatile("stmxcsr %0" : "=m"(csr));
  return csr;
}
inline void WriteMxcsr(std::uint32_t csr) { asm volatile("ldmxcsr %0" : : "m"(csr)); }

// Sets the x87 control word for the lifetime of the object.
class ScopedX87ControlWord {
 public:
  explicit ScopedX87ControlWord(std::uint16_t cw) : saved_(ReadX87ControlWord()) {
    WriteX87ControlWord(cw);
  }
  ~ScopedX87ControlWord() { WriteX87ControlWord(saved_); }
  ScopedX87ControlWord(const ScopedX87ControlWord&) = delete;
  ScopedX87ControlWord& operator=(const ScopedX87ControlWord&) = delete;

 private:
  std::uint16_t saved_;
};

// The luminance as the x87 unit computes it at its current precision setting.
// volatile keeps every product and sum a separate, stored 80-bit result.
inline std::int32_t X87Luminance(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  volatile long double r = static_cast<long double>(red) * static_cast<long double>(kRedWeight);
  volatile long double g = static_cast<long double>(green) * static_cast<long double>(kGreenWeight);
  volatile long double b = static_cast<long double>(blue) * static_cast<long double>(kBlueWeight);
  volatile long double rg = r + g;
  volatile long double sum = rg + b;
  return static_cast<std::int32_t>(sum);
}

}  // namespace monocolor::testing

#endif
