// The tone map's row for AVX2, eight pixels a block, one a 32-bit lane. Y is
// estimated and proven as the two-tone AVX2 row does it (a block it cannot
// prove goes through the exact scalar luminance); the mapped colours come
// from the table by scalar loads (a gather measured no faster, and slower at
// full strength), and the strength mixes bytes in 16-bit lanes. The blend
// rows work the modes of products in 16-bit lanes, soft-light by its table
// of pairs, color and luminosity in 32-bit lanes where nothing clips. Only
// these functions are built for AVX2 (by attribute), as in the two-tone row.
#include <monocolor/tone_blend.h>

#include <cstring>

#include "tone_blend_maths.h"
#include "tone_blend_row.h"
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

// x / 255 rounded to nearest in each 16-bit lane, x up to 255 * 255: (x +
// 127) / 255 truncated, by the high half of a product (exact to 65408).
MONOCOLOR_AVX2_INLINE __m256i Divide255Rounded16(__m256i x) {
  const __m256i t = _mm256_add_epi16(x, _mm256_set1_epi16(127));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(static_cast<short>(kDivide255))),
                           kDivide255Shift - 16);
}

MONOCOLOR_AVX2_INLINE __m256i Screen16(__m256i b, __m256i s) {
  return _mm256_sub_epi16(_mm256_add_epi16(b, s), Divide255Rounded16(_mm256_mullo_epi16(b, s)));
}

// Multiply by 2 s up to 127, screen by 2 s - 255 above: that screen is 255
// - round(2 (255 - b) (255 - s) / 255), so both are one product of the
// channels, or of 255 less each, which an exclusive or makes.
MONOCOLOR_AVX2_INLINE __m256i HardLight16(__m256i b, __m256i s) {
  const __m256i flip =
      _mm256_and_si256(_mm256_cmpgt_epi16(s, _mm256_set1_epi16(127)), _mm256_set1_epi16(255));
  const __m256i product = _mm256_mullo_epi16(_mm256_xor_si256(b, flip), _mm256_xor_si256(s, flip));
  return _mm256_xor_si256(Divide255Rounded16(_mm256_slli_epi16(product, 1)), flip);
}

struct BlendConstants {
  __m256i kept, taken, divide;
  __m256i alphaBytes;   // byte 3 of each pixel, in 16-bit lanes
  __m256i alphaBytes8;  // and in bytes (kept by normal at full strength)
};

// Sixteen bytes of backdrop b and source s, widened: the mode's B, then the
// strength unless it is full; the alpha lanes the backdrop's, or with kAlpha
// times the source's.
template <ToneBlend kMode, bool kFull, bool kAlpha, bool kKeepAlpha>
MONOCOLOR_AVX2_INLINE __m256i Blend16(__m256i b, __m256i s, const BlendConstants& k) {
  __m256i blended;
  if constexpr (kMode == ToneBlend::Multiply)
    blended = Divide255Rounded16(_mm256_mullo_epi16(b, s));
  else if constexpr (kMode == ToneBlend::Screen)
    blended = Screen16(b, s);
  else if constexpr (kMode == ToneBlend::HardLight)
    blended = HardLight16(b, s);
  else if constexpr (kMode == ToneBlend::Overlay)
    blended = HardLight16(s, b);
  else
    blended = s;
  __m256i out = blended;
  if constexpr (!kFull) {
    const __m256i x =
        _mm256_add_epi16(_mm256_mullo_epi16(b, k.kept), _mm256_mullo_epi16(blended, k.taken));
    // Normal keeps the map's truncating mix; the modes round.
    out = kMode == ToneBlend::Normal
              ? _mm256_srli_epi16(_mm256_mulhi_epu16(x, k.divide), kDivide255Shift - 16)
              : Divide255Rounded16(x);
  }
  if constexpr (!kKeepAlpha) return out;  // three-byte pixels: byte 3 is not stored
  const __m256i alpha = kAlpha ? Divide255Rounded16(_mm256_mullo_epi16(b, s)) : b;
  return _mm256_blendv_epi8(out, alpha, k.alphaBytes);
}

template <ToneBlend kMode, bool kFull, bool kAlpha, bool kKeepAlpha>
MONOCOLOR_AVX2_INLINE __m256i BlendPixels(__m256i backdrop, __m256i source,
                                          const BlendConstants& k) {
  if constexpr (kMode == ToneBlend::Normal && kFull && !kAlpha)
    return kKeepAlpha ? _mm256_blendv_epi8(source, backdrop, k.alphaBytes8) : source;
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_packus_epi16(
      Blend16<kMode, kFull, kAlpha, kKeepAlpha>(_mm256_unpacklo_epi8(backdrop, zero),
                                                _mm256_unpacklo_epi8(source, zero), k),
      Blend16<kMode, kFull, kAlpha, kKeepAlpha>(_mm256_unpackhi_epi8(backdrop, zero),
                                                _mm256_unpackhi_epi8(source, zero), k));
}

