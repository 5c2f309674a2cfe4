// Rows of a tone map that blends, dithers or carries alpha. Private to the
// filter. Each pixel's mapped colour is first put in a buffer of four bytes a
// pixel, the colour bytes in the layout's order and the map's alpha in byte
// 3; a blend row then lays it over the row's own pixels. Each row has a
// scalar definition (_C) that its SIMD twins match byte for byte.
#pragma once

#include <monocolor/pixel_layout.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_row.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "tone_row.h"

namespace monocolor {

struct BlendRowParams {
  PixelLayout layout;
  ToneBlend blend;
  std::uint8_t strength;  // 0 to 255 (0 with alpha alone)
  bool alpha;             // the layout's alpha bytes times the map's
  // For soft-light, whose square root no SIMD row works out fast: the byte
  // it writes for each backdrop b under each source s, at the strength, at
  // [s << 8 | b], made by BlendRow_C's own formula (MakeSoftLightPairs).
  // The SIMD rows look it up; BlendRow_C works each pixel out.
  const std::uint8_t* pairs;
};

// The soft-light bytes of BlendRowParams::pairs at a strength.
void MakeSoftLightPairs(std::uint8_t strength, std::span<std::uint8_t, 65536> pairs);

// The soft-light row by the pairs; the SIMD rows' soft-light.
void SoftLightRow_Pairs(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
                        const BlendRowParams& params);

// Lays width mapped pixels over row's, as BlendedPixel does, and multiplies
// row's alpha bytes by the mapped ones when params.alpha; touches no byte
// beyond the width pixels.
using BlendRowFunction = void (*)(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
                                  const BlendRowParams& params);
void BlendRow_C(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
                const BlendRowParams& params);

// The threshold of the pixel at (x, y) of the picture, 0 to 255: the 16 x 16
// ordered (Bayer) matrix, each threshold once in every aligned 16 x 16 box.
constexpr std::uint32_t DitherThreshold(std::uint32_t x, std::uint32_t y) {
  std::uint32_t t = 0;
  for (int k = 0; k < 4; ++k) {
    t |= (((x ^ y) >> k) & 1) << (7 - 2 * k);
    t |= ((y >> k) & 1) << (6 - 2 * k);
  }
  return t;
}

// mapped's width pixels of four bytes from values, four 16-bit numbers a
// pixel in 256ths of a level: (v + DitherThreshold(x + i, y)) >> 8 for the
// pixel i from the picture's column x, on row y. Over a box of 16 x 16 the
// bytes of one value average to exactly it.
using DitherRowFunction = void (*)(std::uint8_t* mapped, const std::uint16_t* values,
                                   std::int32_t width, std::int32_t x, std::int32_t y);
void DitherRow_C(std::uint8_t* mapped, const std::uint16_t* values, std::int32_t width,
                 std::int32_t x, std::int32_t y);

// A whole row of the map through these rows: from its pixel x of the
// picture's row y, width pixels.
struct ToneBlendParams {
  ToneRowParams luminance;  // the kernel's luminance row, at full strength
  BlendRowParams blend;
  bool dither;
  // For each Y: the mapped colour with the map's alpha in byte 3, and for
  // dither its four numbers in 256ths as DitherRow_C takes them, in the
  // order of a pixel's bytes.
  const std::uint32_t* mapped;
  const std::uint64_t* values;
};

using ToneBlendRowFunction = void (*)(std::uint8_t* row, std::int32_t width, std::int32_t x,
                                      std::int32_t y, const ToneBlendParams& params);

// Through the kernel's luminance row, a lookup (and a dither row), and a
// blend row, a chunk of pixels at a time.
template <BlendRowFunction kBlend, DitherRowFunction kDither>
void ToneBlendRowThrough(std::uint8_t* row, std::int32_t width, std::int32_t x, std::int32_t y,
                         const ToneBlendParams& params) {
  constexpr std::int32_t kChunk = 512;  // the buffers stay in the nearest cache
  const int bpp = BytesPerPixel(params.blend.layout);
  alignas(16) std::uint8_t luminance[kChunk * 4];
  alignas(16) std::uint8_t mapped[kChunk * 4];
  alignas(16) std::uint16_t values[kChunk * 4];
  for (std::int32_t i = 0; i < width; i += kChunk) {
    std::uint8_t* p = row + std::ptrdiff_t{bpp} * i;
    const std::int32_t n = std::min(kChunk, width - i);
    std::memcpy(luminance, p, static_cast<std::size_t>(n) * bpp);
    params.luminance.luminanceRow(luminance, n, params.luminance.grey);
    if (params.dither) {
      for (std::int32_t j = 0; j < n; ++j)
        std::memcpy(values + 4 * j, &params.values[luminance[bpp * j + 1]], 8);
      kDither(mapped, values, n, x + i, y);
    } else {
      for (std::int32_t j = 0; j < n; ++j)
        std::memcpy(mapped + 4 * j, &params.mapped[luminance[bpp * j + 1]], 4);
    }
    kBlend(p, mapped, n, params.blend);
  }
}

void ToneBlendRow_C(std::uint8_t* row, std::int32_t width, std::int32_t x, std::int32_t y,
                    const ToneBlendParams& params);
#if defined(__x86_64__) || defined(__i386__)
// Every mode: those that mix a channel by products alone (normal, multiply,
// screen, overlay, hard-light) in 16-bit lanes, soft-light by its pairs,
// color and luminosity in 32-bit lanes where no channel clips and pixel by
// pixel through BlendRow_C where one does.
void ToneBlendRow_AVX2(std::uint8_t* row, std::int32_t width, std::int32_t x, std::int32_t y,
                       const ToneBlendParams& params);
// The same modes, 64 pixels a step: the colours looked up in byte planes,
// the dither a carry of its low bytes, soft-light's pairs gathered.
void ToneBlendRow_AVX512(std::uint8_t* row, std::int32_t width, std::int32_t x, std::int32_t y,
                         const ToneBlendParams& params);
#elif defined(__aarch64__) || defined(__wasm_simd128__)
// The blend and dither rows of the kernel, through ToneBlendRowThrough; the
// blend rows take the same modes as the AVX2 row, and hand the others to
// BlendRow_C.
void BlendRow_SIMD(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
                   const BlendRowParams& params);
void DitherRow_SIMD(std::uint8_t* mapped, const std::uint16_t* values, std::int32_t width,
                    std::int32_t x, std::int32_t y);
#endif

// The row of a kernel that ResolveKernel gave, for a mode.
ToneBlendRowFunction ToneBlendRowFor(Kernel kernel, ToneBlend mode);

}  // namespace monocolor
