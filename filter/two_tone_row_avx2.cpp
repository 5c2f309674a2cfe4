// The 256-bit row kernel, sixteen pixels a step. Only these functions are
// built for AVX2 (by attribute, not for the whole file), so no inline function
// shared with the rest of the program can come out of here with AVX2 code.
//
// A step is two blocks of eight pixels, four in each 128-bit half, one a
// 32-bit lane. Its cost is the count of vector operations (four a cycle at
// best, shuffles and shifts on two of the pipes only), so the step shares what
// it can: one test for both blocks, one green blend for both.
#include "two_tone_simd.h"

#if defined(MONOCOLOR_HAVE_SIMD_ROWS)
#include <immintrin.h>

#define MONOCOLOR_AVX2 __attribute__((target("avx2")))
#define MONOCOLOR_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

namespace monocolor {
namespace {

// A in units of 2^-24: Y is then the top byte of each lane.
constexpr int kFixedBits = 24;

// At this kernel's speed the shared distance asks too late: four times as far
// ahead is some 5 to 10% faster on a picture that does not fit in the caches.
constexpr int kAhead = 4 * kPrefetchAhead;

struct Constants {
  __m256i channel0, channel1, channel2;  // byte shuffles, one channel a lane
  __m256i weight0, weight1, weight2;
  __m256i lower, upper;
  __m256i pairs;  // Y into both 16-bit halves of its lane
  __m256i base02, slope02, base1, slope1, divide;
  __m256i pack0, pack1;  // lanes to packed three-byte pixels
  __m256i alpha;
};

// Picks channel c of each pixel; three-byte pixels sit at bytes 4 to 15 of
// the lower half (see LoadBack), four-byte ones from byte 0.
MONOCOLOR_AVX2_INLINE __m256i Pick(char c, char bpp) {
  const char l = bpp == 3 ? c + 4 : c;
  return _mm256_setr_epi8(l, -1, -1, -1, l + bpp, -1, -1, -1, l + 2 * bpp, -1, -1, -1, l + 3 * bpp,
                          -1, -1, -1, c, -1, -1, -1, c + bpp, -1, -1, -1, c + 2 * bpp, -1, -1, -1,
                          c + 3 * bpp, -1, -1, -1);
}

MONOCOLOR_AVX2_INLINE void MakeConstants(const TwoToneRowParams& params, const SimdConstants& c,
                                         Constants& k) {
  const char bpp = static_cast<char>(BytesPerPixel(params.layout));
  k.channel0 = Pick(0, bpp);
  k.channel1 = Pick(1, bpp);
  k.channel2 = Pick(2, bpp);
  k.weight0 = _mm256_set1_epi32(c.weight0);
  k.weight1 = _mm256_set1_epi32(c.weight1);
  k.weight2 = _mm256_set1_epi32(c.weight2);
  k.lower = _mm256_set1_epi32(c.lower);
  k.upper = _mm256_set1_epi32(c.upper);
  k.pairs = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3,
                             -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
  // The blends divide by 255 as (x + 1) * 257 >> 16, exact for x up to
  // 255 * 255; the + 1 goes into the bases.
  k.base02 = _mm256_set1_epi32(c.base02 + 0x10001);
  k.slope02 = _mm256_set1_epi32(c.slope02);
  // Green for both blocks, in both halves of each lane.
  k.base1 = _mm256_set1_epi16(static_cast<short>((c.base1 & 0xFFFF) + 1));
  k.slope1 = _mm256_set1_epi16(static_cast<short>(c.slope1 & 0xFFFF));
  k.divide = _mm256_set1_epi16(257);
  // From packus(out, green), by half: channels 0 and 2 of pixels 0-3 in
  // bytes 0-7, green of both blocks in bytes 8-15, block 0 first.
  k.pack0 = _mm256_setr_epi8(0, 8, 1, 2, 10, 3, 4, 12, 5, 6, 14, 7, -1, -1, -1, -1, 0, 8, 1, 2, 10,
                             3, 4, 12, 5, 6, 14, 7, -1, -1, -1, -1);
  k.pack1 = _mm256_setr_epi8(0, 9, 1, 2, 11, 3, 4, 13, 5, 6, 15, 7, -1, -1, -1, -1, 0, 9, 1, 2, 11,
                             3, 4, 13, 5, 6, 15, 7, -1, -1, -1, -1);
  k.alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000));
  // Opaque from here on: otherwise GCC rebuilds some of them from immediates
  // inside the loop instead of reading them from the stack.
  asm("" : "+m"(k));
}

