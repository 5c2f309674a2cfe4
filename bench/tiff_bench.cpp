// tiff_bench [RUNS]: times the TIFF decoder and encoder on the benchmarks'
// photograph, as bench/tiff_bench.sh describes.
#include <monocolor/imageio/tiff.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "photo.h"

using namespace monocolor;

// Encodes the generated picture once as a reference file, then in each run decodes that file and
// encodes the result again, on one thread and on all cores. Each new file must equal the
// reference, so a pixel changed by the decoder or output that varies with threads stops the
// benchmark with 1. Medians and the speed-up between the two thread counts are printed at the end.
int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  constexpr std::int32_t kWidth = 6000, kHeight = 4000;
  ImageFile image;
  image.raster = {kWidth, kHeight, PixelLayout::BGR, MakePhotoRows(kWidth, kHeight)};
  std::vector<std::uint8_t> file;
  std::string error;
  // Made with default options and outside the timing; the loop decodes this file and compares
  // against it.
  if (!EncodeTiff(image, {}, file, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;

  const int counts[] = {1, cores};
  std::vector<double> decode[2], encode[2];
  auto seconds = [](auto from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  for (int run = 0; run < runs; ++run) {
    for (int k = 0; k < 2; ++k) {
      // Run 0 takes the counts in the order 0, 1 and run 1 in the order 1, 0, so neither always
      // follows the other.
      const int t = (run % 2 == 0) ? k : 1 - k;  // alternating which goes first
      ImageFile decoded;
      auto start = std::chrono::steady_clock::now();
      if (!DecodeTiff(file, UINT64_MAX, decoded, error, nullptr, counts[t]))
        return std::fprintf(stderr, "%s\n", error.c_str()), 1;
      decode[t].push_back(seconds(start));
      EncodeOptions options;
      options.threads = counts[t];
      std::vector<std::uint8_t> out;
      start = std::chrono::steady_clock::now();
      // Encodes the decoded picture rather than the original, which makes the comparison below
      // cover the whole round trip.
      if (!EncodeTiff(decoded, options, out, error))
        return std::fprintf(stderr, "%s\n", error.c_str()), 1;
      encode[t].push_back(seconds(start));
      if (out != file)
        return std::fprintf(stderr, "the file differs on %d threads\n", counts[t]), 1;
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::printf("6000 x 4000 RGB, LZW and predictor, %zu bytes; medians of %d runs\n", file.size(),
              runs);
  std::printf("%-8s %10s %10s %10s\n", "threads", "decode s", "encode s", "both s");
  // The last column adds the two medians; it is not the median of each run's sum.
  for (int t = 0; t < 2; ++t)
    std::printf("%-8d %10.3f %10.3f %10.3f\n", counts[t], median(decode[t]), median(encode[t]),
                median(decode[t]) + median(encode[t]));
  // One-thread time over all-cores time: 2.0 s against 0.5 s prints 4.00.
  std::printf("speed-up %18.2f %10.2f %10.2f\n", median(decode[0]) / median(decode[1]),
              median(encode[0]) / median(encode[1]),
              (median(decode[0]) + median(encode[0])) / (median(decode[1]) + median(encode[1])));
  return 0;
}
