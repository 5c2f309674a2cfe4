// The Advanced SIMD row kernel for 64-bit ARM, sixteen pixels at a time: the
// structure loads and stores take the channels apart into planes and put them
// back, so the arithmetic is one channel a lane.
#include "two_tone_simd.h"

#if defined(__aarch64__)
#include <arm_neon.h>

namespace monocolor {
namespace {

// A in units of 2^-24: Y is then the top byte of each lane.
constexpr int kFixedBits = 24;
constexpr int kPixels = 16;

struct Constants {
  std::uint32_t weight[3];
  uint32x4_t upper, lower;
  // The blend, one channel a 16-bit lane: (base + 1 + Y * slope) / 255 with
  // the 1 folded in for the division below.
  uint16x8_t base[3], slope[3];
};

Constants MakeConstants(const SimdConstants& c) {
  auto low = [](std::int32_t pair) { return static_cast<std::uint16_t>(pair & 0xFFFF); };
  auto high = [](std::int32_t pair) { return static_cast<std::uint16_t>(pair >> 16); };
  const std::uint16_t base[3] = {low(c.base02), low(c.base1), high(c.base02)};
  const std::uint16_t slope[3] = {low(c.slope02), low(c.slope1), high(c.slope02)};
  Constants k;
  k.weight[0] = static_cast<std::uint32_t>(c.weight0);
  k.weight[1] = static_cast<std::uint32_t>(c.weight1);
  k.weight[2] = static_cast<std::uint32_t>(c.weight2);
  k.upper = vdupq_n_u32(static_cast<std::uint32_t>(c.upper));
  k.lower = vdupq_n_u32(static_cast<std::uint32_t>(c.lower));
  for (int i = 0; i < 3; ++i) {
    k.base[i] = vdupq_n_u16(static_cast<std::uint16_t>(base[i] + 1));
    k.slope[i] = vdupq_n_u16(slope[i]);
  }
  return k;
}

// A of four pixels from their channels in 32-bit lanes.
inline uint32x4_t Estimate(uint16x4_t c0, uint16x4_t c1, uint16x4_t c2, const Constants& k) {
  uint32x4_t a = vmulq_n_u32(vmovl_u16(c0), k.weight[0]);
  a = vmlaq_n_u32(a, vmovl_u16(c1), k.weight[1]);
  return vmlaq_n_u32(a, vmovl_u16(c2), k.weight[2]);
}

// Bits of the interval [a - lower, a + upper], its lower end held at 0, that
// differ at or above the units: none where a truncates like the rounded sum.
inline uint32x4_t Spread(uint32x4_t a, const Constants& k) {
  const uint32x4_t from = vsubq_u32(vmaxq_u32(a, k.lower), k.lower);
  return vshrq_n_u32(veorq_u32(from, vaddq_u32(a, k.upper)), kFixedBits);
}

// One channel of sixteen pixels: floor(x / 255) for x = (base + Y * slope)
// up to 255 * 255 is (x + 1 + ((x + 1) >> 8)) >> 8.
inline uint8x16_t Blend(uint16x8_t yLow, uint16x8_t yHigh, uint16x8_t base, uint16x8_t slope) {
  const uint16x8_t low = vmlaq_u16(base, yLow, slope), high = vmlaq_u16(base, yHigh, slope);
  return vcombine_u8(vshrn_n_u16(vsraq_n_u16(low, low, 8), 8),
                     vshrn_n_u16(vsraq_n_u16(high, high, 8), 8));
}

// Recolours the sixteen pixels whose channels (by byte position) are in
// planes; false, with nothing done, when a luminance needs the exact row.
inline bool TwoTone16(uint8x16_t (&planes)[3], const Constants& k) {
  const uint16x8_t c0l = vmovl_u8(vget_low_u8(planes[0])), c0h = vmovl_high_u8(planes[0]);
  const uint16x8_t c1l = vmovl_u8(vget_low_u8(planes[1])), c1h = vmovl_high_u8(planes[1]);
  const uint16x8_t c2l = vmovl_u8(vget_low_u8(planes[2])), c2h = vmovl_high_u8(planes[2]);
  const uint32x4_t a0 = Estimate(vget_low_u16(c0l), vget_low_u16(c1l), vget_low_u16(c2l), k);
  const uint32x4_t a1 = Estimate(vget_high_u16(c0l), vget_high_u16(c1l), vget_high_u16(c2l), k);
  const uint32x4_t a2 = Estimate(vget_low_u16(c0h), vget_low_u16(c1h), vget_low_u16(c2h), k);
  const uint32x4_t a3 = Estimate(vget_high_u16(c0h), vget_high_u16(c1h), vget_high_u16(c2h), k);
  const uint32x4_t spread =
      vorrq_u32(vorrq_u32(Spread(a0, k), Spread(a1, k)), vorrq_u32(Spread(a2, k), Spread(a3, k)));
  if (vmaxvq_u32(spread) != 0) return false;

  // Y, the top byte of each A, in 16-bit lanes.
  const uint16x8_t yLow = vshrq_n_u16(vcombine_u16(vshrn_n_u32(a0, 16), vshrn_n_u32(a1, 16)), 8);
  const uint16x8_t yHigh = vshrq_n_u16(vcombine_u16(vshrn_n_u32(a2, 16), vshrn_n_u32(a3, 16)), 8);
  for (int i = 0; i < 3; ++i) planes[i] = Blend(yLow, yHigh, k.base[i], k.slope[i]);
  return true;
}

}  // namespace

void TwoToneRow_NEON(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params) {
  const Constants k = MakeConstants(MakeSimdConstants(params, kFixedBits));
  const int bpp = BytesPerPixel(params.layout);
  std::int32_t x = 0;
  if (bpp == 4) {
    for (; x + kPixels <= width; x += kPixels) {
      std::uint8_t* p = row + 4 * x;
      __builtin_prefetch(p + kPrefetchAhead);
      uint8x16x4_t pixels = vld4q_u8(p);
      uint8x16_t planes[3] = {pixels.val[0], pixels.val[1], pixels.val[2]};
      if (!TwoTone16(planes, k)) {
        TwoToneRow_C(p, kPixels, params);
        continue;
      }
      for (int i = 0; i < 3; ++i) pixels.val[i] = planes[i];
      vst4q_u8(p, pixels);  // alpha as it was
    }
  } else {
    for (; x + kPixels <= width; x += kPixels) {
      std::uint8_t* p = row + 3 * x;
      __builtin_prefetch(p + kPrefetchAhead);
      uint8x16x3_t pixels = vld3q_u8(p);
      uint8x16_t planes[3] = {pixels.val[0], pixels.val[1], pixels.val[2]};
      if (!TwoTone16(planes, k)) {
        TwoToneRow_C(p, kPixels, params);
        continue;
      }
      for (int i = 0; i < 3; ++i) pixels.val[i] = planes[i];
      vst3q_u8(p, pixels);
    }
  }
  TwoToneRow_C(row + bpp * x, width - x, params);
}

}  // namespace monocolor

#endif
