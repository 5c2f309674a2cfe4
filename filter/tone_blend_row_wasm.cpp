// The blend and dither rows for 128-bit WebAssembly, four pixels a step: a
// pixel a 32-bit lane (three-byte pixels spread to four), each byte widened
// to a 16-bit lane for the arithmetic the AVX2 row does.
#include "tone_blend_maths.h"
#include "tone_blend_row.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

namespace monocolor {
namespace {

// x / 255 rounded to nearest, x up to 255 * 255.
inline v128_t Divide255Rounded(v128_t x) {
  // With x at most 65025, t is at most 65153 and t plus its high byte at most 65407, so neither
  // sum wraps an unsigned 16-bit lane. x = 127 gives t = 255 and a result of 0; x = 128 gives t =
  // 256, then 257 >> 8 = 1.
  const v128_t t = wasm_i16x8_add(x, wasm_i16x8_splat(128));
  return wasm_u16x8_shr(wasm_i16x8_add(t, wasm_u16x8_shr(t, 8)), 8);
}

inline v128_t Screen(v128_t b, v128_t s) {
  // b + s can reach 510, which the 16-bit lane holds, and the subtraction brings it back into a
  // byte: 100 and 200 give 300 - 78 = 222.
  return wasm_i16x8_sub(wasm_i16x8_add(b, s), Divide255Rounded(wasm_i16x8_mul(b, s)));
}

// Multiply by 2 s up to 127, screen by 2 s - 255 above: 255 - round(2 (255
// - b) (255 - s) / 255).
inline v128_t HardLight(v128_t b, v128_t s) {
  // On a byte value an exclusive or with 255 is 255 - v, so flip chooses the branch lane by lane
  // without a second product.
  const v128_t flip = wasm_v128_and(wasm_i16x8_gt(s, wasm_i16x8_splat(127)), wasm_i16x8_splat(255));
  // After the flip the factor made from s is at most 127, so the product is at most 32385 and its
  // double 64770, within what Divide255Rounded takes. b = 100, s = 200 gives 155 * 55 = 8525,
  // doubled 17050, rounded 67, flipped back 188.
  const v128_t product = wasm_i16x8_mul(wasm_v128_xor(b, flip), wasm_v128_xor(s, flip));
  return wasm_v128_xor(Divide255Rounded(wasm_i16x8_shl(product, 1)), flip);
}

// Eight bytes widened: the mode, the strength, and the alpha lanes (every
// fourth) the backdrop's or times the source's.
template <ToneBlend kMode>
inline v128_t Blend16(v128_t b, v128_t s, const BlendRowParams& p, bool alpha) {
  v128_t blended;
  // Overlay is hard light with the arguments swapped, so the backdrop picks the branch. Color and
  // luminosity end in the last case like normal, because Pixels4 has already put their blended
  // colour into s.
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
    // The two weights add up to 255, so x stays at or below 65025 and fits the lane as an unsigned
    // number.
    const v128_t x = wasm_i16x8_add(wasm_i16x8_mul(b, wasm_i16x8_splat(255 - p.strength)),
                                    wasm_i16x8_mul(blended, wasm_i16x8_splat(p.strength)));
    // Normal truncates x / 255 while the other modes round it. x = 200 shows the difference: the
    // first form gives 201 >> 8 = 0, the second 329 >> 8 = 1.
    out = kMode == ToneBlend::Normal
              ? wasm_u16x8_shr(
                    wasm_i16x8_add(wasm_i16x8_add(x, wasm_i16x8_splat(1)), wasm_u16x8_shr(x, 8)), 8)
              : Divide255Rounded(x);
  }
  // Lanes 3 and 7 hold the alpha of the two pixels. The mode and the strength were worked on them
  // as well; the select below discards that, so the strength has no effect on alpha.
  const v128_t lanes = wasm_i16x8_make(0, 0, 0, -1, 0, 0, 0, -1);
  const v128_t a = alpha ? Divide255Rounded(wasm_i16x8_mul(b, s)) : b;
  return wasm_v128_bitselect(a, out, lanes);
}

template <ToneBlend kMode>
inline v128_t Blend4(v128_t b, v128_t s, const BlendRowParams& p, bool alpha) {
  // Every lane is 0 to 255 by now, so the saturating narrow changes no value, and low half before
  // high half keeps the pixels in order.
  return wasm_u8x16_narrow_i16x8(
      Blend16<kMode>(wasm_u16x8_extend_low_u8x16(b), wasm_u16x8_extend_low_u8x16(s), p, alpha),
      Blend16<kMode>(wasm_u16x8_extend_high_u8x16(b), wasm_u16x8_extend_high_u8x16(s), p, alpha));
}

// Color and luminosity: SetLum of the colours c to the Lum of the colours l,
// in hundredths of a level as the scalar SetLum, where no channel falls
// outside 0 to 255 levels: there it is the moved channel / 100 rounded half
// up. Three bytes a lane, red in byte red; clipped gets the lanes where a
// channel falls outside.
constexpr std::uint32_t kDivide100 = 41944, kDivide100Shift = 22;
// Tried at compile time for each t up to 25550, which is the largest unclipped channel, 25500,
// plus the 50 that rounds it. The product stays below 2^31, so the 32-bit lanes can do the same
// sum.
constexpr bool Divide100Exact() {
  for (std::uint32_t t = 0; t <= 25550; ++t)
    if ((t * kDivide100) >> kDivide100Shift != t / 100) return false;
  return true;
}
static_assert(Divide100Exact());

inline v128_t Channel(v128_t v, int shift) {
  return wasm_v128_and(wasm_u32x4_shr(v, shift), wasm_i32x4_splat(0xFF));
}

// red is red's byte position, 0 or 2. The outer weights swap with it, green is byte 1 in either
// order, and byte 3 does not count.
inline v128_t Lum100(v128_t v, int red) {
  const auto weight = [](std::int64_t w) { return wasm_i32x4_splat(static_cast<std::int32_t>(w)); };
  return wasm_i32x4_add(
      wasm_i32x4_add(wasm_i32x4_mul(Channel(v, 0), weight(red == 0 ? kLumRed : kLumBlue)),
                     wasm_i32x4_mul(Channel(v, 8), weight(kLumGreen))),
      wasm_i32x4_mul(Channel(v, 16), weight(red == 0 ? kLumBlue : kLumRed)));
}

inline v128_t SetLumUnclipped(v128_t c, v128_t l, int red, v128_t& clipped) {
  // One signed difference is added to all three channels, which moves the luminosity and keeps the
  // distances between channels. With d = 250 a channel of 10 becomes 1250, and 1300 / 100 gives 13
  // below.
  const v128_t d = wasm_i32x4_sub(Lum100(l, red), Lum100(c, red));
  v128_t v[3];
  for (int i = 0; i < 3; ++i)
    v[i] = wasm_i32x4_add(wasm_i32x4_mul(Channel(c, 8 * i), wasm_i32x4_splat(100)), d);
  const v128_t n = wasm_i32x4_min(wasm_i32x4_min(v[0], v[1]), v[2]);
  const v128_t x = wasm_i32x4_max(wasm_i32x4_max(v[0], v[1]), v[2]);
  clipped = wasm_v128_or(wasm_i32x4_lt(n, wasm_i32x4_splat(0)),
                         wasm_i32x4_gt(x, wasm_i32x4_splat(25500)));
  v128_t out = wasm_i32x4_splat(0);
  for (int i = 0; i < 3; ++i) {
    const v128_t t = wasm_i32x4_add(v[i], wasm_i32x4_splat(50));
    const v128_t r =
        wasm_u32x4_shr(wasm_i32x4_mul(t, wasm_i32x4_splat(kDivide100)), kDivide100Shift);
    // In a clipped lane r can be wider than a byte; the mask keeps it from spilling into the
    // neighbouring channels. The caller has to replace such lanes. Byte 3 is left 0.
    out = wasm_v128_or(out, wasm_i32x4_shl(wasm_v128_and(r, wasm_i32x4_splat(0xFF)), 8 * i));
  }
  return out;
}

// Four pixels b under four mapped s; color and luminosity pixels that clip
// through the scalar row.
template <ToneBlend kMode>
inline v128_t Pixels4(v128_t b, v128_t s, const BlendRowParams& p, bool alpha) {
  if constexpr (kMode == ToneBlend::Color || kMode == ToneBlend::Luminosity) {
    constexpr bool kColor = kMode == ToneBlend::Color;
    v128_t clipped;
    // Color takes the source's colours at the backdrop's luminosity, luminosity the reverse. The
    // source's alpha is put back because SetLumUnclipped leaves byte 3 empty and Blend16 may
    // multiply by it.
    const v128_t blended =
        wasm_v128_or(SetLumUnclipped(kColor ? s : b, kColor ? b : s, RedOffset(p.layout), clipped),
                     wasm_v128_and(s, wasm_i32x4_splat(static_cast<std::int32_t>(0xFF000000))));
    v128_t out = Blend4<kMode>(b, blended, p, alpha);
    if (wasm_v128_any_true(clipped)) {
      alignas(16) std::uint32_t pixels[4], sources[4], outs[4];
      wasm_v128_store(pixels, b);
      wasm_v128_store(sources, s);
      wasm_v128_store(outs, out);
      // Each lane of clipped is all ones or all zeros, so the bitmask has bit i set exactly for a
      // clipped pixel i.
      const std::uint32_t lanes = wasm_i32x4_bitmask(clipped);
      for (int i = 0; i < 4; ++i)
        if (lanes >> i & 1) {
          // pixels still holds the untouched backdrop, and the scalar row applies mode, strength
          // and alpha from p itself. It must therefore not be given out, which has been blended
          // once.
          BlendRow_C(reinterpret_cast<std::uint8_t*>(pixels + i),
                     reinterpret_cast<const std::uint8_t*>(sources + i), 1, p);
          outs[i] = pixels[i];
        }
      out = wasm_v128_load(outs);
    }
    return out;
  }
  return Blend4<kMode>(b, s, p, alpha);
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
      // Eight bytes and then four make exactly the 12 of four pixels, so the load never passes the
      // end of the row. Index 16 in the shuffle picks a zero for byte 3.
      packed = wasm_v128_load32_lane(p + 8, packed, 2);
      const v128_t b =
          wasm_i8x16_shuffle(packed, zero, 0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11, 16);
      const v128_t out = Pixels4<kMode>(b, wasm_v128_load(mapped + 4 * x), params, false);
      const v128_t back =
          wasm_i8x16_shuffle(out, zero, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 16, 16, 16);
      // Stored as 8 and 4 bytes for the same reason: a full 16-byte store would overwrite the next
      // pixels before they are read.
      wasm_v128_store64_lane(p, back, 0);
      wasm_v128_store32_lane(p + 8, back, 2);
    }
  } else {
    for (; x + 4 <= width; x += 4) {
      std::uint8_t* p = row + 4 * x;
      wasm_v128_store(p, Pixels4<kMode>(wasm_v128_load(p), wasm_v128_load(mapped + 4 * x), params,
                                        params.alpha));
    }
  }
  // One to three pixels are left over. A width of 10 takes two steps and leaves x = 8, so the
  // scalar row starts at byte 24 or 32 of the row.
  if (x < width)
    BlendRow_C(row + std::ptrdiff_t{BytesPerPixel(params.layout)} * x, mapped + 4 * x, width - x,
               params);
}

}  // namespace

