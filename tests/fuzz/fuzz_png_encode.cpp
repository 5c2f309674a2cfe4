// libFuzzer target for the banded PNG encoder: the first bytes choose the
// width, height, layout, grey or colour, zlib level, rows per band and
// threads; the rest are the pixels. What it writes must decode with libspng
// (CRCs and Adler-32 checked) to those pixels, and one thread must write the
// same bytes as several.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../png_around.h"
#include "png_encode.h"

namespace {

using monocolor::PixelLayout;

std::vector<std::uint8_t> PngFile(const monocolor::PngRows& rows, int level, int threads,
                                  std::int32_t bandRows) {
  std::string error;
  std::vector<std::uint8_t> file =
      monocolor::testing::PngAround(rows, level, threads, bandRows, error);
  if (file.empty()) __builtin_trap();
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
  const std::vector<std::uint8_t> got = monocolor::testing::SpngDecode(file);
  if (got != want) __builtin_trap();
  return 0;
}