// A of the eight pixels of a block, one a lane.
MONOCOLOR_AVX2_INLINE __m256i Estimate(__m256i source, const Constants& k) {
  return _mm256_add_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(_mm256_shuffle_epi8(source, k.channel0), k.weight0),
                       _mm256_mullo_epi32(_mm256_shuffle_epi8(source, k.channel1), k.weight1)),
      _mm256_mullo_epi32(_mm256_shuffle_epi8(source, k.channel2), k.weight2));
}

// Byte 3 of a lane all ones where both ends of the interval [a - lower, a +
// upper] have the Y of a. The lower end is held at 0 (black), which takes two
// operations more; kClamp is false where lower is 0.
template <bool kClamp>
MONOCOLOR_AVX2_INLINE __m256i SameY(__m256i a, const Constants& k) {
  const __m256i from = kClamp ? _mm256_sub_epi32(_mm256_max_epu32(a, k.lower), k.lower) : a;
  return _mm256_cmpeq_epi8(from, _mm256_add_epi32(a, k.upper));
}

// True when a luminance of the step needs the exact row.
template <bool kClamp>
MONOCOLOR_AVX2_INLINE bool Unsure(__m256i a0, __m256i a1, const Constants& k) {
  const auto same = static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_and_si256(SameY<kClamp>(a0, k), SameY<kClamp>(a1, k))));
  return (same & 0x88888888u) != 0x88888888u;
}

// One channel per 16-bit lane: (base + 1 + Y * slope) * 257 >> 16.
MONOCOLOR_AVX2_INLINE __m256i Blend(__m256i y, __m256i base, __m256i slope, __m256i divide) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(y, slope), base), divide);
}

// The new colours of a step: blocks 0 and 1 with channels 0 and 2 in the
// 16-bit halves of each lane, and green of both, block 0 in the lower half of
// each lane and block 1 in the upper.
MONOCOLOR_AVX2_INLINE void Colours(__m256i a0, __m256i a1, const Constants& k, __m256i& out0,
                                   __m256i& out1, __m256i& green) {
  const __m256i y0 = _mm256_shuffle_epi8(a0, k.pairs), y1 = _mm256_shuffle_epi8(a1, k.pairs);
  green = Blend(_mm256_blend_epi16(y0, y1, 0xAA), k.base1, k.slope1, k.divide);
  out0 = Blend(y0, k.base02, k.slope02, k.divide);
  out1 = Blend(y1, k.base02, k.slope02, k.divide);
}

// Three-byte pixels 0-3 of a block at bytes 4-15 of the lower half, 4-7 at
// bytes 0-11 of the upper: one load, from 4 bytes before the block.
MONOCOLOR_AVX2_INLINE __m256i LoadBack(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 4));
}

// The same from the block's own 28 bytes on, for the first block of a row.
MONOCOLOR_AVX2_INLINE __m256i LoadFirst(const std::uint8_t* p) {
  const __m128i low = _mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 4);
  // A broadcast load: GCC keeps it as one, where it would make an integer
  // one into a load and a vinserti128.
  const __m256i high =
      _mm256_castps_si256(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(p + 12)));
  return _mm256_blend_epi32(_mm256_castsi128_si256(low), high, 0xF0);
}

// The same from exactly the block's 24 bytes, for the last block of a row.
MONOCOLOR_AVX2_INLINE __m256i LoadLast(const std::uint8_t* p) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
  return _mm256_set_m128i(_mm_alignr_epi8(last, first, 12), _mm_slli_si128(first, 4));
}

// The twelve bytes of each half of packed, at p and p + 12; 16-byte stores,
// each writing four bytes past its twelve.
MONOCOLOR_AVX2_INLINE void StoreHalves(std::uint8_t* p, __m256i packed) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_extracti128_si256(packed, 1));
}