void BlendRow_SIMD(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
                   const BlendRowParams& params) {
  // The mode is chosen once a row, and the loops have it as a template argument. Soft-light has no
  // vector form here, and a value outside the list goes to the scalar row.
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
    // The index wraps at 16, so the pattern must repeat every 16 columns. Four pixels from column
    // 13 read entries 13 to 16, which is why the table runs on past 15.
    const std::uint16_t* t = thresholds + 4 * ((x + i) & 15);
    // Values are in 256ths of a level, so the shift drops the fraction after the threshold is
    // added. The largest colour, 255 * 256 = 65280, leaves room for a threshold of up to 255
    // before the sum would wrap.
    const v128_t v0 =
        wasm_u16x8_shr(wasm_i16x8_add(wasm_v128_load(values + 4 * i), wasm_v128_load(t)), 8);
    const v128_t v1 = wasm_u16x8_shr(
        wasm_i16x8_add(wasm_v128_load(values + 4 * i + 8), wasm_v128_load(t + 8)), 8);
    wasm_v128_store(mapped + 4 * i, wasm_u8x16_narrow_i16x8(v0, v1));
  }
  // The column passed on is x + i, so the leftover pixels continue the pattern where the loop
  // stopped.
  if (i < width) DitherRow_C(mapped + 4 * i, values + 4 * i, width - i, x + i, y);
}

}  // namespace monocolor

#endif