// floor(t / 100) for t up to 25550 in the low half of each 32-bit lane (the
// high half 0), by the high half of a product.
constexpr std::uint32_t kDivide100 = 41944, kDivide100Shift = 22;
constexpr bool Divide100Exact() {
  for (std::uint32_t t = 0; t <= 25550; ++t)
    if ((t * kDivide100) >> kDivide100Shift != t / 100) return false;
  return true;
}
static_assert(Divide100Exact());

// Lum of the colours in hundredths, each weighted byte in its 16-bit half,
// summed across the lane.
MONOCOLOR_AVX2_INLINE __m256i Lum100(__m256i v, __m256i weights) {
  const __m256i even =
      _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x00FF00FF)), weights);
  const __m256i odd =
      _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(v, 8), _mm256_set1_epi32(0xFF)),
                         _mm256_set1_epi32(static_cast<int>(kLumGreen)));
  return _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(even, _mm256_set1_epi32(0xFFFF)),
                                           _mm256_srli_epi32(even, 16)),
                          odd);
}

// Color and luminosity: SetLum of the colour in the lanes of c to the Lum of
// those of l, in hundredths of a level, as the scalar SetLum, where no
// channel falls outside 0 to 255 levels: there it is the moved channel / 100
// rounded half up. The colours are three bytes a lane, the weights of the
// layout's order in weights (green's in the middle byte, fixed); clipped gets the lanes
// where a channel falls outside.
// 100 c + d, c the byte at shift of each lane.
MONOCOLOR_AVX2_INLINE __m256i Moved(__m256i c, int shift, __m256i d) {
  return _mm256_add_epi32(
      _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(c, shift), _mm256_set1_epi32(0xFF)),
                         _mm256_set1_epi32(100)),
      d);
}

// (v + 50) / 100 for v of 0 to 25500.
MONOCOLOR_AVX2_INLINE __m256i Hundredths(__m256i v) {
  const __m256i t = _mm256_add_epi32(v, _mm256_set1_epi32(50));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi32(static_cast<int>(kDivide100))),
                           kDivide100Shift - 16);
}

MONOCOLOR_AVX2_INLINE __m256i SetLumUnclipped(__m256i c, __m256i l, __m256i weights,
                                              __m256i& clipped) {
  const __m256i d = _mm256_sub_epi32(Lum100(l, weights), Lum100(c, weights));
  const __m256i v0 = Moved(c, 0, d), v1 = Moved(c, 8, d), v2 = Moved(c, 16, d);
  const __m256i n = _mm256_min_epi32(_mm256_min_epi32(v0, v1), v2);
  const __m256i x = _mm256_max_epi32(_mm256_max_epi32(v0, v1), v2);
  clipped = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), n),
                            _mm256_cmpgt_epi32(x, _mm256_set1_epi32(25500)));
  // Where none clips each channel is 0 to 255 in its lane's low byte.
  return _mm256_or_si256(_mm256_or_si256(Hundredths(v0), _mm256_slli_epi32(Hundredths(v1), 8)),
                         _mm256_slli_epi32(Hundredths(v2), 16));
}

