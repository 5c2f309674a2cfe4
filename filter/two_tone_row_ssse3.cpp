// The 128-bit row kernel for SSSE3, sixteen pixels at a time: byte shuffles
// take the channels apart and put the blended bytes back in pixel order, so
// every load and store is a whole 16 bytes. Built for SSSE3 by attribute, as
// 32-bit x86 does not have it by default.
#include "two_tone_simd.h"

#if defined(MONOCOLOR_HAVE_SIMD_ROWS)
#include <tmmintrin.h>
#include <xmmintrin.h>

#define MONOCOLOR_SSSE3 __attribute__((target("ssse3")))
#define MONOCOLOR_INLINE inline __attribute__((target("ssse3"), always_inline))

namespace monocolor {
namespace {

// A in units of 2^-22: each weight is high * 128 + low with high below 2^15,
// so that three 16-bit multiply-adds of channel pairs make A (below).
constexpr int kFixedBits = 22;
constexpr int kLowBits = 7;
constexpr int kPixels = 16;

std::int16_t Low16(std::int32_t pair) { return static_cast<std::int16_t>(pair & 0xFFFF); }
std::int16_t High16(std::int32_t pair) { return static_cast<std::int16_t>(pair >> 16); }

struct Constants {
  // Channels 0 and 1 of each pixel in the 16-bit halves of a 32-bit lane;
  // channel 2 in both halves.
  __m128i pick01, pick22;
  // By the pairs they multiply: low01 for (c0, c1), high01 for (c0, c1) *
  // 128, low2high2 for (c2, c2 * 128).
  __m128i low01, high01, low2High2, times1And128;
  __m128i upper, width, fraction;
  // Per 16-bit output lane, by the channel it holds.
  __m128i base[3], slope[3];
};

MONOCOLOR_INLINE __m128i Lanes16(const std::int16_t (&v)[3], int first) {
  return _mm_setr_epi16(v[first % 3], v[(first + 1) % 3], v[(first + 2) % 3], v[first % 3],
                        v[(first + 1) % 3], v[(first + 2) % 3], v[first % 3], v[(first + 1) % 3]);
}

// The 16-bit lane values by the byte position of a pixel they are for; the
// alpha byte of four-byte pixels gets 0.
MONOCOLOR_INLINE __m128i Lanes16Alpha(const std::int16_t (&v)[3]) {
  return _mm_setr_epi16(v[0], v[1], v[2], 0, v[0], v[1], v[2], 0);
}

// low and high in the 16-bit halves of each 32-bit lane.
MONOCOLOR_INLINE __m128i Pairs(std::int32_t low, std::int32_t high) {
  return _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(low) |
                                                  static_cast<std::uint32_t>(high) << 16));
}

template <int kBpp>
MONOCOLOR_INLINE Constants MakeConstants(const SimdConstants& c) {
  constexpr char b = kBpp;
  Constants k;
  k.pick01 = _mm_setr_epi8(0, -1, 1, -1, b, -1, b + 1, -1, 2 * b, -1, 2 * b + 1, -1, 3 * b, -1,
                           3 * b + 1, -1);
  k.pick22 = _mm_setr_epi8(2, -1, 2, -1, b + 2, -1, b + 2, -1, 2 * b + 2, -1, 2 * b + 2, -1,
                           3 * b + 2, -1, 3 * b + 2, -1);
  const std::int32_t lowMask = (1 << kLowBits) - 1;
  k.low01 = Pairs(c.weight0 & lowMask, c.weight1 & lowMask);
  k.high01 = Pairs(c.weight0 >> kLowBits, c.weight1 >> kLowBits);
  k.low2High2 = Pairs(c.weight2 & lowMask, c.weight2 >> kLowBits);
  k.times1And128 = Pairs(1, 1 << kLowBits);
  k.upper = _mm_set1_epi32(c.upper);
  k.width = _mm_set1_epi16(static_cast<std::int16_t>(c.upper + c.lower));
  k.fraction = _mm_set1_epi32((1 << kFixedBits) - 1);
  const std::int16_t base[3] = {static_cast<std::int16_t>(Low16(c.base02) + 1),
                                static_cast<std::int16_t>(Low16(c.base1) + 1),
                                static_cast<std::int16_t>(High16(c.base02) + 1)};
  const std::int16_t slope[3] = {Low16(c.slope02), Low16(c.slope1), High16(c.slope02)};
  _Pragma("GCC unroll 8") for (int i = 0; i < 3; ++i) {
    if (kBpp == 3) {
      // Output vector i starts at byte 8 * i, a channel (8 * i) % 3.
      k.base[i] = Lanes16(base, 8 * i % 3);
      k.slope[i] = Lanes16(slope, 8 * i % 3);
    } else {
      k.base[i] = Lanes16Alpha(base);
      k.slope[i] = Lanes16Alpha(slope);
    }
  }
  return k;
}

// A + upper of the four pixels in g, by the shuffles' byte positions.
// Channels times 128 stay below 2^15, so the multiply-adds take them signed.
MONOCOLOR_INLINE __m128i Estimate(__m128i g, const Constants& k) {
  const __m128i c01 = _mm_shuffle_epi8(g, k.pick01);
  const __m128i c22 = _mm_mullo_epi16(_mm_shuffle_epi8(g, k.pick22), k.times1And128);
  const __m128i a01 = _mm_add_epi32(_mm_madd_epi16(c01, k.low01),
                                    _mm_madd_epi16(_mm_slli_epi16(c01, kLowBits), k.high01));
  return _mm_add_epi32(a01, _mm_add_epi32(_mm_madd_epi16(c22, k.low2High2), k.upper));
}

