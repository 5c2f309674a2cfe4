// png_decode_time RUNS FILE.png...: times each file's decode, whole and row
// by row, as bench/png_decode_time.sh describes.
#include <monocolor/imageio/png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

// Loads each file once, so disk reads stay outside the timing, then decodes it repeatedly in both
// modes and prints a line for each. The first failed decode ends the program with 1.
int main(int argc, char** argv) {
  const int runs = std::atoi(argv[1]);
  for (int f = 2; f < argc; ++f) {
    std::ifstream in(argv[f], std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    for (const bool rowByRow : {false, true}) {
      std::vector<double> seconds;
      for (int r = 0; r < runs; ++r) {
        monocolor::ImageFile image;
        std::string error;
        monocolor::DecodeProgress progress;
        // Does nothing with the rows, so the timing includes no work by a consumer.
        progress.rows = [](std::int32_t) {};
        const auto start = std::chrono::steady_clock::now();
        if (!monocolor::DecodePng(file, UINT64_MAX, image, error, rowByRow ? &progress : nullptr)) {
          std::fprintf(stderr, "%s: %s\n", argv[f], error.c_str());
          return 1;
        }
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      // Sorting puts the fastest run in front and the slowest at the back. For an even count the
      // median is the upper middle value: of 4 runs, the third fastest.
      std::sort(seconds.begin(), seconds.end());
      std::printf("%-40s %-11s median %.3f s (%.3f to %.3f), %d runs\n", argv[f],
                  rowByRow ? "row by row" : "whole", seconds[seconds.size() / 2], seconds.front(),
                  seconds.back(), runs);
    }
  }
}