// The row in its blocks of eight pixels, the colours of a dithered map made
// in 16-bit lanes; blocks whose Y the estimate cannot prove, and the last
// pixels, through the scalar row.
template <int kBpp, bool kClamp, ToneBlend kMode, bool kDither, bool kFull, bool kAlpha>
MONOCOLOR_AVX2_INLINE void BlendRow(std::uint8_t* row, std::int32_t width, std::int32_t column,
                                    std::int32_t line, const ToneBlendParams& params,
                                    const Constants& constants,
                                    const BlendConstants& blendConstants) {
  const Constants k = constants;
  const BlendConstants b = blendConstants;
  // Each pixel's threshold four times, for 32 columns from a multiple of 16.
  alignas(32) std::uint16_t thresholds[32 * 4];
  if (kDither)
    for (std::uint32_t i = 0; i < 32; ++i)
      for (int c = 0; c < 4; ++c)
        thresholds[4 * i + c] =
            static_cast<std::uint16_t>(DitherThreshold(i, static_cast<std::uint32_t>(line)));
  // For color and luminosity, Lum's weights in hundredths for bytes 0 and 2
  // of a pixel, in 16-bit halves; the other modes never read them.
  [[maybe_unused]] const __m256i weights =
      RedOffset(params.blend.layout) == 0
          ? _mm256_set1_epi32(static_cast<int>(kLumRed | kLumBlue << 16))
          : _mm256_set1_epi32(static_cast<int>(kLumBlue | kLumRed << 16));
  std::int32_t x = 0;
  for (; x + kPixels <= width; x += kPixels) {
    std::uint8_t* p = row + kBpp * x;
    _mm_prefetch(reinterpret_cast<const char*>(p) + kAhead, _MM_HINT_T0);
    const __m256i lanes = Load<kBpp>(p, k);
    const __m256i a = Estimate(lanes, k);
    alignas(32) std::uint32_t y[kPixels];
    if (__builtin_expect(Unsure<kClamp>(a, k), 0)) {
      // The exact luminance of these eight, on a copy.
      std::uint8_t exact[kPixels * 4];
      std::memcpy(exact, p, kPixels * kBpp);
      TwoToneRow_C(exact, kPixels, params.luminance.grey);
      for (int i = 0; i < kPixels; ++i) y[i] = exact[kBpp * i + 1];
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(y), _mm256_srli_epi32(a, kFixedBits));
    }
    __m256i mapped;
    if constexpr (kDither) {
      const std::uint64_t* v = params.values;
      const __m256i v0 =
          _mm256_setr_epi64x(static_cast<long long>(v[y[0]]), static_cast<long long>(v[y[1]]),
                             static_cast<long long>(v[y[2]]), static_cast<long long>(v[y[3]]));
      const __m256i v1 =
          _mm256_setr_epi64x(static_cast<long long>(v[y[4]]), static_cast<long long>(v[y[5]]),
                             static_cast<long long>(v[y[6]]), static_cast<long long>(v[y[7]]));
      const std::uint16_t* t = thresholds + 4 * ((column + x) & 15);
      const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
      const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 16));
      const __m256i d0 = _mm256_srli_epi16(_mm256_add_epi16(v0, t0), 8);
      const __m256i d1 = _mm256_srli_epi16(_mm256_add_epi16(v1, t1), 8);
      mapped = _mm256_permute4x64_epi64(_mm256_packus_epi16(d0, d1), 0xD8);
    } else {
      const std::uint32_t* m = params.mapped;
      mapped = _mm256_setr_epi32(static_cast<int>(m[y[0]]), static_cast<int>(m[y[1]]),
                                 static_cast<int>(m[y[2]]), static_cast<int>(m[y[3]]),
                                 static_cast<int>(m[y[4]]), static_cast<int>(m[y[5]]),
                                 static_cast<int>(m[y[6]]), static_cast<int>(m[y[7]]));
    }
    if constexpr (kMode == ToneBlend::Color || kMode == ToneBlend::Luminosity) {
      __m256i clipped;
      const bool color = kMode == ToneBlend::Color;
      __m256i blended = _mm256_or_si256(
          SetLumUnclipped(color ? mapped : lanes, color ? lanes : mapped, weights, clipped),
          _mm256_and_si256(mapped, k.alpha));
      __m256i out = BlendPixels<kMode, kFull, kAlpha, kBpp == 4>(lanes, blended, b);
      if (__builtin_expect(!_mm256_testz_si256(clipped, clipped), 0)) {
        // The pixels that clip through the scalar row.
        alignas(32) std::uint32_t pixels[kPixels], sources[kPixels];
        _mm256_store_si256(reinterpret_cast<__m256i*>(pixels), lanes);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sources), mapped);
        const auto lanesClipped =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(clipped)));
        for (int i = 0; i < kPixels; ++i)
          if (lanesClipped >> i & 1)
            BlendRow_C(reinterpret_cast<std::uint8_t*>(pixels + i),
                       reinterpret_cast<const std::uint8_t*>(sources + i), 1, params.blend);
        out = _mm256_blendv_epi8(out, _mm256_load_si256(reinterpret_cast<const __m256i*>(pixels)),
                                 clipped);
      }
      Store<kBpp>(p, out, k);
    } else if constexpr (kMode == ToneBlend::SoftLight) {
      // Each channel's pair of bytes, source high: the index of its byte.
      alignas(32) std::uint16_t pair[kPixels * 4];
      const __m256i ordered = _mm256_permute4x64_epi64(lanes, 0xD8),
                    sources = _mm256_permute4x64_epi64(mapped, 0xD8);
      _mm256_store_si256(reinterpret_cast<__m256i*>(pair), _mm256_unpacklo_epi8(ordered, sources));
      _mm256_store_si256(reinterpret_cast<__m256i*>(pair + 16),
                         _mm256_unpackhi_epi8(ordered, sources));
      // Byte by byte into the row: measured faster than a pixel's bytes put
      // together and stored at once.
      const std::uint8_t* pairs = params.blend.pairs;
      _Pragma("GCC unroll 8") for (int i = 0; i < kPixels; ++i) {
        p[kBpp * i] = pairs[pair[4 * i]];
        p[kBpp * i + 1] = pairs[pair[4 * i + 1]];
        p[kBpp * i + 2] = pairs[pair[4 * i + 2]];
        if (kAlpha)
          p[4 * i + 3] = static_cast<std::uint8_t>(
              AlphaTimes(pair[4 * i + 3] & 0xFFu, std::uint32_t{pair[4 * i + 3]} >> 8));
      }
    } else {
      Store<kBpp>(p, BlendPixels<kMode, kFull, kAlpha, kBpp == 4>(lanes, mapped, b), k);
    }
  }
  if (x < width) ToneBlendRow_C(row + kBpp * x, width - x, column + x, line, params);
}

