// The C++ call the Python package is measured against: MonoColorImage in
// place on the benchmarks' picture, width x height, its bytes taken as RGB.
//   python_bench WIDTH HEIGHT THREADS CALLS   prints the seconds of each call
//                                             after one untimed call, each on
//                                             the picture as made
//   python_bench WIDTH HEIGHT --write FILE    writes the picture's bytes, for
//                                             bench/python_bench.py
#include <monocolor/two_tone_image.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "photo.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: python_bench WIDTH HEIGHT THREADS CALLS\n"
                 "       python_bench WIDTH HEIGHT --write FILE\n");
    return 2;
  }
  const std::int32_t width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  // Rows of a width whose DIB rows have no padding are the image's rows.
  if (width <= 0 || height <= 0 || width % 4 != 0) {
    std::fprintf(stderr, "python_bench: WIDTH must be a multiple of 4\n");
    return 2;
  }
  const std::vector<std::uint8_t> photo = monocolor::MakePhotoDib(width, height);
  if (std::strcmp(argv[3], "--write") == 0) {
    std::FILE* file = std::fopen(argv[4], "wb");
    const bool written = file != nullptr &&
                         std::fwrite(photo.data(), 1, photo.size(), file) == photo.size() &&
                         std::fclose(file) == 0;
    if (!written) std::perror(argv[4]);
    return written ? 0 : 1;
  }
  const int threads = std::atoi(argv[3]), calls = std::atoi(argv[4]);
  std::vector<std::uint8_t> pixels = photo;
  const monocolor::ImageView view{pixels.data(), width, height, std::ptrdiff_t{3} * width,
                                  monocolor::PixelLayout::RGB};
  const monocolor::TwoToneOptions options{monocolor::Precision::Double, monocolor::Kernel::Auto,
                                          threads};
  for (int call = 0; call <= calls; ++call) {
    std::memcpy(pixels.data(), photo.data(), photo.size());
    const auto start = std::chrono::steady_clock::now();
    if (!monocolor::MonoColorImage(view, monocolor::RgbFromHex(0xFFE0A0),
                                   monocolor::RgbFromHex(0x201040), options))
      return 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (call > 0) std::printf("%.6f\n", took.count());
  }
  return 0;
}
