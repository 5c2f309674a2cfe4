// JPEG files written by libjpeg itself, in any colour space it writes, for
// the decoder to read, and libjpeg's encode of a whole picture, which the
// encoder's bands are held to (in the tests) and timed against (in
// bench/jpeg_bench.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>  // before jpeglib.h
#include <cstdlib>
#include <functional>
#include <vector>
// clang-format off: jpeglib.h needs stdio.h first
#include <jpeglib.h>
// clang-format on

namespace monocolor::testing {

struct JpegPicture {
  int components;
  J_COLOR_SPACE in, stored;
  bool progressive = false;
  bool adobe = false;  // Adobe's marker: CMYK stored inverted, as Adobe writes it
  std::vector<std::uint8_t> profile = {};
};

// libjpeg's compress of a picture into memory: its defaults, then set's
// changes; the profile, if any, after the start; row(y) gives row y's
// samples, components bytes a pixel.
inline std::vector<std::uint8_t> LibjpegCompress(
    std::int32_t width, std::int32_t height, int components, J_COLOR_SPACE space,
    const std::function<void(jpeg_compress_struct&)>& set, const std::vector<std::uint8_t>& profile,
    const std::function<const std::uint8_t*(std::int32_t)>& row) {
  jpeg_compress_struct c = {};
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&c, &buffer, &length);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  set(c);
  jpeg_start_compress(&c, TRUE);
  if (!profile.empty())
    jpeg_write_icc_profile(&c, profile.data(), static_cast<unsigned>(profile.size()));
  while (c.next_scanline < c.image_height) {
    auto rows = const_cast<JSAMPROW>(row(static_cast<std::int32_t>(c.next_scanline)));
    jpeg_write_scanlines(&c, &rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> out(buffer, buffer + length);
  std::free(buffer);
  return out;
}

inline constexpr int kJpegWidth = 32, kJpegHeight = 16;

// 32 x 16 in eight flat 8 x 8 blocks, four a row, so that JPEG keeps each
// close; block b's samples are sample(b, component), at quality 100.
inline std::vector<std::uint8_t> LibjpegFile(const JpegPicture& p,
                                             const std::function<std::uint8_t(int, int)>& sample) {
  std::vector<std::uint8_t> row(kJpegWidth * static_cast<std::size_t>(p.components));
  return LibjpegCompress(
      kJpegWidth, kJpegHeight, p.components, p.in,
      [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 100, TRUE);
        jpeg_set_colorspace(&c, p.stored);
        c.write_Adobe_marker = p.adobe;
        if (p.progressive) jpeg_simple_progression(&c);
      },
      p.profile,
      [&](std::int32_t y) {
        for (int x = 0; x < kJpegWidth; ++x)
          for (int i = 0; i < p.components; ++i) {
            const std::uint8_t v = sample(y / 8 * 4 + x / 8, i);
            row[static_cast<std::size_t>(x * p.components + i)] = p.adobe ? 255 - v : v;
          }
        return row.data();
      });
}

// libjpeg's own encode of a whole picture with optimised tables, from rows
// of components bytes a pixel without padding: the encoder the bands are
// held to, and the one pass the JPEG benchmark times them against.
struct LibjpegOptions {
  unsigned restartRows = 0, restartMcus = 0;
  bool progressive = false;
  int lumaH = 2, lumaV = 2;  // the first component's sampling, libjpeg's 4:2:0 by default
  bool optimize = true;      // Huffman tables made for the picture, else the standard ones
};
inline std::vector<std::uint8_t> LibjpegEncode(const std::vector<std::uint8_t>& pixels,
                                               std::int32_t width, std::int32_t height,
                                               int components, J_COLOR_SPACE space, int quality,
                                               const LibjpegOptions& o = {}) {
  return LibjpegCompress(
      width, height, components, space,
      [&](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, quality, TRUE);
        if (components == 3) {
          c.comp_info[0].h_samp_factor = o.lumaH;
          c.comp_info[0].v_samp_factor = o.lumaV;
        }
        c.optimize_coding = o.optimize;
        c.restart_in_rows = static_cast<int>(o.restartRows);
        c.restart_interval = o.restartMcus;
        if (o.progressive) jpeg_simple_progression(&c);
      },
      {},
      [&](std::int32_t y) {
        return pixels.data() + static_cast<std::size_t>(width) * components * y;
      });
}

}  // namespace monocolor::testing
