// The native side of bench/web_bench.py: the benchmarks' photograph as raw
// RGBA bytes, and the one-thread fast path over them, the row the page's
// WebAssembly is measured against.
//   web_bench make FILE WIDTH HEIGHT      writes the picture
//   web_bench time FILE WIDTH HEIGHT N    prints N times in ms, one a line
#include <monocolor/two_tone_image.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "photo.h"

namespace monocolor {
namespace {

constexpr Rgb kBright = {255, 224, 160}, kDark = {32, 16, 64};

int Make(const char* file, std::int32_t width, std::int32_t height) {
  const std::vector<std::uint8_t> dib = MakePhotoDib(width, height);
  const auto stride = static_cast<std::size_t>(DibRowStride(width));
  std::vector<std::uint8_t> rgba(std::size_t{4} * width * height);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t* bgr = &dib[y * stride + 3 * std::size_t(x)];
      std::uint8_t* out = &rgba[4 * (std::size_t(y) * width + x)];
      out[0] = bgr[2], out[1] = bgr[1], out[2] = bgr[0], out[3] = 255;
    }
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  return 0;
}

int Time(const char* file, std::int32_t width, std::int32_t height, int runs) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> photo{std::istreambuf_iterator<char>(in), {}};
  if (photo.size() != std::size_t{4} * width * height) {
    std::fprintf(stderr, "%s does not hold %d x %d RGBA pixels\n", file, width, height);
    return 1;
  }
  std::vector<std::uint8_t> image(photo.size());
  for (int run = 0; run < runs; ++run) {
    std::memcpy(image.data(), photo.data(), image.size());
    const ImageView view{image.data(), width, height, std::ptrdiff_t{4} * width, PixelLayout::RGBA};
    const auto start = std::chrono::steady_clock::now();
    if (!MonoColorImage(view, kBright, kDark, {Precision::Double, Kernel::Auto, 1})) return 1;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
  }
  return 0;
}

}  // namespace
}  // namespace monocolor

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "make") == 0)
    return monocolor::Make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc >= 6 && std::strcmp(argv[1], "time") == 0)
    return monocolor::Time(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  std::fprintf(stderr, "usage: web_bench make FILE WIDTH HEIGHT | time FILE WIDTH HEIGHT RUNS\n");
  return 2;
}
