// The tone map's rows for AVX-512 (F, BW and VBMI), 64 pixels a step. Y is
// estimated and proven as the AVX2 row does it, sixteen pixels a vector, one
// a 32-bit lane; a pixel it cannot prove gets its Y from the exact scalar
// luminance. The 64 Y then go into one vector of bytes, and each channel's
// colour is looked up for all of them at once: its 256 entries are four
// vectors, two vpermi2b look up the lower and upper halves and Y's top bit
// picks one. The channels come back into the pixels' order by byte permutes.
// The blends work in 16-bit lanes as the AVX2 row's do; the dither is the
// table's high byte plus the carry of its low byte over the threshold;
// soft-light gathers its pairs. The two-tone row is the same lookup of its
// own colours. The last pixels of a row take one step more with masked loads
// and stores. Only these functions are built for AVX-512 (by attribute), as
// in the AVX2 rows.
#include <monocolor/tone_blend.h>

#include <cstring>
#include <utility>

#include "tone_blend_maths.h"
#include "tone_blend_row.h"
#include "tone_row.h"
#include "two_tone_simd.h"

#if defined(MONOCOLOR_HAVE_SIMD_ROWS) && (defined(__x86_64__) || defined(__i386__))
// GCC's 512-bit intrinsics start some results from a deliberately undefined
// vector, which its own warnings then take for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#define MONOCOLOR_AVX512_TARGET "avx2,avx512f,avx512bw,avx512vbmi"
#define MONOCOLOR_AVX512 __attribute__((target(MONOCOLOR_AVX512_TARGET)))
#define MONOCOLOR_AVX512_INLINE \
  inline __attribute__((target(MONOCOLOR_AVX512_TARGET), always_inline))

