// Row kernels of the two-tone filter. TwoToneRow_C is the definition; its
// SIMD twins write the same bytes for every input.
#pragma once

#include <cstdint>

#include "dib_pixels.h"
#include "pixel_layout.h"
#include "two_tone_pass.h"

namespace monocolor {

// What the row kernels need, worked out once per image.
struct TwoToneRowParams {
  PixelLayout layout;
  Precision precision;
  COLORREF brightColor, darkColor;  // top bytes cleared
  COLORREF colours[256];            // the new colour for each luminance
};

TwoToneRowParams MakeTwoToneRowParams(PixelLayout layout, COLORREF brightColor, COLORREF darkColor,
                                      Precision precision);

// Each recolours width pixels in place, touching no byte beyond them.
void TwoToneRow_C(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
#if defined(__x86_64__)
#define MONOCOLOR_HAVE_SIMD_ROWS 1
void TwoToneRow_SSE2(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
void TwoToneRow_AVX2(std::uint8_t* row, std::int32_t width, const TwoToneRowParams& params);
#endif

}  // namespace monocolor
