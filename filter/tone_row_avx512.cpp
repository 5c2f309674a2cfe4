// The tone map's rows for AVX-512 (F, BW and VBMI), 64 pixels a step. Y is
// estimated and proven as the AVX2 row does it, sixteen pixels a vector, one
// a 32-bit lane; a pixel it cannot prove gets its Y from the exact scalar
// luminance. The 64 Y then go into one vector of bytes, and each channel's
// colour is looked up for all of them at once: its 256 entries are four
// vectors, two vpermi2b look up the lower and upper halves and Y's top bit
// picks one. The channels come back into the pixels' order by byte permutes.
// The blends work in 16-bit lanes as the AVX2 row's do; the dither is the
// table's high byte plus the carry of its low byte over the threshold;
// soft-light gathers its pairs. The steps shared with the two-tone row are in
// row_avx512.h. The last pixels of a row take one step more with masked loads
// and stores. Only these functions are built for AVX-512 (by attribute), as
// in the AVX2 rows.
#include <monocolor/tone_blend.h>

#include <cstring>
#include <utility>

#include "row_avx512.h"
#include "tone_blend_maths.h"
#include "tone_blend_row.h"
#include "tone_row.h"
#include "two_tone_simd.h"

#if defined(MONOCOLOR_HAVE_SIMD_ROWS) && defined(__x86_64__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace monocolor {
namespace {

// x / 255 rounded to nearest in each 16-bit lane, x up to 255 * 255.
MONOCOLOR_AVX512_INLINE __m512i Divide255Rounded16(__m512i x) {
  const __m512i t = _mm512_add_epi16(x, _mm512_set1_epi16(127));
  return _mm512_srli_epi16(_mm512_mulhi_epu16(t, _mm512_set1_epi16(static_cast<short>(kDivide255))),
                           kDivide255Shift - 16);
}

MONOCOLOR_AVX512_INLINE __m512i Screen16(__m512i b, __m512i s) {
  return _mm512_sub_epi16(_mm512_add_epi16(b, s), Divide255Rounded16(_mm512_mullo_epi16(b, s)));
}

// As the AVX2 row's: one product of the channels, or of 255 less each.
MONOCOLOR_AVX512_INLINE __m512i HardLight16(__m512i b, __m512i s) {
  const __m512i flip = _mm512_maskz_mov_epi16(_mm512_cmpgt_epi16_mask(s, _mm512_set1_epi16(127)),
                                              _mm512_set1_epi16(255));
  const __m512i product = _mm512_mullo_epi16(_mm512_xor_si512(b, flip), _mm512_xor_si512(s, flip));
  return _mm512_xor_si512(Divide255Rounded16(_mm512_slli_epi16(product, 1)), flip);
}

// Word 3 of each four: the alpha of four-byte pixels widened.
constexpr __mmask32 kFourthWord = 0x88888888u;

template <ToneBlend kMode, bool kFull, bool kAlpha, bool kKeepAlpha>
MONOCOLOR_AVX512_INLINE __m512i Blend16(__m512i b, __m512i s, __m512i kept, __m512i taken) {
  __m512i blended;
  if constexpr (kMode == ToneBlend::Multiply)
    blended = Divide255Rounded16(_mm512_mullo_epi16(b, s));
  else if constexpr (kMode == ToneBlend::Screen)
    blended = Screen16(b, s);
  else if constexpr (kMode == ToneBlend::HardLight)
    blended = HardLight16(b, s);
  else if constexpr (kMode == ToneBlend::Overlay)
    blended = HardLight16(s, b);
  else
    blended = s;
  __m512i out = blended;
  if constexpr (!kFull) {
    const __m512i x =
        _mm512_add_epi16(_mm512_mullo_epi16(b, kept), _mm512_mullo_epi16(blended, taken));
    // Normal keeps the map's truncating mix; the modes round.
    out = kMode == ToneBlend::Normal
              ? _mm512_srli_epi16(
                    _mm512_mulhi_epu16(x, _mm512_set1_epi16(static_cast<short>(kDivide255))),
                    kDivide255Shift - 16)
              : Divide255Rounded16(x);
  }
  if constexpr (!kKeepAlpha) return out;  // three-byte pixels: byte 3 is not stored
  const __m512i alpha = kAlpha ? Divide255Rounded16(_mm512_mullo_epi16(b, s)) : b;
  return _mm512_mask_blend_epi16(kFourthWord, out, alpha);
}

// The mode of source over backdrop, byte by byte; alpha bytes (kKeepAlpha)
// the backdrop's, or with kAlpha times the source's.
template <ToneBlend kMode, bool kFull, bool kAlpha, bool kKeepAlpha>
MONOCOLOR_AVX512_INLINE __m512i BlendPixels(__m512i backdrop, __m512i source, __m512i kept,
                                            __m512i taken) {
  if constexpr (kMode == ToneBlend::Normal && kFull && !kAlpha)
    return kKeepAlpha ? _mm512_mask_blend_epi8(kFourth, source, backdrop) : source;
  const __m512i zero = _mm512_setzero_si512();
  return _mm512_packus_epi16(
      Blend16<kMode, kFull, kAlpha, kKeepAlpha>(_mm512_unpacklo_epi8(backdrop, zero),
                                                _mm512_unpacklo_epi8(source, zero), kept, taken),
      Blend16<kMode, kFull, kAlpha, kKeepAlpha>(_mm512_unpackhi_epi8(backdrop, zero),
                                                _mm512_unpackhi_epi8(source, zero), kept, taken));
}

// Soft light by its pairs: the byte at [s << 8 | b] for each byte, gathered
// as the 32 bits from the index rounded down to four and shifted, so that no
// read leaves the table.
MONOCOLOR_AVX512_INLINE __m512i GatherPairs(__m512i index, __mmask16 lanes,
                                            const std::uint8_t* pairs) {
  const __m512i word = _mm512_mask_i32gather_epi32(
      _mm512_setzero_si512(), lanes, _mm512_andnot_si512(_mm512_set1_epi32(3), index), pairs, 1);
  const __m512i shift = _mm512_slli_epi32(_mm512_and_si512(index, _mm512_set1_epi32(3)), 3);
  return _mm512_and_si512(_mm512_srlv_epi32(word, shift), _mm512_set1_epi32(0xFF));
}

template <int kBpp, bool kAlpha>
MONOCOLOR_AVX512_INLINE __m512i SoftLight(__m512i b, __m512i s, const std::uint8_t* pairs) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low = _mm512_unpacklo_epi8(b, s), high = _mm512_unpackhi_epi8(b, s);
  // Four-byte pixels' alpha bytes are not looked up.
  const __mmask16 lanes = kBpp == 4 ? 0x7777 : 0xFFFF;
  const __m512i out = _mm512_packus_epi16(
      _mm512_packus_epi32(GatherPairs(_mm512_unpacklo_epi16(low, zero), lanes, pairs),
                          GatherPairs(_mm512_unpackhi_epi16(low, zero), lanes, pairs)),
      _mm512_packus_epi32(GatherPairs(_mm512_unpacklo_epi16(high, zero), lanes, pairs),
                          GatherPairs(_mm512_unpackhi_epi16(high, zero), lanes, pairs)));
  if constexpr (kBpp == 3) return out;
  if constexpr (!kAlpha) return _mm512_mask_blend_epi8(kFourth, out, b);
  const __m512i times =
      _mm512_packus_epi16(Divide255Rounded16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(b, zero),
                                                                _mm512_unpacklo_epi8(s, zero))),
                          Divide255Rounded16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(b, zero),
                                                                _mm512_unpackhi_epi8(s, zero))));
  return _mm512_mask_blend_epi8(kFourth, out, times);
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

