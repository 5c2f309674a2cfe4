// The blend and dither rows for 64-bit ARM, sixteen pixels at a time: the
// structure loads take the channels apart into planes, so the arithmetic is
// one channel a 16-bit lane, as the AVX2 row works it.
#include "tone_blend_maths.h"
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

// Color and luminosity: SetLum of the colours c to the Lum of the colours l,
// eight pixels in planes, in hundredths of a level as the scalar SetLum,
// where no channel falls outside 0 to 255 levels: there it is the moved
// channel / 100 rounded half up. Returns the lanes where a channel falls
// outside. The moved channels saturate at 16 bits, which keeps both tests.
constexpr std::uint32_t kDivide100 = 41944, kDivide100Shift = 22;
constexpr bool Divide100Exact() {
  for (std::uint32_t t = 0; t <= 25550; ++t)
    if ((t * kDivide100) >> kDivide100Shift != t / 100) return false;
  return true;
}
static_assert(Divide100Exact());

inline uint16x8_t Lum100(const uint8x8_t (&v)[3], int red) {
  const auto weight = [](std::int64_t w) { return vdup_n_u8(static_cast<std::uint8_t>(w)); };
  return vmlal_u8(
      vmlal_u8(vmull_u8(v[0], weight(red == 0 ? kLumRed : kLumBlue)), v[1], weight(kLumGreen)),
      v[2], weight(red == 0 ? kLumBlue : kLumRed));
}

inline uint8x8_t Hundredths(int16x8_t v) {
  const uint16x8_t t = vreinterpretq_u16_s16(vaddq_s16(v, vdupq_n_s16(50)));
  const uint16x4_t lo = vshrn_n_u32(vmull_u16(vget_low_u16(t), vdup_n_u16(kDivide100)), 16);
  const uint16x4_t hi = vshrn_n_u32(vmull_u16(vget_high_u16(t), vdup_n_u16(kDivide100)), 16);
  return vmovn_u16(vshrq_n_u16(vcombine_u16(lo, hi), kDivide100Shift - 16));
}

inline uint8x8_t SetLumUnclipped(const uint8x8_t (&c)[3], const uint8x8_t (&l)[3], int red,
                                 uint8x8_t (&out)[3]) {
  const int16x8_t d = vreinterpretq_s16_u16(vsubq_u16(Lum100(l, red), Lum100(c, red)));
  int16x8_t v[3];
  for (int i = 0; i < 3; ++i)
    v[i] = vqaddq_s16(vreinterpretq_s16_u16(vmull_u8(c[i], vdup_n_u8(100))), d);
  const int16x8_t n = vminq_s16(vminq_s16(v[0], v[1]), v[2]);
  const int16x8_t x = vmaxq_s16(vmaxq_s16(v[0], v[1]), v[2]);
  for (int i = 0; i < 3; ++i) out[i] = Hundredths(v[i]);
  return vmovn_u16(vorrq_u16(vcltq_s16(n, vdupq_n_s16(0)), vcgtq_s16(x, vdupq_n_s16(25500))));
}

// The planes' colour bytes of SetLum for color or luminosity; clipped gets
// the pixels the scalar row must do.
template <ToneBlend kMode, typename Planes>
inline void SetLumPlanes(const Planes& b, const uint8x16x4_t& s, int red, uint8x16_t (&out)[3],
                         uint8x16_t& clipped) {
  constexpr bool kColor = kMode == ToneBlend::Color;
  uint8x8_t halves[2][3], clip[2];
  for (int h = 0; h < 2; ++h) {
    uint8x8_t bh[3], sh[3];
    for (int i = 0; i < 3; ++i) {
      bh[i] = h == 0 ? vget_low_u8(b.val[i]) : vget_high_u8(b.val[i]);
      sh[i] = h == 0 ? vget_low_u8(s.val[i]) : vget_high_u8(s.val[i]);
    }
    clip[h] = SetLumUnclipped(kColor ? sh : bh, kColor ? bh : sh, red, halves[h]);
  }
  for (int i = 0; i < 3; ++i) out[i] = vcombine_u8(halves[0][i], halves[1][i]);
  clipped = vcombine_u8(clip[0], clip[1]);
}

template <ToneBlend kMode>
void Blend(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
           const BlendRowParams& params) {
  const std::uint8_t strength = params.strength;
  constexpr bool kSetLum = kMode == ToneBlend::Color || kMode == ToneBlend::Luminosity;
  const int red = RedOffset(params.layout);
  // The 16 pixels from x as they were, and which of them clip, kept before
  // the stores for the scalar row to do again.
  std::uint8_t before[16 * 4], again[16];
  auto Keep = [&](int bpp, std::int32_t x, uint8x16_t clipped) {
    std::memcpy(before, row + bpp * x, static_cast<std::size_t>(16 * bpp));
    vst1q_u8(again, clipped);
  };
  auto Redo = [&](int bpp, std::int32_t x) {
    for (int i = 0; i < 16; ++i)
      if (again[i]) {
        std::uint8_t* p = row + bpp * (x + i);
        std::memcpy(p, before + bpp * i, static_cast<std::size_t>(bpp));
        BlendRow_C(p, mapped + 4 * (x + i), 1, params);
      }
  };
  (void)Keep, (void)Redo, (void)red;
  std::int32_t x = 0;
  if (BytesPerPixel(params.layout) == 3) {
    for (; x + 16 <= width; x += 16) {
      uint8x16x3_t b = vld3q_u8(row + 3 * x);
      const uint8x16x4_t s = vld4q_u8(mapped + 4 * x);
      if constexpr (kSetLum) {
        uint8x16_t blended[3], clipped;
        SetLumPlanes<kMode>(b, s, red, blended, clipped);
        const bool some = vmaxvq_u8(clipped) != 0;
        if (some) Keep(3, x, clipped);
        for (int c = 0; c < 3; ++c) b.val[c] = Blend16<kMode>(b.val[c], blended[c], strength);
        vst3q_u8(row + 3 * x, b);
        if (some) Redo(3, x);
      } else {
        for (int c = 0; c < 3; ++c) b.val[c] = Blend16<kMode>(b.val[c], s.val[c], strength);
        vst3q_u8(row + 3 * x, b);
      }
    }
  } else {
    for (; x + 16 <= width; x += 16) {
      uint8x16x4_t b = vld4q_u8(row + 4 * x);
      const uint8x16x4_t s = vld4q_u8(mapped + 4 * x);
      bool some = false;
      if constexpr (kSetLum) {
        uint8x16_t blended[3], clipped;
        SetLumPlanes<kMode>(b, s, red, blended, clipped);
        some = vmaxvq_u8(clipped) != 0;
        if (some) Keep(4, x, clipped);
        for (int c = 0; c < 3; ++c) b.val[c] = Blend16<kMode>(b.val[c], blended[c], strength);
      } else {
        for (int c = 0; c < 3; ++c) b.val[c] = Blend16<kMode>(b.val[c], s.val[c], strength);
      }
      if (params.alpha) b.val[3] = AlphaTimes16(b.val[3], s.val[3]);
      vst4q_u8(row + 4 * x, b);
      if (some) Redo(4, x);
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
    case ToneBlend::Color:
      return Blend<ToneBlend::Color>(row, mapped, width, params);
    case ToneBlend::Luminosity:
      return Blend<ToneBlend::Luminosity>(row, mapped, width, params);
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
