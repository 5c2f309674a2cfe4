// Row kernels of the two-tone filter. TwoToneRow_C is the definition; its
// SIMD twins write the same bytes for every input.
#pragma once

#include <cstdint>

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

// Each recolours width pixels in place, touching no byte beyond them.
void TwoToneRow_C(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
#if defined(__x86_64__) || defined(__i386__)
#define MONOCOLOR_HAVE_SIMD_ROWS 1
void TwoToneRow_SSE2(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
void TwoToneRow_SSSE3(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
void TwoToneRow_AVX2(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
#elif defined(__aarch64__)
#define MONOCOLOR_HAVE_SIMD_ROWS 1
void TwoToneRow_NEON(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
#endif

// The row kernels, slowest first on each architecture (x86, then 64-bit
// ARM). Auto takes the fastest this CPU runs; a kernel the CPU cannot run
// gives way to the fastest one it can that is not later in this list.
enum class Kernel { Auto, Scalar, SSE2, SSSE3, AVX2, NEON };
inline constexpr Kernel kEveryKernel[] = {Kernel::Auto,  Kernel::Scalar, Kernel::SSE2,
                                          Kernel::SSSE3, Kernel::AVX2,   Kernel::NEON};

// "auto", "scalar", "sse2", "ssse3", "avx2" or "neon".
const char* KernelName(Kernel kernel);

using TwoToneRowFunction = void (*)(std::uint8_t* row, std::int32_t width,
                                    const TwoToneRowParams& params);

// The fastest kernel this CPU runs, and none faster than the one asked for.
// Asks the CPU on every call (cpuid, and xgetbv for the state the operating
// system saves); keeps nothing and leaves the floating-point state alone, so
// code without a C runtime may call it.
Kernel ResolveKernel(Kernel requested);

// The row function of a kernel that ResolveKernel gave.
TwoToneRowFunction TwoToneRowFor(Kernel kernel);

}  // namespace monocolor