template <int kBpp, ToneBlend kMode, bool kDither, bool kFull, bool kAlpha>
MONOCOLOR_AVX2_INLINE void BlendRowOf(std::uint8_t* row, std::int32_t width, std::int32_t x,
                                      std::int32_t y, const ToneBlendParams& params,
                                      const Constants& k, const BlendConstants& b) {
  if (_mm256_testz_si256(k.lower, k.lower))
    BlendRow<kBpp, false, kMode, kDither, kFull, kAlpha>(row, width, x, y, params, k, b);
  else
    BlendRow<kBpp, true, kMode, kDither, kFull, kAlpha>(row, width, x, y, params, k, b);
}

template <ToneBlend kMode, bool kDither>
MONOCOLOR_AVX2_INLINE void BlendRowWith(std::uint8_t* row, std::int32_t width, std::int32_t x,
                                        std::int32_t y, const ToneBlendParams& params,
                                        const Constants& k, const BlendConstants& b) {
  const bool full = params.blend.strength == 255;
  if (BytesPerPixel(params.blend.layout) == 3)
    full ? BlendRowOf<3, kMode, kDither, true, false>(row, width, x, y, params, k, b)
         : BlendRowOf<3, kMode, kDither, false, false>(row, width, x, y, params, k, b);
  else if (!params.blend.alpha)
    full ? BlendRowOf<4, kMode, kDither, true, false>(row, width, x, y, params, k, b)
         : BlendRowOf<4, kMode, kDither, false, false>(row, width, x, y, params, k, b);
  else
    full ? BlendRowOf<4, kMode, kDither, true, true>(row, width, x, y, params, k, b)
         : BlendRowOf<4, kMode, kDither, false, true>(row, width, x, y, params, k, b);
}

// A function for each mode, each of its own size: all the modes in one
// function measured 10% slower for the plain ones.
template <ToneBlend kMode>
MONOCOLOR_AVX2 __attribute__((noinline)) void BlendRowIn(std::uint8_t* row, std::int32_t width,
                                                         std::int32_t x, std::int32_t y,
                                                         const ToneBlendParams& params,
                                                         const Constants& k,
                                                         const BlendConstants& b) {
  if (params.dither)
    BlendRowWith<kMode, true>(row, width, x, y, params, k, b);
  else
    BlendRowWith<kMode, false>(row, width, x, y, params, k, b);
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

MONOCOLOR_AVX2 void ToneBlendRow_AVX2(std::uint8_t* row, std::int32_t width, std::int32_t x,
                                      std::int32_t y, const ToneBlendParams& params) {
  Constants k;
  MakeConstants(params.luminance, k);
  const std::uint8_t strength = params.blend.strength;
  const BlendConstants b = {_mm256_set1_epi16(static_cast<short>(255 - strength)),
                            _mm256_set1_epi16(static_cast<short>(strength)),
                            _mm256_set1_epi16(static_cast<short>(kDivide255)),
                            _mm256_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1),
                            _mm256_set1_epi32(static_cast<int>(0xFF000000))};
  switch (params.blend.blend) {
    case ToneBlend::Normal:
      return BlendRowIn<ToneBlend::Normal>(row, width, x, y, params, k, b);
    case ToneBlend::Multiply:
      return BlendRowIn<ToneBlend::Multiply>(row, width, x, y, params, k, b);
    case ToneBlend::Screen:
      return BlendRowIn<ToneBlend::Screen>(row, width, x, y, params, k, b);
    case ToneBlend::Overlay:
      return BlendRowIn<ToneBlend::Overlay>(row, width, x, y, params, k, b);
    case ToneBlend::HardLight:
      return BlendRowIn<ToneBlend::HardLight>(row, width, x, y, params, k, b);
    case ToneBlend::SoftLight:
      return BlendRowIn<ToneBlend::SoftLight>(row, width, x, y, params, k, b);
    case ToneBlend::Color:
      return BlendRowIn<ToneBlend::Color>(row, width, x, y, params, k, b);
    case ToneBlend::Luminosity:
      return BlendRowIn<ToneBlend::Luminosity>(row, width, x, y, params, k, b);
    default:
      return ToneBlendRow_C(row, width, x, y, params);
  }
}

}  // namespace monocolor

#endif
