// What the SIMD row kernels share. Only plain values here: each kernel's
// vector code lives in a file of its own, built for its instruction set.
//
// The kernels first estimate the luminance in 32-bit fixed point,
// A = sum of channel * floor(weight * 2^k) with k = 22, 23 or 24. The true weighted
// sum lies in [A, A + slack] and the sum rounded at the chosen precision within
// a margin of it, so wherever that whole interval truncates to one integer,
// A >> k is the luminance. The few pixels near an integer go through the exact scalar
// row.
#pragma once

#include <monocolor/two_tone_row.h>

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__wasm_simd128__)
#define MONOCOLOR_HAVE_SIMD_ROWS 1
#endif

namespace monocolor {

// The twins of TwoToneRow_C, each listed in the kernel table of its
// architecture.
#if defined(__x86_64__) || defined(__i386__)
void TwoToneRow_SSE2(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
void TwoToneRow_SSSE3(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
void TwoToneRow_AVX2(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
// The tone map's AVX-512 lookup, of the row's colours.
void TwoToneRow_AVX512(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
#elif defined(__aarch64__)
void TwoToneRow_NEON(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
#elif defined(__wasm_simd128__)
void TwoToneRow_WASM(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
#endif

// Rows are streamed in place; asking for the bytes this far ahead keeps a
// single thread closer to the memory bandwidth.
inline constexpr int kPrefetchAhead = 1024;

// x / 255 for x up to 255 * 255 is (x * kDivide255) >> kDivide255Shift; in
// 16-bit lanes a high-half multiply and a shift by 7.
inline constexpr std::uint32_t kDivide255 = 0x8081;
inline constexpr int kDivide255Shift = 23;

// Per-image constants as 32-bit lane values, for A in units of 2^-fixedBits.
// By byte position in a pixel: positions 0 and 2 are the 16-bit halves of the
// "02" pairs, position 1 the low half of the "1" values.
struct SimdConstants {
  std::int32_t weight0, weight1, weight2;
  // The weights split into high and low halves of fixedBits / 2 bits, for
  // 16-bit multiplies.
  std::int32_t weightHigh02, weightLow02, weightHigh1, weightLow1;
  // The blend as dark * 255 + Y * (bright - dark), which lies in 0 to 255 *
  // 255 and so comes out right in wrapping 16-bit arithmetic.
  std::int32_t base02, slope02, base1, slope1;
  // A + upper and A - lower bound the rounded sum.
  std::int32_t upper, lower;
};

// fixedBits is 22, 23 or 24.
SimdConstants MakeSimdConstants(const TwoToneRowParams& params, int fixedBits);

}  // namespace monocolor
