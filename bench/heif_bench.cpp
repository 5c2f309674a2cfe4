// heif_bench [RUNS]: times the HEIF and AVIF encoders and decoders on the
// benchmarks' photograph, as bench/heif_bench.sh describes.
#include <monocolor/imageio/image_file.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "photo.h"

using namespace monocolor;

// Encodes one generated picture under six settings, each at two thread counts, and decodes each
// result straight away. Times collect by setting and thread index, and their medians are printed
// as a Markdown table once the runs are over. The first file of a setting becomes the reference
// that its later encodes must match byte for byte, whatever their thread count. A failed call or a
// mismatch returns 1 before the table starts.
int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  constexpr std::int32_t kWidth = 6000, kHeight = 4000;
  ImageFile image;
  image.raster = {kWidth, kHeight, PixelLayout::BGR, MakePhotoRows(kWidth, kHeight)};

  struct Setting {
    FileFormat format;
    const char* name;
    int quality;
    bool lossless;
  };
  const Setting settings[] = {
      {FileFormat::Heif, "HEIF", 92, false}, {FileFormat::Heif, "HEIF", 75, false},
      {FileFormat::Heif, "HEIF", 0, true},   {FileFormat::Avif, "AVIF", 92, false},
      {FileFormat::Avif, "AVIF", 75, false}, {FileFormat::Avif, "AVIF", 0, true}};
  constexpr int kSettings = std::size(settings);
  // With 16 cores these are 6 and 16; with 6 or fewer both are equal, and the paired columns time
  // the same thread count.
  const int counts[] = {std::min(6, cores), cores};
  std::vector<double> encode[kSettings][2], decode[kSettings][2];
  std::vector<std::uint8_t> files[kSettings];
  auto seconds = [](auto from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  std::string error;
  for (int run = 0; run < runs; ++run)
    for (int s = 0; s < kSettings; ++s)
      for (int k = 0; k < 2; ++k) {
        const int t = (run % 2 == 0) ? k : 1 - k;  // alternating which goes first
        EncodeOptions options;
        // Lossless settings carry quality 0 as a placeholder, so 92 goes into the options instead.
        options.jpegQuality = settings[s].quality > 0 ? settings[s].quality : 92;
        options.lossless = settings[s].lossless;
        options.threads = counts[t];
        std::vector<std::uint8_t> out;
        auto start = std::chrono::steady_clock::now();
        if (!EncodeImageFile(image, settings[s].format, options, out, error))
          return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        encode[s][t].push_back(seconds(start));
        // Filled by the setting's first encode, which the next check then compares with itself;
        // real comparisons begin with the second.
        if (files[s].empty()) files[s] = out;
        if (out != files[s])
          return std::fprintf(stderr, "%s: the file differs on %d threads\n", settings[s].name,
                              counts[t]),
                 1;
        ImageFile decoded;
        // Restarted here so that copying and comparing the file stay out of the decode time.
        start = std::chrono::steady_clock::now();
        if (!DecodeImageFile(out, UINT64_MAX, decoded, error, nullptr, counts[t]))
          return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        decode[s][t].push_back(seconds(start));
      }
  // Takes its samples by value, so sorting leaves the caller's order alone. An even count averages
  // the middle two: 1, 2, 3 and 10 give 2.5.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::printf(
      "6000 x 4000 RGB; medians of %d runs; encode and decode seconds on %d and %d "
      "threads\n",
      runs, counts[0], counts[1]);
  std::printf("| format | quality | bytes | encode %d | encode %d | decode %d | decode %d |\n",
              counts[0], counts[1], counts[0], counts[1]);
  std::printf("|---|---|---|---|---|---|---|\n");
  for (int s = 0; s < kSettings; ++s) {
    const std::string quality =
        settings[s].lossless ? "lossless" : std::to_string(settings[s].quality);
    std::printf("| %s | %s | %zu | %.2f | %.2f | %.2f | %.2f |\n", settings[s].name,
                quality.c_str(), files[s].size(), median(encode[s][0]), median(encode[s][1]),
                median(decode[s][0]), median(decode[s][1]));
  }
  return 0;
}
