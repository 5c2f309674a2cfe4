// The 256-bit row kernel, eight pixels at a time. Only these functions are
// built for AVX2 (by attribute, not for the whole file), so no inline function
// shared with the rest of the program can come out of here with AVX2 code.
#include "two_tone_simd.h"

#if defined(MONOCOLOR_HAVE_SIMD_ROWS)
#include <immintrin.h>

#define MONOCOLOR_AVX2 __attribute__((target("avx2")))
#define MONOCOLOR_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

namespace monocolor {
namespace {

// A in units of 2^-24: Y is then the top byte of each lane.
constexpr int kFixedBits = 24;

struct Constants {
  __m256i weight0, weight1, weight2;
  __m256i base02, slope02, base1, slope1, upper, lower;
};

MONOCOLOR_AVX2_INLINE Constants Broadcast(const SimdConstants& c) {
  return {_mm256_set1_epi32(c.weight0), _mm256_set1_epi32(c.weight1), _mm256_set1_epi32(c.weight2),
          _mm256_set1_epi32(c.base02),  _mm256_set1_epi32(c.slope02), _mm256_set1_epi32(c.base1),
          _mm256_set1_epi32(c.slope1),  _mm256_set1_epi32(c.upper),   _mm256_set1_epi32(c.lower)};
}

// Byte shuffles that pick one byte of each 32-bit lane's worth of input.
struct Shuffles {
  __m256i channel0, channel1, channel2;
};

MONOCOLOR_AVX2_INLINE __m256i Pick(char c, char s) {
  return _mm256_setr_epi8(c, -1, -1, -1, s + c, -1, -1, -1, 2 * s + c, -1, -1, -1, 3 * s + c, -1,
                          -1, -1, c, -1, -1, -1, s + c, -1, -1, -1, 2 * s + c, -1, -1, -1,
                          3 * s + c, -1, -1, -1);
}

MONOCOLOR_AVX2_INLINE Shuffles PixelShuffles(char bytesPerPixel) {
  return {Pick(0, bytesPerPixel), Pick(1, bytesPerPixel), Pick(2, bytesPerPixel)};
}

// One channel per 16-bit lane: (base + Y * slope) / 255.
MONOCOLOR_AVX2_INLINE __m256i Blend(__m256i y, __m256i base, __m256i slope) {
  const __m256i sum = _mm256_add_epi16(base, _mm256_mullo_epi16(y, slope));
  return _mm256_srli_epi16(
      _mm256_mulhi_epu16(sum, _mm256_set1_epi16(static_cast<short>(kDivide255))),
      kDivide255Shift - 16);
}

// The new colours of the eight pixels in source (four in each 128-bit half,
// at the byte positions the shuffles pick), one a 32-bit lane with byte 3
// zero. False when a luminance needs the exact row.
MONOCOLOR_AVX2_INLINE bool TwoTone8(__m256i source, const Shuffles& s, const Constants& k,
                                    __m256i& out) {
  const __m256i a = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(_mm256_shuffle_epi8(source, s.channel0), k.weight0),
                       _mm256_mullo_epi32(_mm256_shuffle_epi8(source, s.channel1), k.weight1)),
      _mm256_mullo_epi32(_mm256_shuffle_epi8(source, s.channel2), k.weight2));

  // The interval [a - lower, a + upper], its lower end held at 0.
  const __m256i from = _mm256_sub_epi32(_mm256_max_epu32(a, k.lower), k.lower);
  const __m256i spread = _mm256_xor_si256(from, _mm256_add_epi32(a, k.upper));
  if (!_mm256_testz_si256(spread, _mm256_set1_epi32(static_cast<int>(0xFF000000)))) return false;

  const __m256i y2 = _mm256_shuffle_epi8(
      a, _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3, -1,
                          7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1));
  out = _mm256_or_si256(Blend(y2, k.base02, k.slope02),
                        _mm256_slli_epi32(Blend(y2, k.base1, k.slope1), 8));
  return true;
}

}  // namespace

MONOCOLOR_AVX2 void TwoToneRow_AVX2(std::uint8_t* row, std::int32_t width,
                                    const TwoToneRowParams& params) {
  const Constants k = Broadcast(MakeSimdConstants(params, kFixedBits));
  const int bpp = BytesPerPixel(params.layout);
  const Shuffles shuffles = PixelShuffles(static_cast<char>(bpp));
  std::int32_t x = 0;
  __m256i out;
  if (bpp == 4) {
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000));
    for (; x + 8 <= width; x += 8) {
      std::uint8_t* p = row + 4 * x;
      _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchAhead, _MM_HINT_T0);
      const __m256i source = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      if (TwoTone8(source, shuffles, k, out))
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm256_or_si256(out, _mm256_and_si256(source, alpha)));
      else
        TwoToneRow_C(p, 8, params);
    }
  } else {
    // Pixels 0-3 in the lower 128 bits, 4-7 in the upper; then back to 24
    // packed bytes. Loads and stores cover exactly the eight pixels, so no
    // store overlaps the next block's loads.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    for (; x + 8 <= width; x += 8) {
      std::uint8_t* p = row + 3 * x;
      _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchAhead, _MM_HINT_T0);
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i second = _mm_alignr_epi8(last, first, 12);  // bytes 12 to 23
      if (!TwoTone8(_mm256_set_m128i(second, first), shuffles, k, out)) {
        TwoToneRow_C(p, 8, params);
        continue;
      }
      const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(out, pack), join);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(packed, 1));
    }
  }
  TwoToneRow_C(row + bpp * x, width - x, params);
}

}  // namespace monocolor

#endif
