// Row kernels of the tone map. Private to the filter.
//
// The tone rows take each pixel's luminance as the two-tone rows compute it,
// and look up its mapped colour in a table made once per image. Most take it
// from the two-tone row of their kernel itself, run with white over black,
// which leaves every colour byte of a pixel holding its Y (BlendChannel(255,
// 0, Y) is Y), and then look up the colour; a kernel with a row of its own
// estimates Y as its two-tone twin does and looks the colour up at once.
#pragma once

#include <monocolor/tone_map.h>
#include <monocolor/two_tone_row.h>

#include <cstdint>

namespace monocolor {

struct ToneRowParams {
  TwoToneRowParams grey;            // white over black: each colour byte becomes Y
  TwoToneRowFunction luminanceRow;  // the two-tone row of the kernel, run with grey
  // The mapped colour for each Y as a pixel's bytes hold it, byte 0 lowest;
  // byte 3 is 0.
  std::uint32_t mapped[256];
  std::uint8_t strength;  // 1 to 255
};

// mapped: ToneColour of the map for each Y.
ToneRowParams MakeToneRowParams(PixelLayout layout, const COLORREF (&mapped)[256],
                                std::uint8_t strength, Precision precision, Kernel kernel);

// Tone maps width pixels in place, touching no byte beyond them.
using ToneRowFunction = void (*)(std::uint8_t* row, std::int32_t width,
                                 const ToneRowParams& params);

// Through the kernel's luminance row, then a lookup.
void ToneRow_Luminance(std::uint8_t* row, std::int32_t width, const ToneRowParams& params);
#if defined(__x86_64__) || defined(__i386__)
void ToneRow_AVX2(std::uint8_t* row, std::int32_t width, const ToneRowParams& params);
void ToneRow_AVX512(std::uint8_t* row, std::int32_t width, const ToneRowParams& params);
#endif

// Writes into row the mapped colours of its width pixels, whose Y are in the
// colour bytes of the same pixels of luminance, mixed with row's own colours
// by the strength; alpha bytes are kept. At full strength luminance may be
// row itself.
void ToneLookup_C(std::uint8_t* row, const std::uint8_t* luminance, std::int32_t width,
                  const ToneRowParams& params);

// The tone row of a kernel that ResolveKernel gave.
ToneRowFunction ToneRowFor(Kernel kernel);

}  // namespace monocolor