// Lum of the colours in hundredths: the bytes of each lane times Lum's
// weights in the layout's order (byte 3 by 0), summed by two multiply-adds.
MONOCOLOR_AVX512_INLINE __m512i Lum100(__m512i v, __m512i weights) {
  return _mm512_madd_epi16(_mm512_maddubs_epi16(v, weights), _mm512_set1_epi16(1));
}

// 100 c + d, c the byte at shift of each lane.
MONOCOLOR_AVX512_INLINE __m512i Moved(__m512i c, int shift, __m512i d) {
  return _mm512_add_epi32(
      _mm512_mullo_epi16(_mm512_and_si512(_mm512_srli_epi32(c, shift), _mm512_set1_epi32(0xFF)),
                         _mm512_set1_epi32(100)),
      d);
}

// (v + 50) / 100 for v of 0 to 25500.
MONOCOLOR_AVX512_INLINE __m512i Hundredths(__m512i v) {
  const __m512i t = _mm512_add_epi32(v, _mm512_set1_epi32(50));
  return _mm512_srli_epi16(_mm512_mulhi_epu16(t, _mm512_set1_epi32(static_cast<int>(kDivide100))),
                           kDivide100Shift - 16);
}

// SetLum of the colours of c to the Lum of those of l where no channel
// falls outside 0 to 255 levels; clipped gets the lanes where one does.
MONOCOLOR_AVX512_INLINE __m512i SetLumUnclipped(__m512i c, __m512i l, __m512i weights,
                                                __mmask16& clipped) {
  const __m512i d = _mm512_sub_epi32(Lum100(l, weights), Lum100(c, weights));
  const __m512i v0 = Moved(c, 0, d), v1 = Moved(c, 8, d), v2 = Moved(c, 16, d);
  const __m512i n = _mm512_min_epi32(_mm512_min_epi32(v0, v1), v2);
  const __m512i x = _mm512_max_epi32(_mm512_max_epi32(v0, v1), v2);
  clipped = _mm512_cmplt_epi32_mask(n, _mm512_setzero_si512()) |
            _mm512_cmpgt_epi32_mask(x, _mm512_set1_epi32(25500));
  return _mm512_or_si512(_mm512_or_si512(Hundredths(v0), _mm512_slli_epi32(Hundredths(v1), 8)),
                         _mm512_slli_epi32(Hundredths(v2), 16));
}

