#include "tone_blend_row.h"

#include <monocolor/tone_blend.h>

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

BlendRowFunction BlendRowFor(Kernel kernel) {
#if defined(MONOCOLOR_BLEND_ROWS_AVX2)
  if (kernel == Kernel::AVX2) return BlendRow_AVX2;
#endif
  (void)kernel;
  return BlendRow_C;
}

DitherRowFunction DitherRowFor(Kernel kernel) {
#if defined(MONOCOLOR_BLEND_ROWS_AVX2)
  if (kernel == Kernel::AVX2) return DitherRow_AVX2;
#endif
  (void)kernel;
  return DitherRow_C;
}

}  // namespace monocolor