// The fractions of t0 and t1 in 16-bit lanes, held at 32767 (above width).
MONOCOLOR_INLINE __m128i Fractions(__m128i t0, __m128i t1, const Constants& k) {
  return _mm_packs_epi32(_mm_and_si128(t0, k.fraction), _mm_and_si128(t1, k.fraction));
}

// One channel per 16-bit lane: (base + Y * slope) / 255, which for x up to
// 255 * 255 is ((x + 1) * 257) >> 16; base holds the 1.
MONOCOLOR_INLINE __m128i Blend(__m128i y, __m128i base, __m128i slope) {
  const __m128i sum = _mm_add_epi16(base, _mm_mullo_epi16(y, slope));
  return _mm_mulhi_epu16(sum, _mm_set1_epi16(257));
}

// Byte shuffle putting into 16-bit lane i the Y of the pixel whose byte
// first + i is.
template <int kBpp>
MONOCOLOR_INLINE __m128i SpreadY(int first) {
  alignas(16) char index[16];
  _Pragma("GCC unroll 8") for (int i = 0; i < 8; ++i) {
    index[2 * i] = static_cast<char>((first + i) / kBpp);
    index[2 * i + 1] = -1;
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(index));
}

// kBelow: whether the rounded sum may fall below A (at 24 bits only).
template <int kBpp, bool kBelow>
MONOCOLOR_INLINE void Row(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params,
                          const SimdConstants& c) {
  const Constants k = MakeConstants<kBpp>(c);
  constexpr int kVectors = kBpp * kPixels / 16;  // of 16 bytes in and out
  __m128i spread[2 * kVectors];
  _Pragma("GCC unroll 8") for (int i = 0; i < 2 * kVectors; ++i) spread[i] = SpreadY<kBpp>(8 * i);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000));
  std::int32_t x = 0;
  for (; x + kPixels <= width; x += kPixels) {
    std::uint8_t* p = row + kBpp * x;
    _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchAhead, _MM_HINT_T0);
    __m128i in[kVectors], group[4];
    _Pragma("GCC unroll 8") for (int i = 0; i < kVectors; ++i) in[i] =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    if (kBpp == 3) {
      // Overlapping loads: pixels 4 and 8 start 12 and 24 bytes in.
      group[0] = in[0];
      group[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
      group[2] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24));
      group[3] = _mm_srli_si128(in[2], 4);
    } else {
      _Pragma("GCC unroll 8") for (int i = 0; i < 4; ++i) group[i] = in[i];
    }
    __m128i t[4];
    _Pragma("GCC unroll 8") for (int i = 0; i < 4; ++i) t[i] = Estimate(group[i], k);
    // Y of the sixteen pixels, one a byte.
    const __m128i y = _mm_packus_epi16(
        _mm_packs_epi32(_mm_srli_epi32(t[0], kFixedBits), _mm_srli_epi32(t[1], kFixedBits)),
        _mm_packs_epi32(_mm_srli_epi32(t[2], kFixedBits), _mm_srli_epi32(t[3], kFixedBits)));
    // The interval [t - width, t] crosses an integer where the fraction of t
    // is below width, unless Y is 0: the lower end is held at 0. Where the
    // width is upper alone, a Y of 0 has a fraction of at least that.
    __m128i crosses = _mm_packs_epi16(_mm_cmpgt_epi16(k.width, Fractions(t[0], t[1], k)),
                                      _mm_cmpgt_epi16(k.width, Fractions(t[2], t[3], k)));
    if (kBelow) crosses = _mm_andnot_si128(_mm_cmpeq_epi8(y, _mm_setzero_si128()), crosses);
    if (_mm_movemask_epi8(crosses) != 0) {
      TwoToneRow_C(p, kPixels, params);
      continue;
    }
    _Pragma("GCC unroll 8") for (int i = 0; i < kVectors; ++i) {
      __m128i out = _mm_packus_epi16(
          Blend(_mm_shuffle_epi8(y, spread[2 * i]), k.base[(2 * i) % 3], k.slope[(2 * i) % 3]),
          Blend(_mm_shuffle_epi8(y, spread[2 * i + 1]), k.base[(2 * i + 1) % 3],
                k.slope[(2 * i + 1) % 3]));
      if (kBpp == 4) out = _mm_or_si128(out, _mm_and_si128(in[i], alpha));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), out);
    }
  }
  TwoToneRow_C(row + kBpp * x, width - x, params);
}

}  // namespace

MONOCOLOR_SSSE3 void TwoToneRow_SSSE3(std::uint8_t* row, std::int32_t width,
                                      const TwoToneRowParams& params) {
  const SimdConstants c = MakeSimdConstants(params, kFixedBits);
  const bool four = BytesPerPixel(params.layout) == 4;
  if (c.lower != 0)
    four ? Row<4, true>(row, width, params, c) : Row<3, true>(row, width, params, c);
  else
    four ? Row<4, false>(row, width, params, c) : Row<3, false>(row, width, params, c);
}

}  // namespace monocolor

#endif