// The pixels of lanes that clipped marks through the scalar row.
void ClippedPixels(std::uint32_t* pixels, const std::uint32_t* sources, unsigned clipped,
                   const BlendRowParams& params) {
  for (; clipped != 0; clipped &= clipped - 1) {
    const int i = __builtin_ctz(clipped);
    BlendRow_C(reinterpret_cast<std::uint8_t*>(pixels + i),
               reinterpret_cast<const std::uint8_t*>(sources + i), 1, params);
  }
}

struct BlendConstants {
  Front front;
  // The map's colours by byte of the pixel and alpha, or for dither the low
  // and high bytes of its numbers in 256ths: byte k of the numbers, table k.
  Table tables[8];
  __m512i kept, taken;
  __m512i notThresholds;  // 255 less each pixel's threshold, for 64 columns
  __m512i weights;        // Lum's by byte, for color and luminosity (see Lum100)
};

// Plane c of the colours: the table's, or the dithered number's high byte
// plus the carry of its low one over the threshold, (v + t) >> 8.
template <bool kDither>
MONOCOLOR_AVX512_INLINE __m512i Source(__m512i y, Mask top, const BlendConstants& k, int c) {
  if constexpr (!kDither) return Lookup(y, top, k.tables[c]);
  const __m512i low = Lookup(y, top, k.tables[2 * c]), high = Lookup(y, top, k.tables[2 * c + 1]);
  return _mm512_mask_sub_epi8(high, _mm512_cmpgt_epu8_mask(low, k.notThresholds), high,
                              _mm512_set1_epi8(-1));
}

template <int kBpp, ToneBlend kMode, bool kFull, bool kAlpha, int m>
MONOCOLOR_AVX512_INLINE __m512i SeparableOut(const __m512i* planes, const Pixels<kBpp>& px,
                                             const BlendConstants& k, const std::uint8_t* pairs) {
  const __m512i source = Interleaved<kBpp, kAlpha, m>(planes);
  if constexpr (kMode == ToneBlend::SoftLight)
    return SoftLight<kBpp, kAlpha>(px.bytes[m], source, pairs);
  return BlendPixels<kMode, kFull, kAlpha, kBpp == 4>(px.bytes[m], source, k.kept, k.taken);
}

// Block j of color or luminosity, as lanes.
template <int kBpp, ToneBlend kMode, bool kFull, bool kAlpha, int j>
MONOCOLOR_AVX512_INLINE __m512i SetLumOut(const __m512i* planes, const Pixels<kBpp>& px,
                                          const BlendConstants& k, const BlendRowParams& params) {
  const __m512i mapped = Interleaved<4, kAlpha, j>(planes), lanes = px.lanes[j];
  constexpr bool kColor = kMode == ToneBlend::Color;
  __mmask16 clipped;
  const __m512i blended = _mm512_mask_blend_epi8(
      kFourth,
      SetLumUnclipped(kColor ? mapped : lanes, kColor ? lanes : mapped, k.weights, clipped),
      mapped);
  const __m512i out = BlendPixels<kMode, kFull, kAlpha, kBpp == 4>(lanes, blended, k.kept, k.taken);
  if (__builtin_expect(clipped == 0, 1)) return out;
  alignas(64) std::uint32_t pixels[16], sources[16];
  _mm512_store_si512(pixels, lanes);
  _mm512_store_si512(sources, mapped);
  ClippedPixels(pixels, sources, clipped, params);
  return _mm512_mask_blend_epi32(clipped, out, _mm512_load_si512(pixels));
}

