// libFuzzer target for the banded PNG encoder: the first bytes choose the
// width, height, layout, grey or colour, zlib level, rows per band and
// threads; the rest are the pixels. What it writes must decode with libspng
// (CRCs and Adler-32 checked) to those pixels, and one thread must write the
// same bytes as several.
#include <spng.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png_encode.h"

namespace {

using monocolor::PixelLayout;

std::vector<std::uint8_t> PngFile(const monocolor::PngRows& rows, int level, int threads,
                                  std::int32_t bandRows) {
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t ihdr[13] = {};  // width and height below 256, 8 bits, no interlace
  ihdr[3] = static_cast<std::uint8_t>(rows.width);
  ihdr[7] = static_cast<std::uint8_t>(rows.height);
  ihdr[8] = 8;
  ihdr[9] = static_cast<std::uint8_t>(monocolor::PngColourType(rows));
  monocolor::AppendPngChunk("IHDR", ihdr, sizeof ihdr, file);
  std::string error;
  if (!monocolor::AppendPngImageData(rows, level, threads, bandRows, file, error)) __builtin_trap();
  monocolor::AppendPngChunk("IEND", nullptr, 0, file);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const PixelLayout layouts[] = {PixelLayout::RGB, PixelLayout::BGR, PixelLayout::RGBA,
                                 PixelLayout::BGRA};
  const std::int32_t width = 1 + data[0] % 64, height = 1 + data[1] % 64;
  const PixelLayout layout = layouts[data[2] % 4];
  const bool grey = (data[2] & 4) != 0;
  const int level = data[3] % 10;
  const std::int32_t bandRows = data[4] % 8;  // 0: the encoder's own
  const int threads = 1 + data[5] % 4;
  data += 6;
  size -= 6;

  const int bpp = monocolor::BytesPerPixel(layout);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * bpp);
  for (std::size_t i = 0; i < pixels.size() && size > 0; ++i) pixels[i] = data[i % size];
  const monocolor::PngRows rows{pixels.data(), width, height, width * bpp, layout, grey};

  // The pixels as the file must hold them.
  std::vector<std::uint8_t> want;
  const int red = monocolor::RedOffset(layout);
  for (std::size_t i = 0; i < pixels.size(); i += bpp) {
    if (grey) {
      want.push_back(pixels[i + 1]);
    } else {
      want.insert(want.end(), {pixels[i + red], pixels[i + 1], pixels[i + 2 - red]});
    }
    if (bpp == 4) want.push_back(pixels[i + 3]);
  }

  const std::vector<std::uint8_t> file = PngFile(rows, level, threads, bandRows);
  if (threads > 1 && PngFile(rows, level, 1, bandRows) != file) __builtin_trap();
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  std::size_t length = 0;
  std::vector<std::uint8_t> got;
  if (spng_decoded_image_size(ctx, SPNG_FMT_PNG, &length) == 0) {
    got.resize(length);
    if (spng_decode_image(ctx, got.data(), length, SPNG_FMT_PNG, 0) != 0) got.clear();
  }
  spng_ctx_free(ctx);
  if (got != want) __builtin_trap();
  return 0;
}