namespace monocolor {
namespace {

// A in units of 2^-24: Y is then the top byte of each lane.
constexpr int kFixedBits = 24;
constexpr int kStep = 64;
constexpr int kAhead = 4 * kPrefetchAhead;

using Mask = __mmask64;

// The bytes of the first n of 64, or every one.
constexpr Mask FirstBytes(std::int32_t n) {
  return n >= 64 ? ~Mask{0} : n <= 0 ? 0 : (Mask{1} << n) - 1;
}

template <typename F>
constexpr Mask MaskOf(F f) {
  Mask m = 0;
  for (int i = 0; i < 64; ++i)
    if (f(i)) m |= Mask{1} << i;
  return m;
}

// Byte 3 of each four: a four-byte pixel's alpha, or a lane's top byte.
constexpr Mask kFourth = MaskOf([](int i) { return i % 4 == 3; });

// 64 bytes of indices for the byte permutes, made as the program is compiled.
struct alignas(64) Indices {
  std::uint8_t bytes[64];
};

template <typename F>
constexpr Indices IndicesOf(F f) {
  Indices i{};
  for (int q = 0; q < 64; ++q) i.bytes[q] = static_cast<std::uint8_t>(f(q));
  return i;
}

MONOCOLOR_AVX512_INLINE __m512i Load(const Indices& i) { return _mm512_load_si512(i.bytes); }

// Three-byte pixels into lanes: block j (16 pixels) is bytes 48 j to 48 j +
// 47 of a step's 192, from the loaded vectors kFirst[j] and kFirst[j] + 1.
constexpr int kFirst[4] = {0, 0, 1, 2};
template <int j>
constexpr Indices kSpread = IndicesOf([](int q) {
  return 48 * j + 3 * (q / 4) + q % 4 - 64 * kFirst[j];
});

// Byte 3 of each lane of two blocks, for Y.
constexpr Indices kYBytes =
    IndicesOf([](int q) { return (q % 32 < 16 ? 0 : 64) + 4 * (q % 16) + 3; });

// Planes of bytes (pixel i at byte i of each) into the pixels' bytes: vector
// m of the step takes planes 0 and 1 by a two-vector permute (kFromTwo), and
// plane 2 and for four-byte pixels plane 3 each by a one-vector one
// (kFromOne). Four-byte pixels are also the lanes of the blocks.
template <int kBpp, int m>
constexpr Indices kFromTwo = IndicesOf([](int q) {
  return ((64 * m + q) % kBpp == 1 ? 64 : 0) + (64 * m + q) / kBpp;
});
template <int kBpp, int m>
constexpr Indices kFromOne = IndicesOf([](int q) { return (64 * m + q) / kBpp; });
template <int kBpp, int m>
constexpr Mask kThird = MaskOf([](int q) { return (64 * m + q) % kBpp == 2; });

// Lanes of blocks m and m + 1 into vector m of three-byte pixels.
template <int m>
constexpr Indices kLanesToPixels = IndicesOf([](int q) {
  const int i = (64 * m + q) / 3, c = (64 * m + q) % 3;
  return (i / 16 - m) * 64 + 4 * (i % 16) + c;
});

// Tables of four-byte entries: byte k of entry e of sixteen to chunk k.
constexpr Indices kEntryBytes4 = IndicesOf([](int i) { return 4 * (i % 16) + i / 16; });
// Of eight-byte entries, from two vectors: bytes 0 to 3, and 4 to 7.
constexpr Indices kEntryBytes8Low = IndicesOf([](int i) { return 8 * (i % 16) + i / 16; });
constexpr Indices kEntryBytes8High = IndicesOf([](int i) { return 8 * (i % 16) + i / 16 + 4; });

// What the luminance of a step needs, per image.
struct Front {
  __m512i spread[4];
  __m512i channel0, channel1, channel2, weight0, weight1, weight2, lower, upper;
  __m512i yBytes;
};

// Byte c of each lane into the lane's low byte, within each 128 bits.
MONOCOLOR_AVX512_INLINE __m512i Pick(char c) {
  return _mm512_broadcast_i32x4(
      _mm_setr_epi8(c, -1, -1, -1, c + 4, -1, -1, -1, c + 8, -1, -1, -1, c + 12, -1, -1, -1));
}

MONOCOLOR_AVX512_INLINE void MakeFront(const TwoToneRowParams& grey, Front& f) {
  const SimdConstants c = MakeSimdConstants(grey, kFixedBits);
  f.spread[0] = Load(kSpread<0>);
  f.spread[1] = Load(kSpread<1>);
  f.spread[2] = Load(kSpread<2>);
  f.spread[3] = Load(kSpread<3>);
  f.channel0 = Pick(0);
  f.channel1 = Pick(1);
  f.channel2 = Pick(2);
  f.weight0 = _mm512_set1_epi32(c.weight0);
  f.weight1 = _mm512_set1_epi32(c.weight1);
  f.weight2 = _mm512_set1_epi32(c.weight2);
  f.lower = _mm512_set1_epi32(c.lower);
  f.upper = _mm512_set1_epi32(c.upper);
  f.yBytes = Load(kYBytes);
}

// A step's pixels as loaded, and as sixteen lanes a block.
template <int kBpp>
struct Pixels {
  __m512i bytes[kBpp];
  __m512i lanes[4];
};

template <int kBpp, bool kTail>
MONOCOLOR_AVX512_INLINE void Load(const std::uint8_t* p, std::int32_t n, const Front& f,
                                  Pixels<kBpp>& px) {
  for (int m = 0; m < kBpp; ++m)
    px.bytes[m] = kTail ? _mm512_maskz_loadu_epi8(FirstBytes(n * kBpp - 64 * m), p + 64 * m)
                        : _mm512_loadu_si512(p + 64 * m);
  if constexpr (kBpp == 4) {
    for (int j = 0; j < 4; ++j) px.lanes[j] = px.bytes[j];
  } else {
    const Mask colour = ~kFourth;
    px.lanes[0] = _mm512_maskz_permutexvar_epi8(colour, f.spread[0], px.bytes[0]);
    px.lanes[1] = _mm512_maskz_permutex2var_epi8(colour, px.bytes[0], f.spread[1], px.bytes[1]);
    px.lanes[2] = _mm512_maskz_permutex2var_epi8(colour, px.bytes[1], f.spread[2], px.bytes[2]);
    px.lanes[3] = _mm512_maskz_permutexvar_epi8(colour, f.spread[3], px.bytes[2]);
  }
}

template <int kBpp, bool kTail>
MONOCOLOR_AVX512_INLINE void Store(std::uint8_t* p, std::int32_t n, const __m512i (&out)[kBpp]) {
  for (int m = 0; m < kBpp; ++m) {
    if (kTail)
      _mm512_mask_storeu_epi8(p + 64 * m, FirstBytes(n * kBpp - 64 * m), out[m]);
    else
      _mm512_storeu_si512(p + 64 * m, out[m]);
  }
}

MONOCOLOR_AVX512_INLINE __m512i Estimate(__m512i lanes, const Front& f) {
  return _mm512_add_epi32(
      _mm512_add_epi32(_mm512_mullo_epi32(_mm512_shuffle_epi8(lanes, f.channel0), f.weight0),
                       _mm512_mullo_epi32(_mm512_shuffle_epi8(lanes, f.channel1), f.weight1)),
      _mm512_mullo_epi32(_mm512_shuffle_epi8(lanes, f.channel2), f.weight2));
}

// The lanes where both ends of [a - lower, a + upper] have the Y of a; the
// lower end held at 0 (black), kClamp false where lower is 0.
template <bool kClamp>
MONOCOLOR_AVX512_INLINE __mmask16 Sure(__m512i a, const Front& f) {
  const __m512i from = kClamp ? _mm512_sub_epi32(_mm512_max_epu32(a, f.lower), f.lower) : a;
  return _mm512_cmplt_epu32_mask(_mm512_xor_si512(from, _mm512_add_epi32(a, f.upper)),
                                 _mm512_set1_epi32(1 << kFixedBits));
}

// The exact Y, scalar, of the pixels of p that unsure marks.
void ExactY(std::uint8_t* y, std::uint64_t unsure, const std::uint8_t* p, int bpp,
            const TwoToneRowParams& params) {
  const int red = RedOffset(params.layout);
  for (; unsure != 0; unsure &= unsure - 1) {
    const int i = __builtin_ctzll(unsure);
    const std::uint8_t* pixel = p + bpp * i;
    y[i] = static_cast<std::uint8_t>(
        PixelLuminance(pixel[red], pixel[1], pixel[2 - red], params.precision));
  }
}

// The Y of the step's pixels, a byte each.
template <int kBpp, bool kClamp, bool kTail>
MONOCOLOR_AVX512_INLINE __m512i Luminance(const std::uint8_t* p, std::int32_t n,
                                          const Pixels<kBpp>& px, const Front& f,
                                          const TwoToneRowParams& grey) {
  __m512i a[4];
  std::uint64_t sure = 0;
  for (int j = 0; j < 4; ++j) {
    a[j] = Estimate(px.lanes[j], f);
    sure |= std::uint64_t{Sure<kClamp>(a[j], f)} << (16 * j);
  }
  __m512i y =
      _mm512_mask_blend_epi8(0xFFFFFFFF00000000u, _mm512_permutex2var_epi8(a[0], f.yBytes, a[1]),
                             _mm512_permutex2var_epi8(a[2], f.yBytes, a[3]));
  const std::uint64_t unsure = ~sure & (kTail ? FirstBytes(n) : ~std::uint64_t{0});
  if (__builtin_expect(unsure != 0, 0)) {
    alignas(64) std::uint8_t bytes[64];
    _mm512_store_si512(bytes, y);
    ExactY(bytes, unsure, p, kBpp, grey);
    y = _mm512_load_si512(bytes);
  }
  return y;
}

// A table of 256 bytes as four vectors of 64.
struct Table {
  __m512i quarter[4];
};

// The byte of table for each byte of y; top is y's top bits.
MONOCOLOR_AVX512_INLINE __m512i Lookup(__m512i y, Mask top, const Table& t) {
  return _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(t.quarter[0], y, t.quarter[1]),
                                _mm512_permutex2var_epi8(t.quarter[2], y, t.quarter[3]));
}

// Four vectors whose 128-bit chunk k holds plane k of the same sixteen
// entries, the vector p those of entries 16 p on: into the 64 entries of
// each plane, in order.
MONOCOLOR_AVX512_INLINE void Transpose(const __m512i (&chunks)[4], __m512i (&planes)[4]) {
  const __m512i t0 = _mm512_shuffle_i32x4(chunks[0], chunks[1], 0x44),
                t1 = _mm512_shuffle_i32x4(chunks[2], chunks[3], 0x44),
                t2 = _mm512_shuffle_i32x4(chunks[0], chunks[1], 0xEE),
                t3 = _mm512_shuffle_i32x4(chunks[2], chunks[3], 0xEE);
  planes[0] = _mm512_shuffle_i32x4(t0, t1, 0x88);
  planes[1] = _mm512_shuffle_i32x4(t0, t1, 0xDD);
  planes[2] = _mm512_shuffle_i32x4(t2, t3, 0x88);
  planes[3] = _mm512_shuffle_i32x4(t2, t3, 0xDD);
}

// The four byte tables of 256 entries of four bytes.
MONOCOLOR_AVX512_INLINE void TablesOf(const std::uint32_t* entries, Table (&tables)[4]) {
  const __m512i bytes = Load(kEntryBytes4);
  for (int q = 0; q < 4; ++q) {
    __m512i chunks[4], planes[4];
    for (int p = 0; p < 4; ++p)
      chunks[p] = _mm512_permutexvar_epi8(bytes, _mm512_loadu_si512(entries + 64 * q + 16 * p));
    Transpose(chunks, planes);
    for (int k = 0; k < 4; ++k) tables[k].quarter[q] = planes[k];
  }
}

// The eight byte tables of 256 entries of eight bytes.
MONOCOLOR_AVX512_INLINE void TablesOf(const std::uint64_t* entries, Table (&tables)[8]) {
  const __m512i low = Load(kEntryBytes8Low), high = Load(kEntryBytes8High);
  for (int q = 0; q < 4; ++q) {
    __m512i lowChunks[4], highChunks[4], planes[4];
    for (int p = 0; p < 4; ++p) {
      const __m512i first = _mm512_loadu_si512(entries + 64 * q + 16 * p),
                    second = _mm512_loadu_si512(entries + 64 * q + 16 * p + 8);
      lowChunks[p] = _mm512_permutex2var_epi8(first, low, second);
      highChunks[p] = _mm512_permutex2var_epi8(first, high, second);
    }
    Transpose(lowChunks, planes);
    for (int k = 0; k < 4; ++k) tables[k].quarter[q] = planes[k];
    Transpose(highChunks, planes);
    for (int k = 0; k < 4; ++k) tables[4 + k].quarter[q] = planes[k];
  }
}

// Vector m of the step's pixels from the planes; byte 3 of four-byte pixels
// from plane 3 if kFourthPlane, else left to the caller.
template <int kBpp, bool kFourthPlane, int m>
MONOCOLOR_AVX512_INLINE __m512i Interleaved(const __m512i* planes) {
  const __m512i one = Load(kFromOne<kBpp, m>);
  const __m512i two = _mm512_mask_permutexvar_epi8(
      _mm512_permutex2var_epi8(planes[0], Load(kFromTwo<kBpp, m>), planes[1]), kThird<kBpp, m>, one,
      planes[2]);
  if constexpr (!kFourthPlane) return two;
  return _mm512_mask_permutexvar_epi8(two, kFourth, one, planes[3]);
}

// (o * (255 - s) + m * s) / 255 in each 16-bit lane.
MONOCOLOR_AVX512_INLINE __m512i Mix16(__m512i o, __m512i m, __m512i kept, __m512i taken) {
  const __m512i x = _mm512_add_epi16(_mm512_mullo_epi16(o, kept), _mm512_mullo_epi16(m, taken));
  return _mm512_srli_epi16(_mm512_mulhi_epu16(x, _mm512_set1_epi16(static_cast<short>(kDivide255))),
                           kDivide255Shift - 16);
}

MONOCOLOR_AVX512_INLINE __m512i Mix(__m512i original, __m512i mapped, __m512i kept, __m512i taken) {
  const __m512i zero = _mm512_setzero_si512();
  return _mm512_packus_epi16(
      Mix16(_mm512_unpacklo_epi8(original, zero), _mm512_unpacklo_epi8(mapped, zero), kept, taken),
      Mix16(_mm512_unpackhi_epi8(original, zero), _mm512_unpackhi_epi8(mapped, zero), kept, taken));
}

struct PlainConstants {
  Front front;
  Table tables[4];
  __m512i kept, taken;
};

template <int kBpp, bool kFull, int m>
MONOCOLOR_AVX512_INLINE __m512i PlainOut(const __m512i* planes, const Pixels<kBpp>& px,
                                         const PlainConstants& k) {
  __m512i out = Interleaved<kBpp, false, m>(planes);
  // Alpha mixed with itself stays as it was.
  if (kBpp == 4) out = _mm512_mask_blend_epi8(kFourth, out, px.bytes[m]);
  return kFull ? out : Mix(px.bytes[m], out, k.kept, k.taken);
}

template <int kBpp, bool kFull, bool kClamp, bool kTail>
MONOCOLOR_AVX512_INLINE void PlainStep(std::uint8_t* p, std::int32_t n,
                                       const TwoToneRowParams& params, const PlainConstants& k) {
  Pixels<kBpp> px;
  Load<kBpp, kTail>(p, n, k.front, px);
  const __m512i y = Luminance<kBpp, kClamp, kTail>(p, n, px, k.front, params);
  const Mask top = _mm512_movepi8_mask(y);
  const __m512i planes[3] = {Lookup(y, top, k.tables[0]), Lookup(y, top, k.tables[1]),
                             Lookup(y, top, k.tables[2])};
  __m512i out[kBpp];
  out[0] = PlainOut<kBpp, kFull, 0>(planes, px, k);
  out[1] = PlainOut<kBpp, kFull, 1>(planes, px, k);
  out[2] = PlainOut<kBpp, kFull, 2>(planes, px, k);
  if constexpr (kBpp == 4) out[3] = PlainOut<kBpp, kFull, 3>(planes, px, k);
  Store<kBpp, kTail>(p, n, out);
}

template <int kBpp, bool kFull, bool kClamp>
MONOCOLOR_AVX512_INLINE void PlainRow(std::uint8_t* row, std::int32_t width,
                                      const TwoToneRowParams& params,
                                      const PlainConstants& constants) {
  const PlainConstants k = constants;
  std::int32_t x = 0;
  for (; x + kStep <= width; x += kStep) {
    std::uint8_t* p = row + kBpp * x;
    _mm_prefetch(reinterpret_cast<const char*>(p) + kAhead, _MM_HINT_T0);
    PlainStep<kBpp, kFull, kClamp, false>(p, kStep, params, k);
  }
  if (x < width) PlainStep<kBpp, kFull, kClamp, true>(row + kBpp * x, width - x, params, k);
}

template <int kBpp, bool kFull>
MONOCOLOR_AVX512_INLINE void PlainRowOf(std::uint8_t* row, std::int32_t width,
                                        const TwoToneRowParams& params, const PlainConstants& k) {
  if (_mm512_test_epi32_mask(k.front.lower, k.front.lower) == 0)
    PlainRow<kBpp, kFull, false>(row, width, params, k);
  else
    PlainRow<kBpp, kFull, true>(row, width, params, k);
}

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

// The two-tone row is the same lookup, of its own colours.
MONOCOLOR_AVX512 void TwoToneRow_AVX512(std::uint8_t* row, std::int32_t width,
                                        const TwoToneRowParams& params) {
  PlainConstants k;
  MakeFront(params, k.front);
  TablesOf(params.colours, k.tables);
  // A COLORREF holds red in byte 0 and blue in byte 2.
  if (RedOffset(params.layout) != 0) std::swap(k.tables[0], k.tables[2]);
  if (BytesPerPixel(params.layout) == 3)
    PlainRowOf<3, true>(row, width, params, k);
  else
    PlainRowOf<4, true>(row, width, params, k);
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