template <int kBpp, bool kClamp, bool kTail, ToneBlend kMode, bool kDither, bool kFull, bool kAlpha>
MONOCOLOR_AVX512_INLINE void BlendStep(std::uint8_t* p, std::int32_t n,
                                       const ToneBlendParams& params, const BlendConstants& k) {
  Pixels<kBpp> px;
  Load<kBpp, kTail>(p, n, k.front, px);
  const __m512i y = Luminance<kBpp, kClamp, kTail>(p, n, px, k.front, params.luminance.grey);
  const Mask top = _mm512_movepi8_mask(y);
  __m512i planes[4];
  planes[0] = Source<kDither>(y, top, k, 0);
  planes[1] = Source<kDither>(y, top, k, 1);
  planes[2] = Source<kDither>(y, top, k, 2);
  if constexpr (kAlpha) planes[3] = Source<kDither>(y, top, k, 3);
  __m512i out[kBpp];
  if constexpr (kMode == ToneBlend::Color || kMode == ToneBlend::Luminosity) {
    __m512i lanes[4];
    lanes[0] = SetLumOut<kBpp, kMode, kFull, kAlpha, 0>(planes, px, k, params.blend);
    lanes[1] = SetLumOut<kBpp, kMode, kFull, kAlpha, 1>(planes, px, k, params.blend);
    lanes[2] = SetLumOut<kBpp, kMode, kFull, kAlpha, 2>(planes, px, k, params.blend);
    lanes[3] = SetLumOut<kBpp, kMode, kFull, kAlpha, 3>(planes, px, k, params.blend);
    if constexpr (kBpp == 4) {
      for (int m = 0; m < 4; ++m) out[m] = lanes[m];
    } else {
      out[0] = _mm512_permutex2var_epi8(lanes[0], Load(kLanesToPixels<0>), lanes[1]);
      out[1] = _mm512_permutex2var_epi8(lanes[1], Load(kLanesToPixels<1>), lanes[2]);
      out[2] = _mm512_permutex2var_epi8(lanes[2], Load(kLanesToPixels<2>), lanes[3]);
    }
  } else {
    const std::uint8_t* pairs = params.blend.pairs;
    out[0] = SeparableOut<kBpp, kMode, kFull, kAlpha, 0>(planes, px, k, pairs);
    out[1] = SeparableOut<kBpp, kMode, kFull, kAlpha, 1>(planes, px, k, pairs);
    out[2] = SeparableOut<kBpp, kMode, kFull, kAlpha, 2>(planes, px, k, pairs);
    if constexpr (kBpp == 4)
      out[3] = SeparableOut<kBpp, kMode, kFull, kAlpha, 3>(planes, px, k, pairs);
  }
  Store<kBpp, kTail>(p, n, out);
}

template <int kBpp, bool kClamp, ToneBlend kMode, bool kDither, bool kFull, bool kAlpha>
MONOCOLOR_AVX512_INLINE void BlendRow(std::uint8_t* row, std::int32_t width,
                                      const ToneBlendParams& params,
                                      const BlendConstants& constants) {
  const BlendConstants k = constants;
  std::int32_t x = 0;
  for (; x + kStep <= width; x += kStep) {
    std::uint8_t* p = row + kBpp * x;
    _mm_prefetch(reinterpret_cast<const char*>(p) + kAhead, _MM_HINT_T0);
    BlendStep<kBpp, kClamp, false, kMode, kDither, kFull, kAlpha>(p, kStep, params, k);
  }
  if (x < width)
    BlendStep<kBpp, kClamp, true, kMode, kDither, kFull, kAlpha>(row + kBpp * x, width - x, params,
                                                                 k);
}

template <int kBpp, ToneBlend kMode, bool kDither, bool kFull, bool kAlpha>
MONOCOLOR_AVX512_INLINE void BlendRowOf(std::uint8_t* row, std::int32_t width,
                                        const ToneBlendParams& params, const BlendConstants& k) {
  if (_mm512_test_epi32_mask(k.front.lower, k.front.lower) == 0)
    BlendRow<kBpp, false, kMode, kDither, kFull, kAlpha>(row, width, params, k);
  else
    BlendRow<kBpp, true, kMode, kDither, kFull, kAlpha>(row, width, params, k);
}

