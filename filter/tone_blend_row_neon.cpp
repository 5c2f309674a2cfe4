// The blend and dither rows for 64-bit ARM, sixteen pixels at a time: the
// structure loads take the channels apart into planes, so the arithmetic is
// one channel a 16-bit lane, as the AVX2 row works it.
#include "tone_blend_row.h"

#if defined(__aarch64__)
#include <arm_neon.h>

namespace monocolor {
namespace {

// x / 255 rounded to nearest, x up to 255 * 255: (x + 128 + ((x + 128) >>
// 8)) >> 8, narrowed.
inline uint8x8_t Divide255Rounded(uint16x8_t x) { return vraddhn_u16(x, vrshrq_n_u16(x, 8)); }

inline uint8x8_t Screen(uint8x8_t b, uint8x8_t s) {
  return vsub_u8(vadd_u8(b, s), Divide255Rounded(vmull_u8(b, s)));
}

// Multiply by 2 s up to 127, screen by 2 s - 255 above: 255 - round(2 (255
// - b) (255 - s) / 255).
inline uint8x8_t HardLight(uint8x8_t b, uint8x8_t s) {
  const uint8x8_t flip = vcgt_u8(s, vdup_n_u8(127));
  const uint16x8_t product = vmull_u8(veor_u8(b, flip), veor_u8(s, flip));
  return veor_u8(Divide255Rounded(vshlq_n_u16(product, 1)), flip);
}

template <ToneBlend kMode>
inline uint8x8_t Blend8(uint8x8_t b, uint8x8_t s, std::uint8_t strength) {
  uint8x8_t blended;
  if constexpr (kMode == ToneBlend::Multiply)
    blended = Divide255Rounded(vmull_u8(b, s));
  else if constexpr (kMode == ToneBlend::Screen)
    blended = Screen(b, s);
  else if constexpr (kMode == ToneBlend::HardLight)
    blended = HardLight(b, s);
  else if constexpr (kMode == ToneBlend::Overlay)
    blended = HardLight(s, b);
  else
    blended = s;
  if (strength == 255) return blended;
  const uint16x8_t x = vmlal_u8(vmull_u8(b, vdup_n_u8(static_cast<std::uint8_t>(255 - strength))),
                                blended, vdup_n_u8(strength));
  if constexpr (kMode == ToneBlend::Normal) {
    // The map's truncating mix: x / 255 as (x + 1 + (x >> 8)) >> 8.
    return vshrn_n_u16(vaddq_u16(vaddq_u16(x, vdupq_n_u16(1)), vshrq_n_u16(x, 8)), 8);
  } else {
    return Divide255Rounded(x);
  }
}

template <ToneBlend kMode>
inline uint8x16_t Blend16(uint8x16_t b, uint8x16_t s, std::uint8_t strength) {
  return vcombine_u8(Blend8<kMode>(vget_low_u8(b), vget_low_u8(s), strength),
                     Blend8<kMode>(vget_high_u8(b), vget_high_u8(s), strength));
}

inline uint8x16_t AlphaTimes16(uint8x16_t a, uint8x16_t m) {
  return vcombine_u8(Divide255Rounded(vmull_u8(vget_low_u8(a), vget_low_u8(m))),
                     Divide255Rounded(vmull_u8(vget_high_u8(a), vget_high_u8(m))));
}

template <ToneBlend kMode>
void Blend(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
           const BlendRowParams& params) {
  const std::uint8_t strength = params.strength;
  std::int32_t x = 0;
  if (BytesPerPixel(params.layout) == 3) {
    for (; x + 16 <= width; x += 16) {
      uint8x16x3_t b = vld3q_u8(row + 3 * x);
      const uint8x16x4_t s = vld4q_u8(mapped + 4 * x);
      for (int c = 0; c < 3; ++c) b.val[c] = Blend16<kMode>(b.val[c], s.val[c], strength);
      vst3q_u8(row + 3 * x, b);
    }
  } else {
    for (; x + 16 <= width; x += 16) {
      uint8x16x4_t b = vld4q_u8(row + 4 * x);
      const uint8x16x4_t s = vld4q_u8(mapped + 4 * x);
      for (int c = 0; c < 3; ++c) b.val[c] = Blend16<kMode>(b.val[c], s.val[c], strength);
      if (params.alpha) b.val[3] = AlphaTimes16(b.val[3], s.val[3]);
      vst4q_u8(row + 4 * x, b);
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
    const uint16x8_t v0 = vaddq_u16(vld1q_u16(values + 4 * i), vld1q_u16(t));
    const uint16x8_t v1 = vaddq_u16(vld1q_u16(values + 4 * i + 8), vld1q_u16(t + 8));
    vst1q_u8(mapped + 4 * i, vcombine_u8(vshrn_n_u16(v0, 8), vshrn_n_u16(v1, 8)));
  }
  if (i < width) DitherRow_C(mapped + 4 * i, values + 4 * i, width - i, x + i, y);
}

}  // namespace monocolor

#endif
