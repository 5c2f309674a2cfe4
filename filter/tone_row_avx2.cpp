// The tone map's row for AVX2, eight pixels a block, one a 32-bit lane. Y is
// estimated and proven as the two-tone AVX2 row does it (a block it cannot
// prove goes through the exact scalar luminance); the mapped colours come
// from the table by scalar loads (a gather measured no faster, and slower at
// full strength), and the strength mixes bytes in 16-bit lanes. Only these functions are
// built for AVX2 (by attribute), as in the two-tone row.
#include <cstring>

#include "tone_row.h"
#include "two_tone_simd.h"

#if defined(MONOCOLOR_HAVE_SIMD_ROWS) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#define MONOCOLOR_AVX2 __attribute__((target("avx2")))
#define MONOCOLOR_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

namespace monocolor {
namespace {

// A in units of 2^-24: Y is then the top byte of each lane.
constexpr int kFixedBits = 24;
constexpr int kPixels = 8;
constexpr int kAhead = 4 * kPrefetchAhead;  // as far as the two-tone AVX2 row asks

struct Constants {
  __m256i spread, pack, order;  // three-byte pixels to lanes and back
  __m256i channel0, channel1, channel2, weight0, weight1, weight2, lower, upper;
  __m256i alpha, kept, taken, divide;
};

// Byte c of each lane into the lane's low byte.
MONOCOLOR_AVX2_INLINE __m256i Pick(char c) {
  return _mm256_setr_epi8(c, -1, -1, -1, c + 4, -1, -1, -1, c + 8, -1, -1, -1, c + 12, -1, -1, -1,
                          c, -1, -1, -1, c + 4, -1, -1, -1, c + 8, -1, -1, -1, c + 12, -1, -1, -1);
}

MONOCOLOR_AVX2_INLINE void MakeConstants(const ToneRowParams& params, Constants& k) {
  const SimdConstants c = MakeSimdConstants(params.grey, kFixedBits);
  k.spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3,
                              4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  k.pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                            6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  k.order = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  k.channel0 = Pick(0);
  k.channel1 = Pick(1);
  k.channel2 = Pick(2);
  k.weight0 = _mm256_set1_epi32(c.weight0);
  k.weight1 = _mm256_set1_epi32(c.weight1);
  k.weight2 = _mm256_set1_epi32(c.weight2);
  k.lower = _mm256_set1_epi32(c.lower);
  k.upper = _mm256_set1_epi32(c.upper);
  k.alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000));
  k.kept = _mm256_set1_epi16(static_cast<short>(255 - params.strength));
  k.taken = _mm256_set1_epi16(static_cast<short>(params.strength));
  k.divide = _mm256_set1_epi16(static_cast<short>(kDivide255));
}

// Eight pixels, one a lane; three-byte pixels get a 0 in byte 3. Reads
// exactly their bytes.
template <int kBpp>
MONOCOLOR_AVX2_INLINE __m256i Load(const std::uint8_t* p, const Constants& k) {
  if (kBpp == 4) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
  return _mm256_shuffle_epi8(_mm256_set_m128i(_mm_alignr_epi8(last, first, 12), first), k.spread);
}

// Writes exactly the eight pixels' bytes.
template <int kBpp>
MONOCOLOR_AVX2_INLINE void Store(std::uint8_t* p, __m256i lanes, const Constants& k) {
  if (kBpp == 4) return _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), lanes);
  const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, k.pack), k.order);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(packed, 1));
}

// A of the eight pixels, by the byte positions' weights.
MONOCOLOR_AVX2_INLINE __m256i Estimate(__m256i lanes, const Constants& k) {
  return _mm256_add_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(_mm256_shuffle_epi8(lanes, k.channel0), k.weight0),
                       _mm256_mullo_epi32(_mm256_shuffle_epi8(lanes, k.channel1), k.weight1)),
      _mm256_mullo_epi32(_mm256_shuffle_epi8(lanes, k.channel2), k.weight2));
}

// Whether a luminance needs the exact row: true unless both ends of every
// lane's interval [a - lower, a + upper] have the Y of a. The lower end is
// held at 0 (black); kClamp is false where lower is 0.
template <bool kClamp>
MONOCOLOR_AVX2_INLINE bool Unsure(__m256i a, const Constants& k) {
  const __m256i from = kClamp ? _mm256_sub_epi32(_mm256_max_epu32(a, k.lower), k.lower) : a;
  const auto same = static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(from, _mm256_add_epi32(a, k.upper))));
  return (same & 0x88888888u) != 0x88888888u;
}

