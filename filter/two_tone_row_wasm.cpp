// The 128-bit WebAssembly row kernel, a 32-bit lane a pixel: sixteen pixels
// a step in four-byte layouts, four in three-byte ones. WebAssembly has full
// 32-bit lane multiplies, so A is three of them, as on 64-bit ARM; the blend
// is the 16-bit one of the SSE2 row.
#include "two_tone_simd.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

namespace monocolor {
namespace {

// A in units of 2^-24: Y is the top byte of each lane, and A stays below 2^32.
constexpr int kFixedBits = 24;

struct Constants {
  v128_t weight0, weight1, weight2, upper, lower;
  // The blend of the SSE2 row, with the 1 of the division folded into base.
  v128_t base02, slope02, base1, slope1;
};

Constants Broadcast(const SimdConstants& c) {
  // Each 16-bit half of the base pairs gets its 1; neither half carries, as
  // both are at most 255 * 255.
  const std::int32_t ones = 0x00010001;
  return {wasm_i32x4_splat(c.weight0), wasm_i32x4_splat(c.weight1),
          wasm_i32x4_splat(c.weight2), wasm_i32x4_splat(c.upper),
          wasm_i32x4_splat(c.lower),   wasm_i32x4_splat(c.base02 + ones),
          wasm_i32x4_splat(c.slope02), wasm_i32x4_splat(c.base1 + ones),
          wasm_i32x4_splat(c.slope1)};
}

// One channel per 16-bit lane: floor(x / 255) for x = base + Y * slope up to
// 255 * 255 is (x + 1 + ((x + 1) >> 8)) >> 8, and x + 1 is in base.
inline v128_t Blend(v128_t y2, v128_t base, v128_t slope) {
  const v128_t sum = wasm_i16x8_add(base, wasm_i16x8_mul(y2, slope));
  return wasm_u16x8_shr(wasm_i16x8_add(sum, wasm_u16x8_shr(sum, 8)), 8);
}

// A of the four pixels in lanes (bytes 0 to 2 of each 32-bit lane).
inline v128_t Estimate(v128_t lanes, const Constants& k) {
  const v128_t byte = wasm_i32x4_splat(0xFF);
  const v128_t c0 = wasm_v128_and(lanes, byte);
  const v128_t c1 = wasm_v128_and(wasm_u32x4_shr(lanes, 8), byte);
  const v128_t c2 = wasm_v128_and(wasm_u32x4_shr(lanes, 16), byte);
  return wasm_i32x4_add(
      wasm_i32x4_add(wasm_i32x4_mul(c0, k.weight0), wasm_i32x4_mul(c1, k.weight1)),
      wasm_i32x4_mul(c2, k.weight2));
}

// Bits of [a - lower, a + upper], its lower end held at 0, that differ at or
// above the units: none where a truncates like the rounded sum.
inline v128_t Spread(v128_t a, const Constants& k) {
  const v128_t from = wasm_i32x4_sub(wasm_u32x4_max(a, k.lower), k.lower);
  return wasm_u32x4_shr(wasm_v128_xor(from, wasm_i32x4_add(a, k.upper)), kFixedBits);
}

// The new colours of the four pixels in lanes, whose A is a; byte 3 kept.
inline v128_t Recolour(v128_t lanes, v128_t a, const Constants& k) {
  const v128_t y = wasm_u32x4_shr(a, kFixedBits);
  const v128_t y2 = wasm_v128_or(y, wasm_i32x4_shl(y, 16));
  const v128_t out02 = Blend(y2, k.base02, k.slope02);
  const v128_t out1 = Blend(y2, k.base1, k.slope1);
  const v128_t kept = wasm_v128_and(lanes, wasm_i32x4_splat(static_cast<std::int32_t>(0xFF000000)));
  return wasm_v128_or(wasm_v128_or(out02, wasm_i32x4_shl(out1, 8)), kept);
}

// Recolours the four pixels in lanes. False, with nothing done, when a
// luminance needs the exact row.
inline bool TwoTone4(v128_t& lanes, const Constants& k) {
  const v128_t a = Estimate(lanes, k);
  if (wasm_v128_any_true(Spread(a, k))) return false;
  lanes = Recolour(lanes, a, k);
  return true;
}

}  // namespace

void TwoToneRow_WASM(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params) {
  const Constants k = Broadcast(MakeSimdConstants(params, kFixedBits));
  std::int32_t x = 0;
  if (BytesPerPixel(params.layout) == 4) {
    // Sixteen pixels a check: the exact row is rare, the test is not.
    for (; x + 16 <= width; x += 16) {
      std::uint8_t* p = row + 4 * x;
      v128_t lanes[4], a[4];
      for (int i = 0; i < 4; ++i) {
        lanes[i] = wasm_v128_load(p + 16 * i);
        a[i] = Estimate(lanes[i], k);
      }
      const v128_t spread = wasm_v128_or(wasm_v128_or(Spread(a[0], k), Spread(a[1], k)),
                                         wasm_v128_or(Spread(a[2], k), Spread(a[3], k)));
      if (wasm_v128_any_true(spread)) {
        TwoToneRow_C(p, 16, params);
        continue;
      }
      for (int i = 0; i < 4; ++i) wasm_v128_store(p + 16 * i, Recolour(lanes[i], a[i], k));
    }
    for (; x + 4 <= width; x += 4) {
      std::uint8_t* p = row + 4 * x;
      v128_t lanes = wasm_v128_load(p);
      if (TwoTone4(lanes, k))
        wasm_v128_store(p, lanes);
      else
        TwoToneRow_C(p, 4, params);
    }
  } else {
    // Four pixels are twelve bytes: loaded as eight and four, spread into
    // lanes and packed back, so no access leaves the four pixels.
    for (; x + 4 <= width; x += 4) {
      std::uint8_t* p = row + 3 * x;
      const v128_t packed = wasm_v128_load32_lane(p + 8, wasm_v128_load64_zero(p), 2);
      v128_t lanes =
          wasm_i8x16_shuffle(packed, packed, 0, 1, 2, 15, 3, 4, 5, 15, 6, 7, 8, 15, 9, 10, 11, 15);
      if (!TwoTone4(lanes, k)) {
        TwoToneRow_C(p, 4, params);
        continue;
      }
      const v128_t out =
          wasm_i8x16_shuffle(lanes, lanes, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
      wasm_v128_store64_lane(p, out, 0);
      wasm_v128_store32_lane(p + 8, out, 2);
    }
  }
  TwoToneRow_C(row + BytesPerPixel(params.layout) * x, width - x, params);
}

}  // namespace monocolor

#endif
