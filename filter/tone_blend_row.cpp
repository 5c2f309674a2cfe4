/*
 * Lays mapped pixels over image rows in scalar code, whose bytes the SIMD rows must reproduce.
 * BlendRow_C turns pixel size and mode into template arguments, so Blend's loop has no mode switch
 * to run for each pixel. ToneBlendRow_C chains the luminance row, the lookup or dither, and
 * BlendRow_C in chunks, while ToneBlendRowFor picks the whole-row function for a kernel.
 * Soft-light also has a table path, where MakeSoftLightPairs must fill the table before
 * SoftLightRow_Pairs reads it.
 */
#include "tone_blend_row.h"

#include <monocolor/tone_blend.h>

#include <algorithm>
#include <cstring>

#include "tone_blend_maths.h"
#include "two_tone_simd.h"

namespace monocolor {
namespace {

template <int kBpp, ToneBlend kMode>
void Blend(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
           const BlendRowParams& p) {
  // Red sits at byte 0 or 2, with green between, so blue takes the other end.
  const int red = RedOffset(p.layout), blue = 2 - red;
  const std::uint32_t strength = p.strength;
  for (std::int32_t x = 0; x < width; ++x, row += kBpp, mapped += 4) {
    if constexpr (IsSeparable(kMode)) {
      // The channels are treated alike and both buffers share the layout's order, so red and blue
      // need no telling apart.
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t b = row[c], s = mapped[c];
        row[c] = static_cast<std::uint8_t>(
            kMode == ToneBlend::Normal ? StrengthChannel(b, s, strength)
                                       : OpacityChannel(b, SeparableOf<kMode>(b, s), strength));
      }
    } else {
      // Lum weighs red and blue differently, so here the layout matters. All three channels are
      // read before one is stored, as each result depends on all of them.
      const Rgb out = BlendedPixel(kMode, {row[red], row[1], row[blue]},
                                   {mapped[red], mapped[1], mapped[blue]}, p.strength);
      row[red] = out.r;
      row[1] = out.g;
      row[blue] = out.b;
    }
    // Without the size test, row[3] of a three-byte pixel would be the next pixel's first byte, or
    // lie past the row's end.
    if (kBpp == 4 && p.alpha) row[3] = static_cast<std::uint8_t>(AlphaTimes(row[3], mapped[3]));
  }
}

template <int kBpp>
void BlendIn(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
             const BlendRowParams& p) {
  switch (p.blend) {
    case ToneBlend::Normal:
      return Blend<kBpp, ToneBlend::Normal>(row, mapped, width, p);
    case ToneBlend::Multiply:
      return Blend<kBpp, ToneBlend::Multiply>(row, mapped, width, p);
    case ToneBlend::Screen:
      return Blend<kBpp, ToneBlend::Screen>(row, mapped, width, p);
    case ToneBlend::Overlay:
      return Blend<kBpp, ToneBlend::Overlay>(row, mapped, width, p);
    case ToneBlend::SoftLight:
      return Blend<kBpp, ToneBlend::SoftLight>(row, mapped, width, p);
    case ToneBlend::HardLight:
      return Blend<kBpp, ToneBlend::HardLight>(row, mapped, width, p);
    case ToneBlend::Color:
      return Blend<kBpp, ToneBlend::Color>(row, mapped, width, p);
    case ToneBlend::Luminosity:
      return Blend<kBpp, ToneBlend::Luminosity>(row, mapped, width, p);
  }
}

}  // namespace

void BlendRow_C(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
                const BlendRowParams& params) {
  if (BytesPerPixel(params.layout) == 3)
    BlendIn<3>(row, mapped, width, params);
  else
    BlendIn<4>(row, mapped, width, params);
}

// The strength is baked into the bytes, so another strength needs another table. Source 200 over
// backdrop 10 is at 200 * 256 + 10 = 51210.
void MakeSoftLightPairs(std::uint8_t strength, std::span<std::uint8_t, 65536> pairs) {
  for (std::uint32_t s = 0; s < 256; ++s)
    for (std::uint32_t b = 0; b < 256; ++b)
      pairs[s << 8 | b] = static_cast<std::uint8_t>(
          OpacityChannel(b, SeparableOf<ToneBlend::SoftLight>(b, s), strength));
}

// Does not read params.strength: the pairs must have been made at that strength, or the bytes
// differ from BlendRow_C's.
void SoftLightRow_Pairs(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
                        const BlendRowParams& params) {
  const int bpp = BytesPerPixel(params.layout);
  const bool alpha = bpp == 4 && params.alpha;
  const std::uint8_t* pairs = params.pairs;
  for (std::int32_t x = 0; x < width; ++x, row += bpp, mapped += 4) {
    row[0] = pairs[mapped[0] << 8 | row[0]];
    row[1] = pairs[mapped[1] << 8 | row[1]];
    row[2] = pairs[mapped[2] << 8 | row[2]];
    if (alpha) row[3] = static_cast<std::uint8_t>(AlphaTimes(row[3], mapped[3]));
  }
}

void DitherRow_C(std::uint8_t* mapped, const std::uint16_t* values, std::int32_t width,
                 std::int32_t x, std::int32_t y) {
  for (std::int32_t i = 0; i < width; ++i) {
    // One threshold serves all four channels of a pixel. A value of 25728, or 100.5 levels, gives
    // 101 where t is at least 128 and 100 elsewhere, half of a 16 x 16 box each. Values up to
    // 65280 stay within a byte, as 65280 + 255 = 65535.
    const std::uint32_t t =
        DitherThreshold(static_cast<std::uint32_t>(x + i), static_cast<std::uint32_t>(y));
    for (int c = 0; c < 4; ++c)
      mapped[4 * i + c] = static_cast<std::uint8_t>((values[4 * i + c] + t) >> 8);
  }
}

void ToneBlendRow_C(std::uint8_t* row, std::int32_t width, std::int32_t x, std::int32_t y,
                    const ToneBlendParams& params) {
  ToneBlendRowThrough<BlendRow_C, DitherRow_C>(row, width, x, y, params);
}

// The mode does not affect the choice, as each row function switches on it itself. Kernels without
// a blend row here, such as SSE2 and SSSE3, get the scalar one.
ToneBlendRowFunction ToneBlendRowFor(Kernel kernel, ToneBlend mode) {
#if defined(MONOCOLOR_HAVE_SIMD_ROWS) && (defined(__x86_64__) || defined(__i386__))
#if defined(__x86_64__)
  if (kernel == Kernel::AVX512) return ToneBlendRow_AVX512;
#endif
  if (kernel == Kernel::AVX2) return ToneBlendRow_AVX2;
#elif defined(MONOCOLOR_HAVE_SIMD_ROWS) && (defined(__aarch64__) || defined(__wasm_simd128__))
  if (kernel == Kernel::NEON || kernel == Kernel::WASM)
    return ToneBlendRowThrough<BlendRow_SIMD, DitherRow_SIMD>;
#endif
  (void)kernel, (void)mode;
  return ToneBlendRow_C;
}

}  // namespace monocolor