// (o * (255 - s) + m * s) / 255 in each 16-bit lane.
MONOCOLOR_AVX2_INLINE __m256i Mix16(__m256i o, __m256i m, const Constants& k) {
  const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(o, k.kept), _mm256_mullo_epi16(m, k.taken));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, k.divide), kDivide255Shift - 16);
}

// The same for each byte.
MONOCOLOR_AVX2_INLINE __m256i Mix(__m256i original, __m256i mapped, const Constants& k) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_packus_epi16(
      Mix16(_mm256_unpacklo_epi8(original, zero), _mm256_unpacklo_epi8(mapped, zero), k),
      Mix16(_mm256_unpackhi_epi8(original, zero), _mm256_unpackhi_epi8(mapped, zero), k));
}

// Pixels whose Y the estimate cannot prove: the exact scalar luminance on a
// copy, then the lookup.
template <int kBpp>
void Exact(std::uint8_t* p, std::int32_t n, const ToneRowParams& params) {
  std::uint8_t luminance[kPixels * 4];
  std::memcpy(luminance, p, static_cast<std::size_t>(n) * kBpp);
  TwoToneRow_C(luminance, n, params.grey);
  ToneLookup_C(p, luminance, n, params);
}

template <int kBpp, bool kFull, bool kClamp>
MONOCOLOR_AVX2_INLINE void Row(std::uint8_t* row, std::int32_t width, const ToneRowParams& params,
                               const Constants& constants) {
  // A copy the row's stores cannot reach, so the loop keeps what it can in
  // registers rather than reading every constant after every store.
  const Constants k = constants;
  const std::uint32_t* table = params.mapped;
  std::int32_t x = 0;
  for (; x + kPixels <= width; x += kPixels) {
    std::uint8_t* p = row + kBpp * x;
    _mm_prefetch(reinterpret_cast<const char*>(p) + kAhead, _MM_HINT_T0);
    const __m256i lanes = Load<kBpp>(p, k);
    const __m256i a = Estimate(lanes, k);
    if (__builtin_expect(Unsure<kClamp>(a, k), 0)) {
      Exact<kBpp>(p, kPixels, params);
      continue;
    }
    alignas(32) std::uint32_t y[kPixels];
    __m256i yv = _mm256_srli_epi32(a, kFixedBits);
    if (kFull && kBpp == 4) yv = _mm256_or_si256(yv, _mm256_and_si256(lanes, k.alpha));
    _mm256_store_si256(reinterpret_cast<__m256i*>(y), yv);
    if (kFull && kBpp == 3) {
      // Four-byte stores in order, each fourth byte put right by the next;
      // the last pixel's three bytes alone.
      _Pragma("GCC unroll 8") for (int i = 0; i < kPixels - 1; ++i)
          std::memcpy(p + 3 * i, &table[y[i]], 4);
      std::memcpy(p + 3 * (kPixels - 1), &table[y[kPixels - 1]], 3);
    } else if (kFull) {
      _Pragma("GCC unroll 8") for (int i = 0; i < kPixels; ++i) {
        const std::uint32_t out = table[y[i] & 0xFF] | (y[i] & 0xFF000000);
        std::memcpy(p + 4 * i, &out, 4);
      }
    } else {
      alignas(32) std::uint32_t colours[kPixels];
      _Pragma("GCC unroll 8") for (int i = 0; i < kPixels; ++i) colours[i] = table[y[i]];
      __m256i mapped = _mm256_load_si256(reinterpret_cast<const __m256i*>(colours));
      // Alpha mixed with itself stays as it was.
      if (kBpp == 4) mapped = _mm256_or_si256(mapped, _mm256_and_si256(lanes, k.alpha));
      Store<kBpp>(p, Mix(lanes, mapped, k), k);
    }
  }
  Exact<kBpp>(row + kBpp * x, width - x, params);
}

template <int kBpp, bool kFull>
MONOCOLOR_AVX2_INLINE void RowOf(std::uint8_t* row, std::int32_t width, const ToneRowParams& params,
                                 const Constants& k) {
  if (_mm256_testz_si256(k.lower, k.lower))
    Row<kBpp, kFull, false>(row, width, params, k);
  else
    Row<kBpp, kFull, true>(row, width, params, k);
}

}  // namespace

MONOCOLOR_AVX2 void ToneRow_AVX2(std::uint8_t* row, std::int32_t width,
                                 const ToneRowParams& params) {
  Constants k;
  MakeConstants(params, k);
  const bool full = params.strength == 255;
  if (BytesPerPixel(params.grey.layout) == 3)
    full ? RowOf<3, true>(row, width, params, k) : RowOf<3, false>(row, width, params, k);
  else
    full ? RowOf<4, true>(row, width, params, k) : RowOf<4, false>(row, width, params, k);
}

}  // namespace monocolor

#endif
