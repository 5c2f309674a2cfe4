// The 128-bit row kernel, four pixels at a time; SSE2 only. Built for SSE2 by
// attribute, as 32-bit x86 does not have it by default.
#include "two_tone_simd.h"

#if defined(MONOCOLOR_HAVE_SIMD_ROWS)
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#define MONOCOLOR_SSE2 __attribute__((target("sse2")))
#define MONOCOLOR_INLINE inline __attribute__((target("sse2"), always_inline))

namespace monocolor {
namespace {

// A in units of 2^-23, so that it stays below 2^31 for signed comparisons.
constexpr int kFixedBits = 23;

struct Constants {
  __m128i weightHigh02, weightLow02, weightHigh1, weightLow1;
  __m128i base02, slope02, base1, slope1, upper, lower;
};

MONOCOLOR_INLINE Constants Broadcast(const SimdConstants& c) {
  return {_mm_set1_epi32(c.weightHigh02), _mm_set1_epi32(c.weightLow02),
          _mm_set1_epi32(c.weightHigh1),  _mm_set1_epi32(c.weightLow1),
          _mm_set1_epi32(c.base02),       _mm_set1_epi32(c.slope02),
          _mm_set1_epi32(c.base1),        _mm_set1_epi32(c.slope1),
          _mm_set1_epi32(c.upper),        _mm_set1_epi32(c.lower)};
}

MONOCOLOR_INLINE __m128i Load32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

MONOCOLOR_INLINE void Store32(std::uint8_t* p, __m128i v) {
  const std::int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// One channel per 16-bit lane: (base + Y * slope) / 255.
MONOCOLOR_INLINE __m128i Blend(__m128i y, __m128i base, __m128i slope) {
  const __m128i sum = _mm_add_epi16(base, _mm_mullo_epi16(y, slope));
  return _mm_srli_epi16(_mm_mulhi_epu16(sum, _mm_set1_epi16(static_cast<short>(kDivide255))),
                        kDivide255Shift - 16);
}

// Recolours the four pixels in lanes (bytes 0 to 2 of each 32-bit lane; byte
// 3 is kept). False, with nothing done, when a luminance needs the exact row.
MONOCOLOR_INLINE bool TwoTone4(__m128i& lanes, const Constants& k) {
  const int half = kFixedBits / 2;
  const __m128i even = _mm_and_si128(lanes, _mm_set1_epi32(0x00FF00FF));
  const __m128i odd = _mm_and_si128(_mm_srli_epi32(lanes, 8), _mm_set1_epi32(0xFF));
  const __m128i high =
      _mm_add_epi32(_mm_madd_epi16(even, k.weightHigh02), _mm_madd_epi16(odd, k.weightHigh1));
  const __m128i low =
      _mm_add_epi32(_mm_madd_epi16(even, k.weightLow02), _mm_madd_epi16(odd, k.weightLow1));
  const __m128i a = _mm_add_epi32(_mm_slli_epi32(high, half), low);

  // The interval [a - lower, a + upper], its lower end held at 0.
  const __m128i below = _mm_andnot_si128(_mm_cmpgt_epi32(k.lower, a), k.lower);
  const __m128i spread = _mm_xor_si128(_mm_sub_epi32(a, below), _mm_add_epi32(a, k.upper));
  const __m128i same = _mm_cmpeq_epi32(_mm_srli_epi32(spread, kFixedBits), _mm_setzero_si128());
  if (_mm_movemask_epi8(same) != 0xFFFF) return false;

  const __m128i y = _mm_srli_epi32(a, kFixedBits);
  const __m128i y2 = _mm_or_si128(y, _mm_slli_epi32(y, 16));
  const __m128i out02 = Blend(y2, k.base02, k.slope02);
  const __m128i out1 = Blend(y2, k.base1, k.slope1);
  const __m128i kept = _mm_and_si128(lanes, _mm_set1_epi32(static_cast<int>(0xFF000000)));
  lanes = _mm_or_si128(_mm_or_si128(out02, _mm_slli_epi32(out1, 8)), kept);
  return true;
}

}  // namespace

MONOCOLOR_SSE2 void TwoToneRow_SSE2(std::uint8_t* row, std::int32_t width,
                                    const TwoToneRowParams& params) {
  const Constants k = Broadcast(MakeSimdConstants(params, kFixedBits));
  std::int32_t x = 0;
  if (BytesPerPixel(params.layout) == 4) {
    for (; x + 4 <= width; x += 4) {
      std::uint8_t* p = row + 4 * x;
      _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchAhead, _MM_HINT_T0);
      __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (TwoTone4(lanes, k))
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lanes);
      else
        TwoToneRow_C(p, 4, params);
    }
  } else {
    // A 32-bit lane a pixel. Loads and stores cover exactly the four pixels
    // (stores of four bytes overlap within them, in order), so no store
    // overlaps the next block's loads.
    for (; x + 4 <= width; x += 4) {
      std::uint8_t* p = row + 3 * x;
      _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchAhead, _MM_HINT_T0);
      const __m128i fourth = _mm_srli_epi32(Load32(p + 8), 8);
      __m128i lanes = _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load32(p), Load32(p + 3)),
                                         _mm_unpacklo_epi32(Load32(p + 6), fourth));
      if (!TwoTone4(lanes, k)) {
        TwoToneRow_C(p, 4, params);
        continue;
      }
      Store32(p, lanes);
      Store32(p + 3, _mm_srli_si128(lanes, 4));
      Store32(p + 6, _mm_srli_si128(lanes, 8));
      const std::int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(lanes, 12));
      std::memcpy(p + 9, &last, 3);
    }
  }
  TwoToneRow_C(row + BytesPerPixel(params.layout) * x, width - x, params);
}

}  // namespace monocolor

#endif
