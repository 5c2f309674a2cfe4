// The blend and dither rows for 128-bit WebAssembly, four pixels a step: a
// pixel a 32-bit lane (three-byte pixels spread to four), each byte widened
// to a 16-bit lane for the arithmetic the AVX2 row does.
#include "tone_blend_row.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

namespace monocolor {
namespace {

// x / 255 rounded to nearest, x up to 255 * 255.
inline v128_t Divide255Rounded(v128_t x) {
  const v128_t t = wasm_i16x8_add(x, wasm_i16x8_splat(128));
  return wasm_u16x8_shr(wasm_i16x8_add(t, wasm_u16x8_shr(t, 8)), 8);
}

inline v128_t Screen(v128_t b, v128_t s) {
  return wasm_i16x8_sub(wasm_i16x8_add(b, s), Divide255Rounded(wasm_i16x8_mul(b, s)));
}

// Multiply by 2 s up to 127, screen by 2 s - 255 above: 255 - round(2 (255
// - b) (255 - s) / 255).
inline v128_t HardLight(v128_t b, v128_t s) {
  const v128_t flip = wasm_v128_and(wasm_i16x8_gt(s, wasm_i16x8_splat(127)), wasm_i16x8_splat(255));
  const v128_t product = wasm_i16x8_mul(wasm_v128_xor(b, flip), wasm_v128_xor(s, flip));
  return wasm_v128_xor(Divide255Rounded(wasm_i16x8_shl(product, 1)), flip);
}

// Eight bytes widened: the mode, the strength, and the alpha lanes (every
// fourth) the backdrop's or times the source's.
template <ToneBlend kMode>
inline v128_t Blend16(v128_t b, v128_t s, const BlendRowParams& p, bool alpha) {
  v128_t blended;
  if constexpr (kMode == ToneBlend::Multiply)
    blended = Divide255Rounded(wasm_i16x8_mul(b, s));
  else if constexpr (kMode == ToneBlend::Screen)
    blended = Screen(b, s);
  else if constexpr (kMode == ToneBlend::HardLight)
    blended = HardLight(b, s);
  else if constexpr (kMode == ToneBlend::Overlay)
    blended = HardLight(s, b);
  else
    blended = s;
  v128_t out = blended;
  if (p.strength != 255) {
    const v128_t x = wasm_i16x8_add(wasm_i16x8_mul(b, wasm_i16x8_splat(255 - p.strength)),
                                    wasm_i16x8_mul(blended, wasm_i16x8_splat(p.strength)));
    out = kMode == ToneBlend::Normal
              ? wasm_u16x8_shr(
                    wasm_i16x8_add(wasm_i16x8_add(x, wasm_i16x8_splat(1)), wasm_u16x8_shr(x, 8)), 8)
              : Divide255Rounded(x);
  }
  const v128_t lanes = wasm_i16x8_make(0, 0, 0, -1, 0, 0, 0, -1);
  const v128_t a = alpha ? Divide255Rounded(wasm_i16x8_mul(b, s)) : b;
  return wasm_v128_bitselect(a, out, lanes);
}

template <ToneBlend kMode>
inline v128_t Blend4(v128_t b, v128_t s, const BlendRowParams& p, bool alpha) {
  return wasm_u8x16_narrow_i16x8(
      Blend16<kMode>(wasm_u16x8_extend_low_u8x16(b), wasm_u16x8_extend_low_u8x16(s), p, alpha),
      Blend16<kMode>(wasm_u16x8_extend_high_u8x16(b), wasm_u16x8_extend_high_u8x16(s), p, alpha));
}

template <ToneBlend kMode>
void Blend(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
           const BlendRowParams& params) {
  std::int32_t x = 0;
  if (BytesPerPixel(params.layout) == 3) {
    const v128_t zero = wasm_i8x16_splat(0);
    for (; x + 4 <= width; x += 4) {
      std::uint8_t* p = row + 3 * x;
      v128_t packed = wasm_v128_load64_zero(p);
      packed = wasm_v128_load32_lane(p + 8, packed, 2);
      const v128_t b =
          wasm_i8x16_shuffle(packed, zero, 0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11, 16);
      const v128_t out = Blend4<kMode>(b, wasm_v128_load(mapped + 4 * x), params, false);
      const v128_t back =
          wasm_i8x16_shuffle(out, zero, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 16, 16, 16);
      wasm_v128_store64_lane(p, back, 0);
      wasm_v128_store32_lane(p + 8, back, 2);
    }
  } else {
    for (; x + 4 <= width; x += 4) {
      std::uint8_t* p = row + 4 * x;
      wasm_v128_store(p, Blend4<kMode>(wasm_v128_load(p), wasm_v128_load(mapped + 4 * x), params,
                                       params.alpha));
    }
  }
  if (x < width)
    BlendRow_C(row + std::ptrdiff_t{BytesPerPixel(params.layout)} * x, mapped + 4 * x, width - x,
               params);
}

}  // namespace

void BlendRow_SIMD(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
                   const BlendRowParams& params) {
  switch (params.blend) {
    case ToneBlend::Normal:
      return Blend<ToneBlend::Normal>(row, mapped, width, params);
    case ToneBlend::Multiply:
      return Blend<ToneBlend::Multiply>(row, mapped, width, params);
    case ToneBlend::Screen:
      return Blend<ToneBlend::Screen>(row, mapped, width, params);
    case ToneBlend::Overlay:
      return Blend<ToneBlend::Overlay>(row, mapped, width, params);
    case ToneBlend::HardLight:
      return Blend<ToneBlend::HardLight>(row, mapped, width, params);
    case ToneBlend::SoftLight:
      return SoftLightRow_Pairs(row, mapped, width, params);
    default:
      return BlendRow_C(row, mapped, width, params);
  }
}

void DitherRow_SIMD(std::uint8_t* mapped, const std::uint16_t* values, std::int32_t width,
                    std::int32_t x, std::int32_t y) {
  // Each pixel's threshold four times, for 32 columns from a multiple of 16.
  alignas(16) std::uint16_t thresholds[32 * 4];
  for (std::uint32_t i = 0; i < 32; ++i)
    for (int c = 0; c < 4; ++c)
      thresholds[4 * i + c] =
          static_cast<std::uint16_t>(DitherThreshold(i, static_cast<std::uint32_t>(y)));
  std::int32_t i = 0;
  for (; i + 4 <= width; i += 4) {
    const std::uint16_t* t = thresholds + 4 * ((x + i) & 15);
    const v128_t v0 =
        wasm_u16x8_shr(wasm_i16x8_add(wasm_v128_load(values + 4 * i), wasm_v128_load(t)), 8);
    const v128_t v1 = wasm_u16x8_shr(
        wasm_i16x8_add(wasm_v128_load(values + 4 * i + 8), wasm_v128_load(t + 8)), 8);
    wasm_v128_store(mapped + 4 * i, wasm_u8x16_narrow_i16x8(v0, v1));
  }
  if (i < width) DitherRow_C(mapped + 4 * i, values + 4 * i, width - i, x + i, y);
}

}  // namespace monocolor

#endif
