// What the PNG encoder's tests and fuzz target share: a whole file around the
// encoder's image data, and libspng's reading of it.
#pragma once

#include <spng.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png_encode.h"

namespace monocolor::testing {

// Signature, IHDR, the image data and IEND; empty, with error said, when the
// encoder fails.
inline std::vector<std::uint8_t> PngAround(const PngRows& rows, int level, int threads,
                                           std::int32_t bandRows, std::string& error) {
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t ihdr[13] = {};  // 8 bits, no interlace
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(rows.width) >> (24 - 8 * i));
    ihdr[4 + i] =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(rows.height) >> (24 - 8 * i));
  }
  ihdr[8] = 8;
  ihdr[9] = static_cast<std::uint8_t>(PngColourType(rows));
  AppendPngChunk("IHDR", ihdr, sizeof ihdr, file);
  if (!AppendPngImageData(rows, level, threads, bandRows, file, error)) return {};
  AppendPngChunk("IEND", nullptr, 0, file);
  return file;
}

// The pixels libspng decodes, in the file's own format; empty when it fails.
inline std::vector<std::uint8_t> SpngDecode(const std::vector<std::uint8_t>& file) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  std::size_t size = 0;
  std::vector<std::uint8_t> out;
  if (spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) == 0) {
    out.resize(size);
    if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_PNG, 0) != 0) out.clear();
  }
  spng_ctx_free(ctx);
  return out;
}

}  // namespace monocolor::testing