template <bool kClamp>
MONOCOLOR_AVX2_INLINE void Row3(std::uint8_t* row, std::int32_t width,
                                const TwoToneRowParams& params, const Constants& constants) {
  // A copy the row's stores cannot reach, so the loop keeps what it can in
  // registers rather than reading every constant after every store.
  const Constants k = constants;
  std::int32_t x = 0;
  std::uint8_t* p = row;
  // A step reads 52 bytes from p (its 48 and 4 more), and so needs 18 pixels.
  if (width >= 18) {
    __m256i s0 = LoadFirst(p), s1 = LoadBack(p + 24);
    for (;;) {
      // The next step's sources are loaded before this step's stores: those
      // overlap the loads by a few bytes, and a load over a store still in
      // flight waits for it. The last store writes back four bytes of the
      // next step as they were.
      const bool more = x + 16 + 18 <= width;
      const std::uint8_t* next0 = more ? p + 48 : p + 24;
      const std::uint8_t* next1 = more ? p + 72 : p + 24;
      _mm_prefetch(reinterpret_cast<const char*>(p) + kAhead, _MM_HINT_T0);
      const __m256i a0 = Estimate(s0, k), a1 = Estimate(s1, k);
      if (__builtin_expect(Unsure<kClamp>(a0, a1, k), 0)) {
        TwoToneRow_C(p, 16, params);
        s0 = LoadBack(next0);
        s1 = LoadBack(next1);
      } else {
        __m256i out0, out1, green;
        Colours(a0, a1, k, out0, out1, green);
        const __m256i packed0 = _mm256_shuffle_epi8(_mm256_packus_epi16(out0, green), k.pack0);
        const __m256i packed1 = _mm256_blend_epi32(
            _mm256_shuffle_epi8(_mm256_packus_epi16(out1, green), k.pack1), s1, 0x88);
        s0 = LoadBack(next0);
        s1 = LoadBack(next1);
        StoreHalves(p, packed0);
        StoreHalves(p + 24, packed1);
      }
      x += 16;
      p += 48;
      if (!more) break;
    }
  }
  // At most one block more, with loads and stores of exactly its bytes.
  if (x + 8 <= width) {
    const __m256i a = Estimate(LoadLast(p), k);
    if (Unsure<kClamp>(a, a, k)) {
      TwoToneRow_C(p, 8, params);
    } else {
      __m256i out, unused, green;
      Colours(a, a, k, out, unused, green);
      const __m256i packed =
          _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_packus_epi16(out, green), k.pack0),
                                      _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(packed, 1));
    }
    x += 8;
    p += 24;
  }
  TwoToneRow_C(p, width - x, params);
}

template <bool kClamp>
MONOCOLOR_AVX2_INLINE void Row4(std::uint8_t* row, std::int32_t width,
                                const TwoToneRowParams& params, const Constants& constants) {
  // A copy the row's stores cannot reach, so the loop keeps what it can in
  // registers rather than reading every constant after every store.
  const Constants k = constants;
  std::int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    std::uint8_t* p = row + 4 * x;
    _mm_prefetch(reinterpret_cast<const char*>(p) + kAhead, _MM_HINT_T0);
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i a0 = Estimate(s0, k), a1 = Estimate(s1, k);
    if (__builtin_expect(Unsure<kClamp>(a0, a1, k), 0)) {
      TwoToneRow_C(p, 16, params);
      continue;
    }
    __m256i out0, out1, green;
    Colours(a0, a1, k, out0, out1, green);
    // Green into byte 1 of each lane; byte 3 keeps the alpha.
    out0 = _mm256_or_si256(out0, _mm256_slli_epi16(green, 8));
    out1 = _mm256_or_si256(out1, _mm256_srli_epi32(green, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(out0, s0, k.alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_blendv_epi8(out1, s1, k.alpha));
  }
  if (x + 8 <= width) {
    std::uint8_t* p = row + 4 * x;
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i a = Estimate(s, k);
    if (Unsure<kClamp>(a, a, k)) {
      TwoToneRow_C(p, 8, params);
    } else {
      __m256i out, unused, green;
      Colours(a, a, k, out, unused, green);
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(p),
          _mm256_blendv_epi8(_mm256_or_si256(out, _mm256_slli_epi16(green, 8)), s, k.alpha));
    }
    x += 8;
  }
  TwoToneRow_C(row + 4 * x, width - x, params);
}

}  // namespace

MONOCOLOR_AVX2 void TwoToneRow_AVX2(std::uint8_t* row, std::int32_t width,
                                    const TwoToneRowParams& params) {
  const SimdConstants c = MakeSimdConstants(params, kFixedBits);
  Constants k;
  MakeConstants(params, c, k);
  const bool clamp = c.lower != 0;
  if (BytesPerPixel(params.layout) == 3) {
    if (clamp)
      Row3<true>(row, width, params, k);
    else
      Row3<false>(row, width, params, k);
  } else {
    if (clamp)
      Row4<true>(row, width, params, k);
    else
      Row4<false>(row, width, params, k);
  }
}

}  // namespace monocolor

#endif