template <ToneBlend kMode, bool kDither>
MONOCOLOR_AVX512_INLINE void BlendRowWith(std::uint8_t* row, std::int32_t width,
                                          const ToneBlendParams& params, const BlendConstants& k) {
  const bool full = params.blend.strength == 255;
  if (BytesPerPixel(params.blend.layout) == 3)
    full ? BlendRowOf<3, kMode, kDither, true, false>(row, width, params, k)
         : BlendRowOf<3, kMode, kDither, false, false>(row, width, params, k);
  else if (!params.blend.alpha)
    full ? BlendRowOf<4, kMode, kDither, true, false>(row, width, params, k)
         : BlendRowOf<4, kMode, kDither, false, false>(row, width, params, k);
  else
    full ? BlendRowOf<4, kMode, kDither, true, true>(row, width, params, k)
         : BlendRowOf<4, kMode, kDither, false, true>(row, width, params, k);
}

// A function for each mode, as in the AVX2 row.
template <ToneBlend kMode>
MONOCOLOR_AVX512 __attribute__((noinline)) void BlendRowIn(std::uint8_t* row, std::int32_t width,
                                                           const ToneBlendParams& params,
                                                           const BlendConstants& k) {
  if (params.dither)
    BlendRowWith<kMode, true>(row, width, params, k);
  else
    BlendRowWith<kMode, false>(row, width, params, k);
}

}  // namespace

MONOCOLOR_AVX512 void ToneRow_AVX512(std::uint8_t* row, std::int32_t width,
                                     const ToneRowParams& params) {
  PlainConstants k;
  MakeFront(params.grey, k.front);
  TablesOf(params.mapped, k.tables);
  k.kept = _mm512_set1_epi16(static_cast<short>(255 - params.strength));
  k.taken = _mm512_set1_epi16(static_cast<short>(params.strength));
  const TwoToneRowParams& grey = params.grey;
  const bool full = params.strength == 255;
  if (BytesPerPixel(grey.layout) == 3)
    full ? PlainRowOf<3, true>(row, width, grey, k) : PlainRowOf<3, false>(row, width, grey, k);
  else
    full ? PlainRowOf<4, true>(row, width, grey, k) : PlainRowOf<4, false>(row, width, grey, k);
}

MONOCOLOR_AVX512 void ToneBlendRow_AVX512(std::uint8_t* row, std::int32_t width, std::int32_t x,
                                          std::int32_t y, const ToneBlendParams& params) {
  BlendConstants k;
  MakeFront(params.luminance.grey, k.front);
  if (params.dither) {
    TablesOf(params.values, k.tables);
    // A step is 64 columns, a multiple of the matrix's 16: the same
    // thresholds in every step of the row.
    alignas(16) std::uint8_t notThresholds[16];
    for (std::int32_t i = 0; i < 16; ++i)
      notThresholds[i] = static_cast<std::uint8_t>(
          255 - DitherThreshold(static_cast<std::uint32_t>(x + i), static_cast<std::uint32_t>(y)));
    k.notThresholds =
        _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(notThresholds)));
  } else {
    Table mapped[4];
    TablesOf(params.mapped, mapped);
    for (int c = 0; c < 4; ++c) k.tables[c] = mapped[c];
    k.notThresholds = _mm512_setzero_si512();
  }
  const std::uint8_t strength = params.blend.strength;
  k.kept = _mm512_set1_epi16(static_cast<short>(255 - strength));
  k.taken = _mm512_set1_epi16(static_cast<short>(strength));
  const std::int64_t first = RedOffset(params.blend.layout) == 0 ? kLumRed : kLumBlue,
                     last = kLumRed + kLumBlue - first;
  k.weights = _mm512_set1_epi32(static_cast<int>(first | kLumGreen << 8 | last << 16));
  switch (params.blend.blend) {
    case ToneBlend::Normal:
      return BlendRowIn<ToneBlend::Normal>(row, width, params, k);
    case ToneBlend::Multiply:
      return BlendRowIn<ToneBlend::Multiply>(row, width, params, k);
    case ToneBlend::Screen:
      return BlendRowIn<ToneBlend::Screen>(row, width, params, k);
    case ToneBlend::Overlay:
      return BlendRowIn<ToneBlend::Overlay>(row, width, params, k);
    case ToneBlend::HardLight:
      return BlendRowIn<ToneBlend::HardLight>(row, width, params, k);
    case ToneBlend::SoftLight:
      return BlendRowIn<ToneBlend::SoftLight>(row, width, params, k);
    case ToneBlend::Color:
      return BlendRowIn<ToneBlend::Color>(row, width, params, k);
    case ToneBlend::Luminosity:
      return BlendRowIn<ToneBlend::Luminosity>(row, width, params, k);
    default:
      return ToneBlendRow_C(row, width, x, y, params);
  }
}

}  // namespace monocolor

#pragma GCC diagnostic pop
#endif
