#include "tone_blend_row.h"

#include <monocolor/tone_blend.h>

#include <algorithm>
#include <cstring>

#include "two_tone_simd.h"

namespace monocolor {
namespace {

template <int kBpp>
void Blend(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
           const BlendRowParams& p) {
  const int red = RedOffset(p.layout), blue = 2 - red;
  for (std::int32_t x = 0; x < width; ++x, row += kBpp, mapped += 4) {
    const Rgb backdrop = {row[red], row[1], row[blue]},
              source = {mapped[red], mapped[1], mapped[blue]};
    const Rgb out = BlendedPixel(p.blend, backdrop, source, p.strength);
    row[red] = out.r;
    row[1] = out.g;
    row[blue] = out.b;
    if (kBpp == 4 && p.alpha) row[3] = static_cast<std::uint8_t>(AlphaTimes(row[3], mapped[3]));
  }
}

}  // namespace

void BlendRow_C(std::uint8_t* row, const std::uint8_t* mapped, std::int32_t width,
                const BlendRowParams& params) {
  if (BytesPerPixel(params.layout) == 3)
    Blend<3>(row, mapped, width, params);
  else
    Blend<4>(row, mapped, width, params);
}

void DitherRow_C(std::uint8_t* mapped, const std::uint16_t* values, std::int32_t width,
                 std::int32_t x, std::int32_t y) {
  for (std::int32_t i = 0; i < width; ++i) {
    const std::uint32_t t =
        DitherThreshold(static_cast<std::uint32_t>(x + i), static_cast<std::uint32_t>(y));
    for (int c = 0; c < 4; ++c)
      mapped[4 * i + c] = static_cast<std::uint8_t>((values[4 * i + c] + t) >> 8);
  }
}

void ToneBlendRow_C(std::uint8_t* row, std::int32_t width, std::int32_t x, std::int32_t y,
                    const ToneBlendParams& params) {
  ToneBlendRowThrough<BlendRow_C, DitherRow_C>(row, width, x, y, params);
}

ToneBlendRowFunction ToneBlendRowFor(Kernel kernel, ToneBlend mode) {
#if defined(MONOCOLOR_HAVE_SIMD_ROWS) && (defined(__x86_64__) || defined(__i386__))
  if (kernel == Kernel::AVX2 && mode != ToneBlend::SoftLight && IsSeparable(mode))
    return ToneBlendRow_AVX2;
#elif defined(MONOCOLOR_HAVE_SIMD_ROWS) && (defined(__aarch64__) || defined(__wasm_simd128__))
  if (kernel == Kernel::NEON || kernel == Kernel::WASM)
    return ToneBlendRowThrough<BlendRow_SIMD, DitherRow_SIMD>;
#endif
  (void)kernel, (void)mode;
  return ToneBlendRow_C;
}

}  // namespace monocolor
