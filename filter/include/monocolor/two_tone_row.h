// Row kernels of the two-tone filter. TwoToneRow_C is the definition; its
// SIMD twins write the same bytes for every input.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "dib_pixels.h"
#include "pixel_layout.h"
#include "two_tone_pass.h"

namespace monocolor {

// What the row kernels need, worked out once per image.
struct TwoToneRowParams {
  PixelLayout layout;
  Precision precision;
  COLORREF brightColor, darkColor;  // top bytes cleared
  COLORREF colours[256];            // the new colour for each luminance
};

TwoToneRowParams MakeTwoToneRowParams(PixelLayout layout, COLORREF brightColor, COLORREF darkColor,
                                      Precision precision);

// Recolours width pixels in place, touching no byte beyond them. The row
// kernels of Kernels() are its twins.
void TwoToneRow_C(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);

using TwoToneRowFunction = void (*)(std::uint8_t* row, std::int32_t width,
                                    const TwoToneRowParams& params);

// A row kernel, by the same name on every architecture. Auto is the fastest
// this CPU runs. Kernels() lists those built for this one; this list names
// every one, for parsing names. AVX512 comes last so that the others keep
// their numbers.
enum class Kernel { Auto, Scalar, SSE2, SSSE3, AVX2, NEON, WASM, AVX512 };
inline constexpr Kernel kEveryKernel[] = {Kernel::Auto, Kernel::Scalar, Kernel::SSE2, Kernel::SSSE3,
                                          Kernel::AVX2, Kernel::AVX512, Kernel::NEON, Kernel::WASM};

// "auto", "scalar", "sse2", "ssse3", "avx2", "avx512", "neon" or "wasm".
constexpr const char* KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::Auto:
      return "auto";
    case Kernel::Scalar:
      return "scalar";
    case Kernel::SSE2:
      return "sse2";
    case Kernel::SSSE3:
      return "ssse3";
    case Kernel::AVX2:
      return "avx2";
    case Kernel::AVX512:
      return "avx512";
    case Kernel::NEON:
      return "neon";
    case Kernel::WASM:
      return "wasm";
  }
  return "unknown";
}

// The kernel KernelName names, any kernel of any architecture; false for a
// name that is none.
constexpr bool KernelOfName(std::string_view name, Kernel& kernel) {
  for (const Kernel each : kEveryKernel) {
    if (name == KernelName(each)) {
      kernel = each;
      return true;
    }
  }
  return false;
}

// A row kernel built for this architecture.
struct KernelInfo {
  Kernel kernel;
  const char* name;  // KernelName(kernel)
  TwoToneRowFunction row;
  bool (*cpuRuns)();  // asks the CPU, as ResolveKernel does
};

// The row kernels built for this architecture, fastest first; the scalar row,
// which every CPU runs, last.
std::span<const KernelInfo> Kernels();

// The first kernel this CPU runs in Kernels() from the one asked for on (from
// the start for Auto), so none faster than it; the scalar row for a kernel
// not built for this architecture. Asks the CPU once a process (cpuid, and
// xgetbv for the state the operating system saves) and keeps each answer in
// a constant-initialised atomic; needs no constructor and leaves the
// floating-point state alone, so code without a C runtime may call it.
Kernel ResolveKernel(Kernel requested);

// The row function of a kernel that ResolveKernel gave.
TwoToneRowFunction TwoToneRowFor(Kernel kernel);

}  // namespace monocolor
