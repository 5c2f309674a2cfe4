/*
 * Maps a row of pixels to table colours in two passes: a two-tone row run with white over black
 * leaves the luminance in each colour byte, and a lookup then replaces it with the mapped colour
 * or mixes that in. MakeToneRowParams prepares both passes for one layout and kernel, and
 * ToneRowFor picks the row function for that same kernel. The row works in chunks, keeping a copy
 * of the original pixels only where the strength needs them.
 */
#include "tone_row.h"

#include <algorithm>
#include <cstring>

namespace monocolor {
namespace {

// The lookup rests on this: were one Y to come out of the white-over-black blend as another value,
// every pixel of that luminance would get the wrong colour. The build fails instead.
constexpr bool GreyRowGivesLuminance() {
  for (std::int32_t y = 0; y < 256; ++y)
    if (BlendColor(0xFFFFFF, 0x000000, y) != 0x010101u * static_cast<std::uint32_t>(y))
      return false;
  return true;
}
static_assert(GreyRowGivesLuminance());

// Covers the whole range a mix can reach, since the weights s and 255 - s on two bytes add up to
// at most 255 * 255.
constexpr bool Divide255Exact() {
  for (std::uint32_t x = 0; x <= 255 * 255; ++x)
    if (Divide255(x) != x / 255) return false;
  return true;
}
static_assert(Divide255Exact());

template <int kBytesPerPixel, bool kFull>
void Lookup(std::uint8_t* row, const std::uint8_t* luminance, std::int32_t width,
            const ToneRowParams& params) {
  const std::uint32_t s = params.strength;
  for (std::int32_t x = 0; x < width; ++x, row += kBytesPerPixel, luminance += kBytesPerPixel) {
    // The luminance is read before the pixel is written, which lets row and luminance be the same
    // memory at full strength. Below that they must differ, as row[c] is still needed for the mix.
    // Byte 3 is never written.
    const std::uint32_t m = params.mapped[luminance[1]];
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t v = (m >> (8 * c)) & 0xFF;
      row[c] = static_cast<std::uint8_t>(kFull ? v : StrengthChannel(row[c], v, s));
    }
  }
}

// The kernels with a tone row of their own; the others use
// ToneRow_Luminance. Constant-initialised, like the kernel table.
struct ToneRowInfo {
  Kernel kernel;
  ToneRowFunction row;
};
// A kernel that is not listed for the platform falls through to ToneRow_Luminance in ToneRowFor,
// so only rows of a kernel's own need an entry.
constexpr ToneRowInfo kToneRows[] = {
#if defined(__x86_64__) || defined(__i386__)
#if defined(__x86_64__)
    {Kernel::AVX512, ToneRow_AVX512},
#endif
    {Kernel::AVX2, ToneRow_AVX2},
#endif
    {Kernel::Scalar, ToneRow_Luminance},
};

// Pixels a row is taken in at a time, so that the luminance a row leaves is
// still in the nearest cache when the lookup reads it.
constexpr std::int32_t kChunk = 1024;

}  // namespace

ToneRowParams MakeToneRowParams(PixelLayout layout, const COLORREF (&mapped)[256],
                                std::uint8_t strength, Precision precision, Kernel kernel) {
  ToneRowParams params = {MakeTwoToneRowParams(layout, 0xFFFFFF, 0x000000, precision),
                          TwoToneRowFor(kernel),
                          {},
                          strength};
  const int red = RedOffset(layout);
  for (int y = 0; y < 256; ++y) {
    const COLORREF c = mapped[y];
    // Repacks from COLORREF into the layout's byte order: red 0x10, green 0x20, blue 0x30 becomes
    // 0x102030 when red is 2 and 0x302010 when it is 0.
    params.mapped[y] = RedOf(c) << (8 * red) | GreenOf(c) << 8 | BlueOf(c) << (8 * (2 - red));
  }
  return params;
}

void ToneLookup_C(std::uint8_t* row, const std::uint8_t* luminance, std::int32_t width,
                  const ToneRowParams& params) {
  // Strength and pixel size are settled here once a row, so the inner loops test neither.
  const bool full = params.strength == 255;
  if (BytesPerPixel(params.grey.layout) == 3)
    full ? Lookup<3, true>(row, luminance, width, params)
         : Lookup<3, false>(row, luminance, width, params);
  else
    full ? Lookup<4, true>(row, luminance, width, params)
         : Lookup<4, false>(row, luminance, width, params);
}

ToneRowFunction ToneRowFor(Kernel kernel) {
  for (const ToneRowInfo& k : kToneRows)
    if (k.kernel == kernel) return k.row;
  return ToneRow_Luminance;
}

void ToneRow_Luminance(std::uint8_t* row, std::int32_t width, const ToneRowParams& params) {
  const int bpp = BytesPerPixel(params.grey.layout);
  if (params.strength == 255) {
    // The original is not needed: the luminance goes into the row itself.
    for (std::int32_t x = 0; x < width; x += kChunk) {
      // A width of 2500 is taken as 1024, 1024 and 452 pixels.
      std::uint8_t* p = row + std::ptrdiff_t{bpp} * x;
      const std::int32_t n = std::min(kChunk, width - x);
      params.luminanceRow(p, n, params.grey);
      ToneLookup_C(p, p, n, params);
    }
    return;
  }
  alignas(32) std::uint8_t luminance[kChunk * 4];
  for (std::int32_t x = 0; x < width; x += kChunk) {
    std::uint8_t* p = row + std::ptrdiff_t{bpp} * x;
    const std::int32_t n = std::min(kChunk, width - x);
    // The luminance row works in place, so it runs on this copy and leaves the colours in p for
    // ToneLookup_C to mix with. The buffer allows four bytes a pixel, enough for either layout.
    std::memcpy(luminance, p, static_cast<std::size_t>(n) * bpp);
    params.luminanceRow(luminance, n, params.grey);
    ToneLookup_C(p, luminance, n, params);
  }
}

}  // namespace monocolor
