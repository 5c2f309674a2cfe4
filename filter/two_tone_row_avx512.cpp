// The two-tone row for AVX-512 (F, BW and VBMI): the tone map's plain row,
// looking up the row's own two-tone colours, 64 pixels a step. Only these
// functions are built for AVX-512 (by attribute).
#include "row_avx512.h"

#if defined(MONOCOLOR_HAVE_SIMD_ROWS) && defined(__x86_64__)
#include <utility>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace monocolor {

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

}  // namespace monocolor

#pragma GCC diagnostic pop
#endif
