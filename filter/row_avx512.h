// The AVX-512 steps the two-tone row and the tone map's rows share: the
// estimated and proven Y of 64 pixels, the lookup of 256-entry tables by
// vpermi2b and the plain row built of them. Included by those two files
// alone, each its own copy (an unnamed namespace), so that the Windows
// module, which links the two-tone row without a C runtime, takes none of
// the tone map's code with it.
#pragma once

#include <cstdint>
#include <cstring>

#include "tone_row.h"
#include "two_tone_simd.h"

#if defined(MONOCOLOR_HAVE_SIMD_ROWS) && defined(__x86_64__)
// GCC's 512-bit intrinsics start some results from a deliberately undefined
// vector, which its own warnings then take for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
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

}  // namespace
}  // namespace monocolor

#pragma GCC diagnostic pop
#endif
